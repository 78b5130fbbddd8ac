// A page container whose view slides between positions and whose children
// form a ring: moving past the last child comes back to the first.
#pragma once

#include "toolkit/controls/PageContainer.h"

class CSlidePageContainer : public CPageContainer {
 public:
  static constexpr UINT32 kSlideMilliseconds = 400;

  static CSlidePageContainer *Create(CView *Parent);

  // Slides the view from (FromX, FromY) to (ToX, ToY), ending at (FinalX, FinalY).
  VOID Slide(INT32 FromX, INT32 FromY, INT32 ToX, INT32 ToY, INT32 FinalX, INT32 FinalY);
  BOOLEAN IsSliding() const { return m_sliding; }
  CAnimation &SlideAnimation() { return m_slide; }

  VOID HandleEvent(UINT32 Code) override;

 protected:
  CSlidePageContainer();
  ~CSlidePageContainer() override;
  VOID AnimationStep(UINT32 Id, double Eased) override;
  VOID AnimationFinished(UINT32 Id) override;

 private:
  VOID MoveAround(BOOLEAN Forward);

  CAnimation m_slide;
  INT32 m_startX = 0, m_startY = 0;
  INT32 m_endX = 0, m_endY = 0;
  INT32 m_finalX = 0, m_finalY = 0;
  BOOLEAN m_sliding = FALSE;
};
