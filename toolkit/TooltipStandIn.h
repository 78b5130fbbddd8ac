// A stand-in for the tooltip until the text label exists: a hidden 100 x 100
// white bubble view in the tooltip's place of the root tree.
#pragma once

#include "toolkit/Component.h"

class CTooltipStandIn : public CComponent {
 public:
  static constexpr INT32 kSize = 100;
  static constexpr UINT32 kBubbleColor = 0xFFFFFFFF;

  // The component with its view under Parent; null (and no view) when
  // memory is short.
  static CTooltipStandIn *Create(CView *Parent);

 private:
  CTooltipStandIn() = default;
};
