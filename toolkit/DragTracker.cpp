/*
 * Turns pointer moves into a new position or size for a target view. Start records the press and
 * takes a listener slot, the application then delivers moves to OnPointerMove, and Stop gives the
 * slot back. Both trackers compute from the values saved at the press, so rounding and clamping do
 * not build up over a drag. The moving tracker also keeps a ring of speed samples from which Stop
 * derives the release velocity.
 */
#include "toolkit/DragTracker.h"

#include "platform/Library/CpuLib.h"
#include "toolkit/Application.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/View.h"

namespace {

// The maximum is applied last, so it wins if the two bounds cross.
INT32 Clamp(INT32 Value, const DRAG_BOUND &Min, const DRAG_BOUND &Max) {
  if (Min.Set && Value < Min.Value) {
    Value = Min.Value;
  }
  if (Max.Set && Value > Max.Value) {
    Value = Max.Value;
  }
  return Value;
}

BOOLEAN MovesX(INT32 AxisMode) { return AxisMode == DRAG_AXIS_X || AxisMode == DRAG_AXIS_BOTH; }
BOOLEAN MovesY(INT32 AxisMode) { return AxisMode == DRAG_AXIS_Y || AxisMode == DRAG_AXIS_BOTH; }

INT32 Distance(INT32 A, INT32 B) { return A > B ? A - B : B - A; }

// A slot is given back only while it holds the tracker: a cancel may have
// cleared it and another tracker taken it since.
VOID GiveBackSlot(INTN *Slot, CPointerListener *Listener) {
  if (*Slot < 0) {
    return;
  }
  CApplication *App = GetApplication();
  if (App->PointerListener((UINTN)*Slot) == Listener) {
    App->ClearListenerSlot((UINTN)*Slot);
  }
  *Slot = -1;
}

}  // namespace

//
// The moving tracker.
//

VOID CDragTracker::SetBounds(INT32 MinX, INT32 MinY, INT32 MaxX, INT32 MaxY) {
  SetMinX(MinX);
  SetMinY(MinY);
  SetMaxX(MaxX);
  SetMaxY(MaxY);
}

VOID CDragTracker::ClearBounds() {
  m_minX = {};
  m_minY = {};
  m_maxX = {};
  m_maxY = {};
}

VOID CDragTracker::Start() {
  if (m_target != NULL) {
    CApplication *App = GetApplication();
    m_pressX = App->PointerX();
    m_pressY = App->PointerY();
    // The offset keeps the grabbed point under the pointer: a target at 100 pressed at 110 gets
    // -10, so a move to 130 puts it at 120.
    m_offsetX = m_target->GetAbsoluteX() - m_pressX;
    m_offsetY = m_target->GetAbsoluteY() - m_pressY;
    // A second Start without a Stop would otherwise leave this tracker in two slots.
    GiveBackSlot(&m_listenerSlot, this);
    m_listenerSlot = App->TakePointerListenerSlot(this);
    m_dragging = TRUE;
    // The first sample measures from the press, not from the last drag.
    m_lastX = m_pressX;
    m_lastY = m_pressY;
    m_lastTime = AsmReadTsc();
    m_previousX = m_lastX;
    m_previousY = m_lastY;
    m_previousTime = m_lastTime;
  }
  // The ring restarts even without a target, so samples from an earlier drag cannot count in the
  // next Stop.
  m_sampleIndex = 0;
  m_sampleCount = 0;
}

VOID CDragTracker::OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) {
  if (m_dragging && m_target != NULL) {
    CView *Parent = m_target->GetParent();
    INT32 ParentX = Parent != NULL ? Parent->GetAbsoluteX() : 0;
    INT32 ParentY = Parent != NULL ? Parent->GetAbsoluteY() : 0;
    INT32 NewX = X + m_offsetX - ParentX;
    INT32 NewY;
    if (m_thumbMode) {
      // With a height of 912, moving up from 300 to 228 gives 912 * 72 / 456 = 144, so the target
      // moves down by 144.
      NewY = m_pressY + (m_target->GetHeight() * (m_pressY - Y)) / kThumbTrack + m_offsetY;
    } else {
      NewY = Y + m_offsetY;
    }
    // Positions so far are absolute; the bounds and SetY work in the parent's coordinates, so the
    // parent's origin comes off before clamping.
    NewY -= ParentY;
    NewX = Clamp(NewX, m_minX, m_maxX);
    NewY = Clamp(NewY, m_minY, m_maxY);
    if (MovesX(m_axisMode)) {
      m_target->SetX(NewX);
    }
    if (MovesY(m_axisMode)) {
      m_target->SetY(NewY);
    }
  }
  m_previousX = m_lastX;
  m_previousY = m_lastY;
  m_previousTime = m_lastTime;
  m_lastX = X;
  m_lastY = Y;
  m_lastTime = AsmReadTsc();
  UINT64 Milliseconds = TicksToMilliseconds(m_lastTime - m_previousTime);
  // Moves within the same millisecond count as 1 ms apart, which avoids a division by zero.
  double Elapsed = Milliseconds == 0 ? 1.0 : (double)Milliseconds;
  // Speeds are in pixels per second: 5 pixels in 10 ms give 500.
  m_samplesX[m_sampleIndex] = (double)(m_lastX - m_previousX) * 1000.0 / Elapsed;
  m_samplesY[m_sampleIndex] = (double)(m_lastY - m_previousY) * 1000.0 / Elapsed;
  m_sampleCount++;
  m_sampleIndex = (m_sampleIndex + 1) % (INT32)kSamples;
}

VOID CDragTracker::Stop() {
  if (m_target != NULL) {
    GiveBackSlot(&m_listenerSlot, this);
  }
  m_dragging = FALSE;
  m_velocityX = 0;
  m_velocityY = 0;
  // Fewer than five moves would average in stale or unset entries. Travel is the straight distance
  // from press to last move, so a drag that returns to its start gives no velocity.
  if (m_sampleCount >= (INT32)kSamples &&
      (Distance(m_lastX, m_pressX) > kFlingTravel || Distance(m_lastY, m_pressY) > kFlingTravel)) {
    double SumX = 0;
    double SumY = 0;
    // The ring's order does not matter for a mean, so the sum ignores where the oldest sample
    // lies.
    for (UINTN Index = 0; Index < kSamples; Index++) {
      SumX += m_samplesX[Index];
      SumY += m_samplesY[Index];
    }
    m_velocityX = SumX / (double)kSamples;
    m_velocityY = SumY / (double)kSamples;
  }
}

//
// The resizing tracker.
//

VOID CSimpleDragTracker::Start() {
  if (m_target == NULL) {
    return;
  }
  CApplication *App = GetApplication();
  m_pressX = App->PointerX();
  m_pressY = App->PointerY();
  m_pressWidth = m_target->GetWidth();
  m_pressHeight = m_target->GetHeight();
  GiveBackSlot(&m_listenerSlot, this);
  m_listenerSlot = App->TakePointerListenerSlot(this);
  m_dragging = TRUE;
}

VOID CSimpleDragTracker::Stop() {
  if (m_target != NULL) {
    GiveBackSlot(&m_listenerSlot, this);
  }
  m_dragging = FALSE;
}

VOID CSimpleDragTracker::OnPointerMove(INT32 X, INT32 Y, UINT32 Flags) {
  if (!m_dragging || m_target == NULL) {
    return;
  }
  // A width of 200 pressed at X 50 becomes 230 at X 80, before the limits apply.
  INT32 Width = Clamp(m_pressWidth + X - m_pressX, m_minWidth, m_maxWidth);
  INT32 Height = Clamp(m_pressHeight + Y - m_pressY, m_minHeight, m_maxHeight);
  if (MovesX(m_axisMode)) {
    m_target->SetWidth(Width);
  }
  if (MovesY(m_axisMode)) {
    m_target->SetHeight(Height);
  }
}
