/*
 * Creates press handlers in pool memory and frees each when its last reference is released,
 * whether or not the owner still exists.
 */
#include "toolkit/controls/Functor.h"

#include "platform/Library/MemoryAllocationLib.h"

// Being noexcept, a null return makes the new expression yield null without running the
// constructor.
VOID *CFunctor::operator new(__SIZE_TYPE__ Size) noexcept { return AllocateZeroPool(Size); }

VOID CFunctor::operator delete(VOID *Object) { FreePool(Object); }

CFunctor *CFunctor::Create(CControl *Owner, PRESS_ACTION Action) { return new CFunctor(Owner, Action); }

VOID CFunctor::Release() {
  if (m_count > 0 && --m_count == 0) {
    delete this;
  }
}

VOID CFunctor::Invoke(UINTN Argument) {
  if (m_owner != NULL && m_action != NULL) {
    m_action(m_owner, Argument);
  }
}
