// What the application's tables call: event handlers, interval-timer
// targets, and the key and pointer listeners of its listener slots.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"

// Event kinds of CApplication::FireEvent.
constexpr UINT32 EVENT_KIND_REPAINT = 1;
constexpr UINT32 EVENT_KIND_DIRTY_RECTS = 2;
constexpr UINT32 EVENT_KIND_ANIMATION = 3;

class CEventHandler {
 public:
  virtual VOID HandleEvent(UINT32 Kind, UINT32 Parameter) = 0;

 protected:
  ~CEventHandler() = default;
};

class CIntervalTimerTarget {
 public:
  virtual VOID Tick() = 0;

 protected:
  ~CIntervalTimerTarget() = default;
};

// A key listener takes the engine action of every dispatched key and
// keeps a focus list; the focus manager is the toolkit's own.
class CKeyListener {
 public:
  virtual VOID OnKey(UINT32 Action) = 0;
  virtual VOID AddFocusable(CView *View, BOOLEAN Enabled) {}
  virtual VOID FocusFirst() {}
  virtual VOID MoveRun(CView **Views, UINTN Count) {}
  virtual VOID InsertAfter(CView *Anchor, CView **Views, UINTN Count) {}
  virtual VOID RemoveRun(CView *Anchor, CView **Views, UINTN Count) {}
  virtual VOID Clear() {}
  virtual VOID GetCurrentOrFirst() {}
  virtual VOID SetFocus(CView *View) {}
  virtual VOID DropFocusIf(CView *View) {}
  virtual VOID Query(UINT32 Type, CView **View) {}

 protected:
  ~CKeyListener() = default;
};

// A pointer listener gets the pointer transitions in screen pixels.
class CPointerListener {
 public:
  virtual VOID OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnLeftDown(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnLeftUp(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnRightDown(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnRightUp(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnOtherButton(INT32 X, INT32 Y, UINT32 Flags) {}
  virtual VOID OnClearHover(INT32 X, INT32 Y, UINT32 Flags) {}

 protected:
  ~CPointerListener() = default;
};
