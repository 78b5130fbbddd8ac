// A holder of one reference to a reference-counted object (anything with
// AddRef and Release): the reference goes back when the holder goes, so a
// function with several exits releases in one place.
//
//   RefPtr<gfx::Canvas> Canvas = Adopt(gfx::Canvas::Create(Bitmap));
//   if (!Canvas) { return EFI_OUT_OF_RESOURCES; }
//   ...
//   return Canvas.Leak();   // hands the reference on
#pragma once

#include "platform/Uefi.h"

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes a reference of its own.
  explicit RefPtr(T *Object) : m_object(Object) {
    if (m_object != NULL) {
      m_object->AddRef();
    }
  }
  RefPtr(const RefPtr &Other) : RefPtr(Other.m_object) {}
  RefPtr &operator=(const RefPtr &Other) {
    Reset(Other.m_object);
    return *this;
  }
  ~RefPtr() { Clear(); }

  // Takes over the reference the caller holds (a Create result).
  static RefPtr AdoptReference(T *Object) {
    RefPtr Holder;
    Holder.m_object = Object;
    return Holder;
  }

  T *Get() const { return m_object; }
  T *operator->() const { return m_object; }
  T &operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != NULL; }

  VOID Reset(T *Object) {
    if (Object != NULL) {
      Object->AddRef();
    }
    Clear();
    m_object = Object;
  }
  VOID Clear() {
    T *Old = m_object;
    m_object = NULL;
    if (Old != NULL) {
      Old->Release();
    }
  }
  // Gives the reference to the caller.
  T *Leak() {
    T *Object = m_object;
    m_object = NULL;
    return Object;
  }

 private:
  T *m_object = NULL;
};

template <typename T>
RefPtr<T> Adopt(T *Object) {
  return RefPtr<T>::AdoptReference(Object);
}
