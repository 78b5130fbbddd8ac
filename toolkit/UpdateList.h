// The deferred-update list: every live view listener, and a flag that
// some are pending. The application loop processes it once per pass,
// after input and timers.
#pragma once

#include "toolkit/Forward.h"
#include "platform/Uefi.h"

class CUpdateList {
 public:
  // Calls OnUpdate of every pending listener, walking the list again while
  // an update marked listeners pending.
  VOID Process();

  BOOLEAN IsPending() const { return m_pending; }

 private:
  friend class CViewListener;
  friend CUpdateList *GetUpdateList(VOID);

  VOID Link(CViewListener *Listener);
  VOID Unlink(CViewListener *Listener);

  CViewListener *m_head;
  BOOLEAN m_pending;
};

// The one list (never freed).
CUpdateList *GetUpdateList(VOID);
