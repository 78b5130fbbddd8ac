// Pointer trackers that let a view follow the mouse while the button is
// held. A tracker receives the pointer's moves only while it holds one of
// the application's pointer-listener slots, which it takes at Start and
// gives back at Stop.
//
//   CDragTracker Mover(DRAG_AXIS_BOTH);
//   Mover.SetTarget(Handle);
//   Mover.SetBounds(0, 0, 964, 738);   // the target's position in its parent
//   Mover.Start();                     // on the press
//   ...                                // moves arrive through the slot
//   Mover.Stop();                      // on the release; VelocityX/Y now set
//
// Bounds are "set" or not, so any number, also -1, is a real bound.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"
#include "toolkit/Listeners.h"

constexpr INT32 DRAG_AXIS_X = 0;
constexpr INT32 DRAG_AXIS_Y = 1;
constexpr INT32 DRAG_AXIS_BOTH = 2;

// One optional bound.
struct DRAG_BOUND {
  BOOLEAN Set;
  INT32 Value;
};

// Moves its target by the pointer's travel and measures the release
// velocity from the last five moves.
class CDragTracker : public CPointerListener {
 public:
  static constexpr UINTN kSamples = 5;
  // A release this close to the press (on both axes) has no velocity.
  static constexpr INT32 kFlingTravel = 10;
  // Thumb mode's scale: the scroll bar's track length in design pixels.
  static constexpr INT32 kThumbTrack = 456;

  explicit CDragTracker(INT32 AxisMode) : m_axisMode(AxisMode) {}
  CDragTracker(const CDragTracker &) = delete;
  CDragTracker &operator=(const CDragTracker &) = delete;

  // The press at the application's pointer position; takes a slot (-1
  // when all are taken: no moves arrive).
  VOID Start();
  // Gives the slot back when it still holds this tracker; the velocity
  // is the mean of the five samples after more than 10 px of travel.
  VOID Stop();
  // The pointer's absolute position.
  VOID OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) override;

  VOID SetTarget(CView *Target) { m_target = Target; }
  CView *GetTarget() const { return m_target; }
  VOID SetAxisMode(INT32 AxisMode) { m_axisMode = AxisMode; }
  VOID SetBounds(INT32 MinX, INT32 MinY, INT32 MaxX, INT32 MaxY);
  VOID SetMinX(INT32 Value) { m_minX = {TRUE, Value}; }
  VOID SetMinY(INT32 Value) { m_minY = {TRUE, Value}; }
  VOID SetMaxX(INT32 Value) { m_maxX = {TRUE, Value}; }
  VOID SetMaxY(INT32 Value) { m_maxY = {TRUE, Value}; }
  VOID ClearBounds();
  // Vertical travel moves the target the opposite way, scaled (a scroll
  // bar's thumb).
  VOID SetThumbMode(BOOLEAN On) { m_thumbMode = On; }

  BOOLEAN IsDragging() const { return m_dragging; }
  INTN ListenerSlot() const { return m_listenerSlot; }
  double VelocityX() const { return m_velocityX; }
  double VelocityY() const { return m_velocityY; }
  INT32 SampleCount() const { return m_sampleCount; }

 private:
  BOOLEAN m_dragging = FALSE;
  CView *m_target = NULL;
  INT32 m_axisMode;
  DRAG_BOUND m_minX = {};
  DRAG_BOUND m_minY = {};
  DRAG_BOUND m_maxX = {};
  DRAG_BOUND m_maxY = {};
  INT32 m_pressX = 0;
  INT32 m_pressY = 0;
  INT32 m_offsetX = 0;
  INT32 m_offsetY = 0;
  INTN m_listenerSlot = -1;
  UINT64 m_previousTime = 0;
  UINT64 m_lastTime = 0;
  INT32 m_previousX = 0;
  INT32 m_previousY = 0;
  INT32 m_lastX = 0;
  INT32 m_lastY = 0;
  double m_samplesX[kSamples] = {};
  double m_samplesY[kSamples] = {};
  INT32 m_sampleIndex = 0;
  INT32 m_sampleCount = 0;
  double m_velocityX = 0;
  double m_velocityY = 0;
  BOOLEAN m_thumbMode = FALSE;
};

// Resizes its target by the pointer's travel within size limits.
class CSimpleDragTracker : public CPointerListener {
 public:
  explicit CSimpleDragTracker(INT32 AxisMode) : m_axisMode(AxisMode) {}
  CSimpleDragTracker(const CSimpleDragTracker &) = delete;
  CSimpleDragTracker &operator=(const CSimpleDragTracker &) = delete;

  VOID Start();
  VOID Stop();
  VOID OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) override;

  VOID SetTarget(CView *Target) { m_target = Target; }
  VOID SetAxisMode(INT32 AxisMode) { m_axisMode = AxisMode; }
  VOID SetMinSize(INT32 Width, INT32 Height) {
    m_minWidth = {TRUE, Width};
    m_minHeight = {TRUE, Height};
  }
  VOID SetMaxSize(INT32 Width, INT32 Height) {
    m_maxWidth = {TRUE, Width};
    m_maxHeight = {TRUE, Height};
  }
  BOOLEAN IsDragging() const { return m_dragging; }
  INTN ListenerSlot() const { return m_listenerSlot; }

 private:
  CView *m_target = NULL;
  INT32 m_axisMode;
  DRAG_BOUND m_minWidth = {};
  DRAG_BOUND m_minHeight = {};
  DRAG_BOUND m_maxWidth = {};
  DRAG_BOUND m_maxHeight = {};
  BOOLEAN m_dragging = FALSE;
  INT32 m_pressX = 0;
  INT32 m_pressY = 0;
  INT32 m_pressWidth = 0;
  INT32 m_pressHeight = 0;
  INTN m_listenerSlot = -1;
};
