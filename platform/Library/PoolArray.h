// A growable array of plain records over pool memory.
//
// Elements are copied bytewise, so T must be trivially copyable. There is
// no destructor: an array may live in a global and is released with Free.
#pragma once

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

template <typename T>
class PoolArray {
  static_assert(__is_trivially_copyable(T), "PoolArray holds plain records");

 public:
  UINTN Count() const { return m_count; }
  UINTN Capacity() const { return m_capacity; }
  BOOLEAN IsEmpty() const { return m_count == 0; }
  T *Data() { return m_items; }
  const T *Data() const { return m_items; }
  T &operator[](UINTN Index) { return m_items[Index]; }
  const T &operator[](UINTN Index) const { return m_items[Index]; }
  T *begin() { return m_items; }
  T *end() { return m_items + m_count; }
  const T *begin() const { return m_items; }
  const T *end() const { return m_items + m_count; }

  // Grows the storage to hold at least Capacity elements; the new slots
  // are zeroed.
  EFI_STATUS Reserve(UINTN Capacity) {
    if (Capacity <= m_capacity) {
      return EFI_SUCCESS;
    }
    if (Capacity > MAX_UINTN / sizeof(T)) {
      return EFI_OUT_OF_RESOURCES;
    }
    T *Items = static_cast<T *>(
        ReallocatePoolZeroed(m_items, m_capacity * sizeof(T), Capacity * sizeof(T)));
    if (Items == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    m_items = Items;
    m_capacity = Capacity;
    return EFI_SUCCESS;
  }

  EFI_STATUS Append(const T &Item) {
    if (m_count == m_capacity) {
      EFI_STATUS Status = Reserve(m_capacity < 8 ? 8 : m_capacity * 2);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    CopyMem(&m_items[m_count], &Item, sizeof(T));
    m_count++;
    return EFI_SUCCESS;
  }

  EFI_STATUS InsertAt(UINTN Index, const T &Item) {
    if (Index > m_count) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = Append(Item);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CopyMem(&m_items[Index + 1], &m_items[Index], (m_count - 1 - Index) * sizeof(T));
    CopyMem(&m_items[Index], &Item, sizeof(T));
    return EFI_SUCCESS;
  }

  VOID RemoveAt(UINTN Index) {
    if (Index >= m_count) {
      return;
    }
    CopyMem(&m_items[Index], &m_items[Index + 1], (m_count - 1 - Index) * sizeof(T));
    m_count--;
    ZeroMem(&m_items[m_count], sizeof(T));
  }

  // Forgets the elements but keeps the storage.
  VOID Clear() {
    if (m_items != NULL) {
      ZeroMem(m_items, m_count * sizeof(T));
    }
    m_count = 0;
  }

  VOID Free() {
    FreeAndClear(&m_items);
    m_count = 0;
    m_capacity = 0;
  }

 private:
  T *m_items = NULL;
  UINTN m_count = 0;
  UINTN m_capacity = 0;
};
