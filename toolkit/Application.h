// The toolkit's polling event loop. Nothing drives the graphical setup but
// the passes of CApplication::Run (and of RunModal inside a dialog): each
// pass fires the due render, composite and animation events, reads at
// most one key and one pointer state, runs the due interval timers, lets
// the front end and the engine rebuild pages and runs the deferred view
// updates.
//
//   CApplication *App = GetApplication();
//   App->RegisterEventHandler(Handler, EVENT_KIND_REPAINT, 0);
//   App->TakeKeyListenerSlot(Listener);
//   App->Run();                 // until someone calls Quit()
//
// The front end registers what the loop does for it: the deferred page,
// the engine's page changes and the pointer source.
#pragma once

#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Protocol/SimpleTextInEx.h"
#include "platform/Uefi.h"
#include "toolkit/Listeners.h"

struct POINTER_STATE {
  INT32 X;
  INT32 Y;
  UINT8 Left;
  UINT8 Right;
  UINT8 Middle;
  UINT8 WheelUp;
  UINT8 WheelDown;
};

struct INTERVAL_TIMER {
  CIntervalTimerTarget *Object;  // null: a free slot
  UINT32 Period;                 // milliseconds, at least 1
  UINT64 LastRun;                // milliseconds; compared on its low 32 bits
};

struct EVENT_HANDLER_ENTRY {
  CEventHandler *Object;  // null: a free slot
  UINT32 Kind;
  UINT32 Parameter;
};

// The front end's registrations.
typedef VOID (*SHOW_PAGE_FUNCTION)(VOID *Page);
typedef VOID (*PAGE_CHANGE_FUNCTION)(VOID);
// Fills State; EFI_NOT_READY when nothing changed since the last read.
typedef EFI_STATUS (*READ_POINTER_STATE_FUNCTION)(VOID *Source, POINTER_STATE *State);
typedef VOID (*POINTER_SOURCE_UPDATE_FUNCTION)(VOID *Source);
// Called at the end of every pass of both loops (tests and the demo).
typedef VOID (*END_OF_PASS_OBSERVER)(VOID *Context);

// Long operations set this to 1 around their call of RunModal: every pass
// then ends the modal loop itself, so exactly one pass runs.
extern UINT8 gRunModalOnePass;

class CApplication {
 public:
  static constexpr UINTN kEventHandlerSlots = 10;
  static constexpr UINTN kIntervalTimerSlots = 20;
  static constexpr UINTN kFirstKeyListenerSlot = 0;
  static constexpr UINTN kFirstPointerListenerSlot = 5;
  static constexpr UINTN kListenerSlotsPerKind = 5;

  // The first free handler slot, or -1 when all are used. A registration
  // equal to one already made (object, kind, parameter) returns that slot.
  INTN RegisterEventHandler(CEventHandler *Object, UINT32 Kind, UINT32 Parameter);
  // Every handler of the kind, in slot order.
  VOID FireEvent(UINT32 Kind);

  // An owner takes the first free timer slot with last run = now; -1 when
  // none is free. Clearing the slot's object frees it.
  INTN TakeIntervalTimerSlot(CIntervalTimerTarget *Object, UINT32 PeriodMilliseconds);
  INTERVAL_TIMER *IntervalTimer(UINTN Slot) { return Slot < kIntervalTimerSlots ? &m_intervalTimers[Slot] : NULL; }
  const EVENT_HANDLER_ENTRY *EventHandler(UINTN Slot) const {
    return Slot < kEventHandlerSlots ? &m_eventHandlers[Slot] : NULL;
  }

  // Listener slots: a listener takes the first free slot of its range
  // (-1 when none is free) and clears it to leave.
  INTN TakeKeyListenerSlot(CKeyListener *Listener);
  INTN TakePointerListenerSlot(CPointerListener *Listener);
  VOID ClearListenerSlot(UINTN Slot);
  CKeyListener *KeyListener(UINTN Slot) const;
  CPointerListener *PointerListener(UINTN Slot) const;

  // The loops.
  VOID Run();
  VOID RunModal();
  VOID Quit() { m_quit = TRUE; }
  BOOLEAN IsQuitting() const { return m_quit; }
  VOID EndModal() { m_modalDone = TRUE; }

  // One step each.
  VOID PollKeyboard();
  VOID PollPointer();
  VOID RunIntervalTimers();
  VOID DispatchKey();

  // Ends every press and drag: a left release at (0, 0) to the pointer
  // listener of slot 5 and to those of slots 6-9, which are cleared (the
  // drag trackers that took them). None of it counts as a click.
  VOID CancelPointerPresses();

  // Broadcasts to the key listeners (slots 0-4) and the pointer
  // listeners (5-9); empty slots are skipped.
  VOID BroadcastAddFocusable(CView *View, BOOLEAN Enabled);
  VOID BroadcastFocusFirst();
  VOID BroadcastClearFocus();
  VOID BroadcastSetFocus(CView *View);
  VOID BroadcastClearHover();

  // Requests of the window manager, run as events 1 and 2 of the next pass.
  VOID RequestRepaint() { m_repaintRequested = TRUE; }
  VOID RequestComposite() { m_compositeRequested = TRUE; }
  VOID RequestAnimation() { m_animating = TRUE; }

  // The key being dispatched (also to the key listeners, which read its
  // character).
  const KEY_RECORD &CurrentKey() const { return m_currentKey; }
  // Whether keys come from the key-code input (else the text input).
  BOOLEAN HasKeyCodeInput() const { return m_keyCodeInput != NULL; }
  INT32 PointerX() const { return m_pointerX; }
  INT32 PointerY() const { return m_pointerY; }

  //
  // Registrations of the front end and the tests.
  //
  // Step 7: when *Requested is set, ShowPage(*Page), then the request is
  // cleared.
  VOID RegisterDeferredPage(BOOLEAN *Requested, VOID **Page, SHOW_PAGE_FUNCTION ShowPage);
  // Step 8: the engine's queued page changes.
  VOID RegisterPageChangeFunction(PAGE_CHANGE_FUNCTION Function) { m_pageChange = Function; }
  // The pointer source read in step 5 and updated in step 10; a null Read
  // removes it.
  VOID SetPointerSource(VOID *Source, READ_POINTER_STATE_FUNCTION Read, POINTER_SOURCE_UPDATE_FUNCTION Update);
  VOID SetEndOfPassObserver(END_OF_PASS_OBSERVER Observer, VOID *Context);

 private:
  friend CApplication *GetApplication(VOID);

  CApplication() = default;
  VOID Initialize();
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

  // Steps 1-3 of a pass.
  VOID FireRequestedEvents();
  VOID EndPass();
  VOID SendPointerTransition(const POINTER_STATE &State);
  template <typename Operation>
  VOID ForEachPointerListener(Operation Call);

  BOOLEAN m_quit = FALSE;
  BOOLEAN m_modalDone = FALSE;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *m_textInputEx = NULL;
  KEY_CODE_INPUT_INTERFACE *m_keyCodeInput = NULL;
  EFI_KEY_DATA m_keyData = {};
  KEY_RECORD m_currentKey = {};
  BOOLEAN m_repaintRequested = FALSE;
  BOOLEAN m_compositeRequested = FALSE;
  BOOLEAN m_animating = FALSE;
  INT32 m_pointerX = 0;
  INT32 m_pointerY = 0;
  BOOLEAN m_leftHeld = FALSE;
  BOOLEAN m_rightHeld = FALSE;
  CKeyListener *m_keyListeners[kListenerSlotsPerKind] = {};
  CPointerListener *m_pointerListeners[kListenerSlotsPerKind] = {};
  INTERVAL_TIMER m_intervalTimers[kIntervalTimerSlots] = {};
  EVENT_HANDLER_ENTRY m_eventHandlers[kEventHandlerSlots] = {};
  POINTER_STATE m_pointerState = {};

  VOID *m_pointerSource = NULL;
  READ_POINTER_STATE_FUNCTION m_readPointerState = NULL;
  POINTER_SOURCE_UPDATE_FUNCTION m_updatePointerSource = NULL;
  BOOLEAN *m_pageRequested = NULL;
  VOID **m_requestedPage = NULL;
  SHOW_PAGE_FUNCTION m_showPage = NULL;
  PAGE_CHANGE_FUNCTION m_pageChange = NULL;
  END_OF_PASS_OBSERVER m_endOfPass = NULL;
  VOID *m_endOfPassContext = NULL;
};

// The one application, made on first use and never freed.
CApplication *GetApplication(VOID);
