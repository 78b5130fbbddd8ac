// The press handler of an item control, which other controls may hold:
// a small reference-counted object that runs its owner's press action.
// The owner clears itself when it dies, so a holder's later Invoke does
// nothing instead of running on a freed control.
#pragma once

#include "platform/Uefi.h"

class CControl;

typedef VOID (*PRESS_ACTION)(CControl *Owner, UINTN Argument);

class CFunctor {
 public:
  static VOID *operator new(__SIZE_TYPE__ Size) noexcept;
  static VOID operator delete(VOID *Object);

  // Count 1; null when memory is short.
  static CFunctor *Create(CControl *Owner, PRESS_ACTION Action);

  VOID AddRef() { m_count++; }
  // Frees the object at 0.
  VOID Release();
  // The owner's press action; nothing once the owner is gone.
  VOID Invoke(UINTN Argument);
  // The owner is going: later invocations do nothing.
  VOID ForgetOwner() { m_owner = NULL; }
  CControl *Owner() const { return m_owner; }
  UINT32 Count() const { return m_count; }

 private:
  CFunctor(CControl *Owner, PRESS_ACTION Action) : m_owner(Owner), m_action(Action) {}

  CControl *m_owner;
  PRESS_ACTION m_action;
  UINT32 m_count = 1;
};
