// A drag tracker with a fling: after the release the target glides on in
// the direction of the throw and slows to rest.
//
//   CKineticScroller Scroller(DRAG_AXIS_Y);
//   Scroller.SetTarget(Inner);
//   Scroller.SetBounds(0, 0, Window - Content, 0);   // min x, max x, min y, max y
//   Scroller.Start();    // press: a glide stops under the pointer
//   Scroller.Fling();    // release
#pragma once

#include "toolkit/Animation.h"
#include "toolkit/DragTracker.h"

class CKineticScroller : public CAnimationListener {
 public:
  // Pixels per second squared.
  static constexpr float kDeceleration = 1400.0f;
  static constexpr double kMinimumGlideSeconds = 0.5;

  explicit CKineticScroller(INT32 AxisMode);
  CKineticScroller(const CKineticScroller &) = delete;
  CKineticScroller &operator=(const CKineticScroller &) = delete;

  VOID Start();
  // Stops the drag; a throw of more than 10 px glides for T = the larger
  // |v| / deceleration, at least 0.5 s, to v^2 / (2 deceleration) away.
  VOID Fling();

  // Both the scroller and its tracker.
  VOID SetTarget(CView *Target);
  VOID SetBounds(INT32 MinX, INT32 MaxX, INT32 MinY, INT32 MaxY);
  // Both the scroller and its tracker.
  VOID SetAxisMode(INT32 AxisMode) {
    m_axisMode = AxisMode;
    m_tracker.SetAxisMode(AxisMode);
  }

  CDragTracker &Tracker() { return m_tracker; }
  CAnimation &FlingAnimation() { return m_fling; }
  INT32 EndX() const { return m_endX; }
  INT32 EndY() const { return m_endY; }

 protected:
  VOID AnimationStep(UINT32 Id, double Eased) override;

 private:
  CDragTracker m_tracker;
  CAnimation m_fling;
  CView *m_target = NULL;
  INT32 m_axisMode;
  float m_deceleration = kDeceleration;
  DRAG_BOUND m_minX = {};
  DRAG_BOUND m_maxX = {};
  DRAG_BOUND m_minY = {};
  DRAG_BOUND m_maxY = {};
  INT32 m_startX = 0;
  INT32 m_startY = 0;
  INT32 m_endX = 0;
  INT32 m_endY = 0;
  EASING_FUNCTION m_flingEasing = EaseOutQuad;
};
