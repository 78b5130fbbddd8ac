/*
 * Defers the work of view listeners. A listener links itself in when constructed and out when
 * destroyed, SetPending marks both it and the list, and Process later runs the marked ones.
 */
#include "toolkit/UpdateList.h"

#include "toolkit/ViewListener.h"

namespace {
// Plain data: zero-filled storage is the empty list.
CUpdateList mUpdateList;
}  // namespace

CUpdateList *GetUpdateList(VOID) { return &mUpdateList; }

VOID CUpdateList::Link(CViewListener *Listener) {
  Listener->m_next = m_head;
  m_head = Listener;
}

VOID CUpdateList::Unlink(CViewListener *Listener) {
  // Link addresses the pointer that leads to the current listener, so removing the head needs no
  // case of its own.
  for (CViewListener **Link = &m_head; *Link != NULL; Link = &(*Link)->m_next) {
    if (*Link == Listener) {
      *Link = Listener->m_next;
      Listener->m_next = NULL;
      return;
    }
  }
}

VOID CUpdateList::Process() {
  while (m_pending) {
    // Cleared before the walk, so a mark made by an OnUpdate starts another pass instead of being
    // lost.
    m_pending = FALSE;
    CViewListener *Listener = m_head;
    while (Listener != NULL) {
      // An update may release the listener it runs on.
      CViewListener *Next = Listener->m_next;
      if (Listener->m_pending) {
        Listener->m_pending = FALSE;
        Listener->OnUpdate();
      }
      Listener = Next;
    }
  }
}

CViewListener::CViewListener() { GetUpdateList()->Link(this); }

CViewListener::~CViewListener() { GetUpdateList()->Unlink(this); }

VOID CViewListener::SetPending() {
  m_pending = TRUE;
  GetUpdateList()->m_pending = TRUE;
}
