/*
 * Runs the toolkit's main and modal loops, which deliver input, timers and redraws by polling.
 * Other code sets request flags or takes a slot in a fixed table; each pass fires the requested
 * events, dispatches at most one key, reads one pointer state, runs the due timers and then
 * processes the update list. The tables hold borrowed pointers and are read slot by slot, so an
 * entry cleared during a round is skipped when its turn comes. Keys come from the key code
 * interface when the console has one, otherwise from the extended text input protocol.
 */
#include "toolkit/Application.h"

// The key map is the engine's hook; the toolkit reaches the engine only here.
#include "engine/core/hooks/HookTable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/UpdateList.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"

// Only the value 1 has an effect: RunModal then returns after a single pass.
UINT8 gRunModalOnePass;

namespace {

constexpr UINT16 kWheelUpScanCode = 0x01;
constexpr UINT16 kWheelDownScanCode = 0x02;
// Far enough from the cancel's releases at (0, 0) that none is a click.
constexpr INT32 kCancelPressPoint = 100;

alignas(CApplication) UINT8 mApplicationStorage[sizeof(CApplication)];
CApplication *mApplication;

// A read can succeed and still carry only shift or toggle state, with neither a scan code nor a
// character. Callers treat that as no key.
BOOLEAN IsPartialKey(const KEY_RECORD &Key) {
  return (Key.ToggleState & KEY_TOGGLE_STATE_EXPOSED) != 0 && Key.ScanCode == 0 && Key.UnicodeChar == 0;
}

}  // namespace

CApplication *GetApplication(VOID) {
  if (mApplication == NULL) {
    // The pointer is set before Initialize runs, so a GetApplication call made from inside it
    // would find this object and not build a second one.
    mApplication = new (mApplicationStorage) CApplication();
    mApplication->Initialize();
  }
  return mApplication;
}

VOID CApplication::Initialize() {
  if (gST == NULL || gST->ConsoleInHandle == NULL) {
    return;
  }
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gKeyCodeInputInterfaceGuid),
                                     &Interface)) &&
      Interface != NULL) {
    // The text input protocol is looked up only when this interface is absent, so a key press is
    // not read through both.
    m_keyCodeInput = static_cast<KEY_CODE_INPUT_INTERFACE *>(Interface);
    return;
  }
  m_keyCodeInput = NULL;
  Interface = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle,
                                     const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid), &Interface))) {
    m_textInputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Interface);
  }
}

//
// Tables.
//

INTN CApplication::RegisterEventHandler(CEventHandler *Object, UINT32 Kind, UINT32 Parameter) {
  // Setup may start several times in one boot and there is no
  // unregister: the same registration keeps its slot.
  for (UINTN Slot = 0; Slot < kEventHandlerSlots; Slot++) {
    const EVENT_HANDLER_ENTRY &Entry = m_eventHandlers[Slot];
    if (Entry.Object == Object && Entry.Kind == Kind && Entry.Parameter == Parameter) {
      return (INTN)Slot;
    }
  }
  for (UINTN Slot = 0; Slot < kEventHandlerSlots; Slot++) {
    if (m_eventHandlers[Slot].Object == NULL) {
      m_eventHandlers[Slot] = {Object, Kind, Parameter};
      return (INTN)Slot;
    }
  }
  // A full table gives -1 and changes nothing, and the caller has to check for it.
  return -1;
}

// Handlers run in slot order. One that registers during the round is still called in it if its
// slot lies further on and its kind matches.
VOID CApplication::FireEvent(UINT32 Kind) {
  for (UINTN Slot = 0; Slot < kEventHandlerSlots; Slot++) {
    EVENT_HANDLER_ENTRY &Entry = m_eventHandlers[Slot];
    if (Entry.Object != NULL && Entry.Kind == Kind) {
      Entry.Object->HandleEvent(Kind, Entry.Parameter);
    }
  }
}

// Unlike event handlers, the same object may hold several slots, each with its own period. LastRun
// starts at the current time, so the first call comes one full period later. A period of 0 becomes
// 1, because RunIntervalTimers divides by it.
INTN CApplication::TakeIntervalTimerSlot(CIntervalTimerTarget *Object, UINT32 PeriodMilliseconds) {
  for (UINTN Slot = 0; Slot < kIntervalTimerSlots; Slot++) {
    if (m_intervalTimers[Slot].Object == NULL) {
      m_intervalTimers[Slot] = {Object, PeriodMilliseconds == 0 ? 1 : PeriodMilliseconds, GetMilliseconds()};
      return (INTN)Slot;
    }
  }
  return -1;
}

INTN CApplication::TakeKeyListenerSlot(CKeyListener *Listener) {
  for (UINTN Index = 0; Index < kListenerSlotsPerKind; Index++) {
    if (m_keyListeners[Index] == NULL) {
      m_keyListeners[Index] = Listener;
      // Key and pointer listeners share one range of slot numbers, key listeners first, so
      // ClearListenerSlot can tell the table from the number alone.
      return (INTN)(kFirstKeyListenerSlot + Index);
    }
  }
  return -1;
}

INTN CApplication::TakePointerListenerSlot(CPointerListener *Listener) {
  for (UINTN Index = 0; Index < kListenerSlotsPerKind; Index++) {
    if (m_pointerListeners[Index] == NULL) {
      m_pointerListeners[Index] = Listener;
      return (INTN)(kFirstPointerListenerSlot + Index);
    }
  }
  return -1;
}

// Expects a number given out by one of the two Take calls. Numbers past the last pointer slot are
// ignored, so the -1 of a full table, converted to UINTN, clears nothing.
VOID CApplication::ClearListenerSlot(UINTN Slot) {
  if (Slot < kFirstPointerListenerSlot) {
    m_keyListeners[Slot - kFirstKeyListenerSlot] = NULL;
  } else if (Slot < kFirstPointerListenerSlot + kListenerSlotsPerKind) {
    m_pointerListeners[Slot - kFirstPointerListenerSlot] = NULL;
  }
}

CKeyListener *CApplication::KeyListener(UINTN Slot) const {
  return Slot < kFirstPointerListenerSlot ? m_keyListeners[Slot - kFirstKeyListenerSlot] : NULL;
}

CPointerListener *CApplication::PointerListener(UINTN Slot) const {
  if (Slot < kFirstPointerListenerSlot || Slot >= kFirstPointerListenerSlot + kListenerSlotsPerKind) {
    return NULL;
  }
  return m_pointerListeners[Slot - kFirstPointerListenerSlot];
}

//
// Registrations.
//

VOID CApplication::RegisterDeferredPage(BOOLEAN *Requested, VOID **Page, SHOW_PAGE_FUNCTION ShowPage) {
  // The addresses are kept and not the values: Run reads the flag and the page through them on
  // each pass, so both variables must stay valid while it loops.
  m_pageRequested = Requested;
  m_requestedPage = Page;
  m_showPage = ShowPage;
}

VOID CApplication::SetPointerSource(VOID *Source, READ_POINTER_STATE_FUNCTION Read,
                                    POINTER_SOURCE_UPDATE_FUNCTION Update) {
  // Without a read function the source and its update function are dropped too, so Run does not
  // update a source that PollPointer cannot read.
  m_pointerSource = Read != NULL ? Source : NULL;
  m_readPointerState = Read;
  m_updatePointerSource = Read != NULL ? Update : NULL;
}

VOID CApplication::SetEndOfPassObserver(END_OF_PASS_OBSERVER Observer, VOID *Context) {
  m_endOfPass = Observer;
  m_endOfPassContext = Context;
}

//
// The loops.
//

VOID CApplication::FireRequestedEvents() {
  // Each flag is cleared before its event fires, so a request made by a handler is kept. The order
  // matters as well: a repaint that asks for compositing gets it in this pass, while an animation
  // tick that asks for another tick, or for a repaint, gets it in the next.
  if (m_repaintRequested) {
    m_repaintRequested = FALSE;
    FireEvent(EVENT_KIND_REPAINT);
  }
  if (m_compositeRequested) {
    m_compositeRequested = FALSE;
    FireEvent(EVENT_KIND_DIRTY_RECTS);
  }
  if (m_animating) {
    m_animating = FALSE;
    FireEvent(EVENT_KIND_ANIMATION);
  }
}

VOID CApplication::EndPass() {
  if (m_endOfPass != NULL) {
    m_endOfPass(m_endOfPassContext);
  }
}

VOID CApplication::Run() {
  // Cleared on entry, so a quit requested before Run does not count, and at least one pass takes
  // place.
  m_quit = FALSE;
  do {
    FireRequestedEvents();
    PollKeyboard();
    PollPointer();
    RunIntervalTimers();
    // The flag falls only after m_showPage has returned, so a request raised during that call
    // counts as served. It also falls when no function is registered.
    if (m_pageRequested != NULL && *m_pageRequested) {
      if (m_showPage != NULL) {
        m_showPage(m_requestedPage != NULL ? *m_requestedPage : NULL);
      }
      *m_pageRequested = FALSE;
    }
    if (m_pageChange != NULL) {
      m_pageChange();
    }
    // Comes after input, timers and page changes, so it sees their effects in the same pass.
    GetUpdateList()->Process();
    if (m_updatePointerSource != NULL) {
      m_updatePointerSource(m_pointerSource);
    }
    EndPass();
  } while (!m_quit);
}

// Serves the same events, input and timers as Run but leaves out page requests, page changes and
// the pointer source update; those wait until Run itself goes on.
VOID CApplication::RunModal() {
  m_modalDone = FALSE;
  do {
    FireRequestedEvents();
    PollKeyboard();
    PollPointer();
    RunIntervalTimers();
    GetUpdateList()->Process();
    if (gRunModalOnePass == 1) {
      m_modalDone = TRUE;
    }
    EndPass();
  } while (!m_modalDone);
}

//
// Keys.
//

VOID CApplication::PollKeyboard() {
  if (m_keyCodeInput != NULL) {
    if (EFI_ERROR(m_keyCodeInput->ReadKey(m_keyCodeInput, &m_currentKey)) || IsPartialKey(m_currentKey)) {
      return;
    }
    // One key per pass: what queued up behind it is dropped.
    KEY_RECORD Dropped;
    // The dropped keys go into a record of their own, so m_currentKey still holds the key to
    // dispatch. The loop ends at a failed read or at the first partial key, which is consumed too.
    while (!EFI_ERROR(m_keyCodeInput->ReadKey(m_keyCodeInput, &Dropped)) && !IsPartialKey(Dropped)) {
    }
  } else if (m_textInputEx != NULL) {
    // This path takes one keystroke and leaves the rest queued for later passes.
    if (EFI_ERROR(m_textInputEx->ReadKeyStrokeEx(m_textInputEx, &m_keyData))) {
      return;
    }
    // The key (scan code, character) and the key state (shift, toggle).
    CopyMem(&m_currentKey, &m_keyData.Key, sizeof(m_keyData.Key));
    // The state is written directly behind the key, so KEY_RECORD must keep these two parts
    // adjacent and in this order.
    CopyMem(reinterpret_cast<UINT8 *>(&m_currentKey) + sizeof(m_keyData.Key), &m_keyData.KeyState,
            sizeof(m_keyData.KeyState));
  } else {
    return;
  }
  DispatchKey();
}

VOID CApplication::DispatchKey() {
  // The mapping works on a copy, so m_currentKey stays as it was read. The action is computed
  // once, so all listeners get the same one, even if an earlier listener causes another key to be
  // polled.
  KEY_RECORD Key;
  CopyMem(&Key, &m_currentKey, sizeof(Key));
  UINT32 Action = MapKeyToAction(&Key);
  for (UINTN Index = 0; Index < kListenerSlotsPerKind; Index++) {
    if (m_keyListeners[Index] != NULL) {
      m_keyListeners[Index]->OnKey(Action);
    }
  }
}

//
// The pointer.
//

template <typename Operation>
VOID CApplication::ForEachPointerListener(Operation Call) {
  for (UINTN Index = 0; Index < kListenerSlotsPerKind; Index++) {
    if (m_pointerListeners[Index] != NULL) {
      Call(m_pointerListeners[Index]);
    }
  }
}

VOID CApplication::PollPointer() {
  if (m_readPointerState == NULL || EFI_ERROR(m_readPointerState(m_pointerSource, &m_pointerState))) {
    return;
  }
  // The wheel is turned into a key press, and up wins when both directions are set. Such a pass
  // ends here: the position is not taken over and the listeners get no button or move call.
  if (m_pointerState.WheelUp || m_pointerState.WheelDown) {
    // A whole new record: the shift and toggle state of the last key must
    // not stay with the wheel's key.
    ZeroMem(&m_currentKey, sizeof(m_currentKey));
    m_currentKey.ScanCode = m_pointerState.WheelUp ? kWheelUpScanCode : kWheelDownScanCode;
    DispatchKey();
    return;
  }
  // The position is stored first because SendPointerTransition takes its coordinates from these
  // fields and not from the state passed to it.
  m_pointerX = m_pointerState.X;
  m_pointerY = m_pointerState.Y;
  SendPointerTransition(m_pointerState);
  CWindowManager *Manager = GetWindowManager();
  CView *Cursor = Manager->CursorView();
  if (Cursor != NULL) {
    Cursor->SetX(m_pointerX);
    Cursor->SetY(m_pointerY);
  }
}

// Turns the sampled button state into press, move and release calls by comparing it with the held
// flags. Left goes before right and right before middle, so at most one button counts as held. A
// left click seen over three passes gives OnLeftDown, then OnPointerMove, then OnLeftUp followed
// by OnPointerMove.
VOID CApplication::SendPointerTransition(const POINTER_STATE &State) {
  INT32 X = m_pointerX;
  INT32 Y = m_pointerY;
  if (State.Left) {
    // Copied before the calls, so each listener in the round gets the same kind of event even if a
    // callback changes the flags.
    BOOLEAN WasLeft = m_leftHeld;
    BOOLEAN WasRight = m_rightHeld;
    ForEachPointerListener([&](CPointerListener *L) {
      if (WasLeft) {
        L->OnPointerMove(X, Y, 0);
      } else {
        L->OnLeftDown(X, Y, 0);
      }
    });
    // Changing from right to left without a release in between sends the new press first and then
    // the release of the old button.
    if (WasRight) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnRightUp(X, Y, 0); });
    }
    m_leftHeld = TRUE;
    m_rightHeld = FALSE;
  } else if (State.Right) {
    BOOLEAN WasLeft = m_leftHeld;
    BOOLEAN WasRight = m_rightHeld;
    ForEachPointerListener([&](CPointerListener *L) {
      if (WasRight) {
        L->OnPointerMove(X, Y, 0);
      } else {
        L->OnRightDown(X, Y, 0);
      }
    });
    if (WasLeft) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnLeftUp(X, Y, 0); });
    }
    m_rightHeld = TRUE;
    m_leftHeld = FALSE;
  } else if (State.Middle) {
    // No held flag exists for the middle button, so this call repeats on each pass while it is
    // down.
    ForEachPointerListener([&](CPointerListener *L) { L->OnOtherButton(X, Y, 0); });
    if (m_rightHeld) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnRightUp(X, Y, 0); });
    }
    if (m_leftHeld) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnLeftUp(X, Y, 0); });
    }
    m_leftHeld = FALSE;
    m_rightHeld = FALSE;
  } else {
    if (m_leftHeld) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnLeftUp(X, Y, 0); });
    }
    if (m_rightHeld) {
      ForEachPointerListener([&](CPointerListener *L) { L->OnRightUp(X, Y, 0); });
    }
    // The flags fall after the releases and before the move, so a listener called with the move
    // finds no button held.
    m_leftHeld = FALSE;
    m_rightHeld = FALSE;
    ForEachPointerListener([&](CPointerListener *L) { L->OnPointerMove(X, Y, 0); });
  }
}

// Sends a release to the pointer listeners so that presses in progress end without a click, then
// puts the dispatcher's press point back. The listener in slot 0 stays registered, while the
// others lose their slots. The held flags are not touched, so a button that is still down goes on
// as a move and not as a new press.
VOID CApplication::CancelPointerPresses() {
  CPointerDispatcher *Dispatcher = FindPointerDispatcher();
  INT32 PressX = 0;
  INT32 PressY = 0;
  if (Dispatcher != NULL) {
    PressX = Dispatcher->PressX();
    PressY = Dispatcher->PressY();
    Dispatcher->SetPressPoint(kCancelPressPoint, kCancelPressPoint);
  }
  if (m_pointerListeners[0] != NULL) {
    m_pointerListeners[0]->OnLeftUp(0, 0, 0);
  }
  for (UINTN Index = 1; Index < kListenerSlotsPerKind; Index++) {
    // Cleared before the call: a tracker that stops in it then finds its
    // slot gone and gives nothing back.
    CPointerListener *Listener = m_pointerListeners[Index];
    m_pointerListeners[Index] = NULL;
    if (Listener != NULL) {
      Listener->OnLeftUp(0, 0, 0);
    }
  }
  if (Dispatcher != NULL) {
    Dispatcher->SetPressPoint(PressX, PressY);
  }
}

//
// Timers.
//

VOID CApplication::RunIntervalTimers() {
  // Only the low 32 bits are compared, and the unsigned subtraction stays right across a wrap:
  // from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
  UINT32 Now = (UINT32)GetMilliseconds();
  for (UINTN Slot = 0; Slot < kIntervalTimerSlots; Slot++) {
    INTERVAL_TIMER &Timer = m_intervalTimers[Slot];
    if (Timer.Object == NULL) {
      continue;
    }
    UINT32 Period = Timer.Period == 0 ? 1 : Timer.Period;
    UINT32 Elapsed = Now - (UINT32)Timer.LastRun;
    if (Elapsed < Period) {
      continue;
    }
    // A late timer catches up one call per missed period and keeps its phase.
    UINT32 Calls = Elapsed / Period;
    // With period 100 and LastRun 1000, a pass at 1350 makes 3 calls and sets LastRun to 1300, so
    // the next is due at 1400 and not 1450. The object is tested before each call because a timer
    // may give up its slot in its own Tick.
    for (UINT32 Call = 0; Call < Calls && Timer.Object != NULL; Call++) {
      Timer.Object->Tick();
    }
    Timer.LastRun += (UINT64)Calls * Period;
  }
}

//
// Broadcasts.
//

VOID CApplication::BroadcastAddFocusable(CView *View, BOOLEAN Enabled) {
  // Focus belongs to the key listeners, so the focus broadcasts go through their table, while
  // clearing the hover goes to the pointer listeners.
  for (CKeyListener *Listener : m_keyListeners) {
    if (Listener != NULL) {
      Listener->AddFocusable(View, Enabled);
    }
  }
}

VOID CApplication::BroadcastFocusFirst() {
  for (CKeyListener *Listener : m_keyListeners) {
    if (Listener != NULL) {
      Listener->FocusFirst();
    }
  }
}

VOID CApplication::BroadcastClearFocus() {
  for (CKeyListener *Listener : m_keyListeners) {
    if (Listener != NULL) {
      Listener->Clear();
    }
  }
}

VOID CApplication::BroadcastSetFocus(CView *View) {
  for (CKeyListener *Listener : m_keyListeners) {
    if (Listener != NULL) {
      Listener->SetFocus(View);
    }
  }
}

VOID CApplication::BroadcastClearHover() {
  // No pointer event is at hand here, so the position of the last poll is passed.
  ForEachPointerListener([&](CPointerListener *L) { L->OnClearHover(m_pointerX, m_pointerY, 0); });
}
