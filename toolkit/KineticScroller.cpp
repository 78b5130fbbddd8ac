/*
 * Moves a view along with a drag, then lets it glide to rest. Start hands control to the tracker;
 * Fling stops it, turns its velocity into an end point and a duration, and starts an animation
 * whose steps come back through AnimationStep. The bounds are applied to each step, not to the end
 * point.
 */
#include "toolkit/KineticScroller.h"

#include "toolkit/View.h"

namespace {

// Max is applied last, so it wins when the bounds cross: with Min 50 and Max 0 the result is 0.
INT32 Clamp(INT32 Value, const DRAG_BOUND &Min, const DRAG_BOUND &Max) {
  if (Min.Set && Value < Min.Value) {
    Value = Min.Value;
  }
  if (Max.Set && Value > Max.Value) {
    Value = Max.Value;
  }
  return Value;
}

double Magnitude(double Value) { return Value < 0 ? -Value : Value; }

// Where a throw at Velocity comes to rest after Seconds of deceleration.
INT32 GlideEnd(INT32 Start, INT32 Velocity, double Seconds, double Deceleration) {
  // The deceleration takes the sign of the velocity so that it always opposes the throw: from 0 at
  // -1400 for 1 s with 1400 the end is -1400 + 700 = -700.
  double Signed = Velocity < 0 ? -Deceleration : Deceleration;
  return (INT32)((double)Start + (double)Velocity * Seconds - 0.5 * Signed * Seconds * Seconds);
}

}  // namespace

CKineticScroller::CKineticScroller(INT32 AxisMode) : m_tracker(AxisMode), m_axisMode(AxisMode) {
  m_fling.SetEasing(EaseLinear);
  m_fling.SetListener(this, 0);
}

VOID CKineticScroller::SetTarget(CView *Target) {
  m_target = Target;
  m_tracker.SetTarget(Target);
}

VOID CKineticScroller::SetBounds(INT32 MinX, INT32 MaxX, INT32 MinY, INT32 MaxY) {
  m_minX = {TRUE, MinX};
  m_maxX = {TRUE, MaxX};
  m_minY = {TRUE, MinY};
  m_maxY = {TRUE, MaxY};
  // The tracker takes both minimums first, unlike this method's own order.
  m_tracker.SetBounds(MinX, MinY, MaxX, MaxY);
}

VOID CKineticScroller::Start() {
  m_fling.Stop();
  m_tracker.Start();
}

VOID CKineticScroller::Fling() {
  m_tracker.Stop();
  // The cast drops fractions, so less than 1 px per second counts as no throw.
  INT32 VelocityX = (INT32)m_tracker.VelocityX();
  INT32 VelocityY = (INT32)m_tracker.VelocityY();
  if ((m_axisMode == DRAG_AXIS_X && VelocityX == 0) || (m_axisMode == DRAG_AXIS_Y && VelocityY == 0) ||
      (m_axisMode == DRAG_AXIS_BOTH && VelocityX == 0 && VelocityY == 0) || m_target == NULL) {
    return;
  }
  double SecondsX = Magnitude((double)VelocityX) / (double)m_deceleration;
  double SecondsY = Magnitude((double)VelocityY) / (double)m_deceleration;
  double Seconds = SecondsX > SecondsY ? SecondsX : SecondsY;
  // Only the duration is stretched, not the distance: a velocity of 140 stops after 0.1 s, 7 px
  // away, but the glide there takes 0.5 s.
  if (Seconds < kMinimumGlideSeconds) {
    Seconds = kMinimumGlideSeconds;
  }
  m_startX = m_target->GetX();
  m_startY = m_target->GetY();
  // Each axis decelerates to rest in its own time; the glide lasts the longer.
  m_endX = GlideEnd(m_startX, VelocityX, SecondsX, m_deceleration);
  m_endY = GlideEnd(m_startY, VelocityY, SecondsY, m_deceleration);
  m_fling.Stop();
  m_fling.SetDuration((UINT32)(Seconds * 1000.0));
  m_fling.SetEasing(m_flingEasing);
  m_fling.Start();
}

VOID CKineticScroller::AnimationStep(UINT32 Id, double Eased) {
  if (m_target == NULL) {
    return;
  }
  // An end outside the bounds holds the target at the edge while the animation runs on: start 0,
  // end 700 and maximum 300 give 350 at half way, clamped to 300.
  INT32 X = Clamp((INT32)((double)m_startX + (double)(m_endX - m_startX) * Eased), m_minX, m_maxX);
  INT32 Y = Clamp((INT32)((double)m_startY + (double)(m_endY - m_startY) * Eased), m_minY, m_maxY);
  if (m_axisMode == DRAG_AXIS_X || m_axisMode == DRAG_AXIS_BOTH) {
    m_target->SetX(X);
  }
  if (m_axisMode == DRAG_AXIS_Y || m_axisMode == DRAG_AXIS_BOTH) {
    m_target->SetY(Y);
  }
}
