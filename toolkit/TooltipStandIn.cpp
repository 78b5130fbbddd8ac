/*
 * Makes a component together with its hidden bubble view and installs the component as that view's
 * controller.
 */
#include "toolkit/TooltipStandIn.h"

#include "toolkit/View.h"

CTooltipStandIn *CTooltipStandIn::Create(CView *Parent) {
  CTooltipStandIn *Tooltip = new CTooltipStandIn();
  if (Tooltip == NULL) {
    return NULL;
  }
  CView *Bubble = CView::Create(Parent);
  if (Bubble == NULL) {
    delete Tooltip;
    return NULL;
  }
  Bubble->SetVisible(FALSE);
  Bubble->SetWidth(kSize);
  Bubble->SetHeight(kSize);
  Bubble->SetBackgroundColor(kBubbleColor);
  // Installed last, so the size setters above find no controller to call.
  Bubble->SetController(Tooltip);
  return Tooltip;
}
