// Base of reference-counted objects over pool memory.
//
// Objects are allocated zero-filled from the pool, so every member a
// constructor does not set is zero. A new object holds one reference;
// the last Release runs the deleting destructor.
#pragma once

#include "platform/Library/MemoryAllocationLib.h"

class RefCounted {
 public:
  static VOID *operator new(__SIZE_TYPE__ Size) noexcept { return AllocateZeroPool(Size); }
  static VOID operator delete(VOID *Object) { FreePool(Object); }

  UINT32 AddRef() { return ++m_refCount; }
  UINT32 Release() {
    UINT32 Count = --m_refCount;
    if (Count == 0) {
      delete this;
    }
    return Count;
  }
  UINT32 RefCount() const { return m_refCount; }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  RefCounted(const RefCounted &) = delete;
  RefCounted &operator=(const RefCounted &) = delete;

 private:
  UINT32 m_refCount = 1;
};
