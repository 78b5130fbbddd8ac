// The frame of a setup form screen: a page container that hands Left and
// Right to the tab strip among its children wherever the focus is, passes
// Tab up, swallows the rest, and tells its callback (event 30) which row
// of a plain page holds the focus.
#pragma once

#include "toolkit/controls/PageContainer.h"

constexpr UINT32 CONTROL_TYPE_SETUP_FRAME = 2011;
// A row of a plain page gained the focus; the argument is its context.
constexpr UINT32 EVENT_FRAME_ROW_FOCUSED = 30;

class CKovaSetupPageContainer : public CPageContainer {
 public:
  static const COMPONENT_CLASS kClass;

  static CKovaSetupPageContainer *Create(CView *Parent);

  // The first child whose controller is a horizontal list, or null.
  CView *TabStrip() const;

  // Actions go on to the ancestors.
  BOOLEAN HandleAction(UINT32 Action) override { return FALSE; }
  VOID HandleEvent(UINT32 Code) override;

 protected:
  CKovaSetupPageContainer() = default;
  BOOLEAN Construct(CView *Parent);

 private:
  // While the strip has a Left or Right of ours; one it posts back is
  // dropped, or a strip that does not wrap would bounce it for ever.
  BOOLEAN m_handingToStrip = FALSE;
};
