// A small reference-counted object told, once per loop pass, that a view
// it watches changed (see CView::AddListener for the event codes).
//
// A new listener has one reference and is linked at the head of the
// deferred-update list; destruction unlinks it. SetPending marks it and
// the list, and CUpdateList::Process calls OnUpdate once per pending mark,
// so a burst of changes gives one update.
#pragma once

#include "platform/Library/RefCounted.h"
#include "toolkit/Forward.h"

class CViewListener : public RefCounted {
 public:
  VOID SetPending();
  BOOLEAN IsPending() const { return m_pending; }

 protected:
  CViewListener();
  ~CViewListener() override;

  // The deferred work.
  virtual VOID OnUpdate() {}

 private:
  friend class CUpdateList;

  BOOLEAN m_pending = FALSE;
  CViewListener *m_next = NULL;
};
