/*
 * Works out how far a child is from the wanted edge of the content view and moves the holder by
 * that distance, so the child must move along with the holder. One entry point slides the holder
 * through the container's animation, the other sets its position directly.
 */
#include "toolkit/controls/ChildAlignment.h"

#include "toolkit/View.h"

namespace {
// How far the holder moves along the axis to put the child at the edge.
INT32 AlignmentShift(CView *Child, CView *Content, INT32 Margin, BOOLEAN Vertical, INT32 Kind) {
  // Child and content may have different parents, so both are measured in absolute coordinates;
  // the resulting difference can be added to the holder's own relative position.
  INT32 ChildStart = Vertical ? Child->GetAbsoluteY() : Child->GetAbsoluteX();
  INT32 ChildLength = Vertical ? Child->GetHeight() : Child->GetWidth();
  INT32 ContentStart = Vertical ? Content->GetAbsoluteY() : Content->GetAbsoluteX();
  INT32 ContentLength = Vertical ? Content->GetHeight() : Content->GetWidth();
  if (Kind == ALIGN_KIND_BOTTOM) {
    // With content at 100, length 200, margin 4 and a child from 290 to 320, this is 296 - 320 =
    // -24: the holder moves up by 24.
    return (ContentStart + ContentLength - Margin) - (ChildStart + ChildLength);
  }
  if (Kind == ALIGN_KIND_TOP) {
    return (ContentStart + Margin) - ChildStart;
  }
  return 0;
}
}  // namespace

VOID LayoutChildByAlignment(CControl *Container, CView *Holder, CView *Child, CView *Content, INT32 Margin,
                            INT32 Axis, INT32 Kind) {
  if (Container == NULL || Holder == NULL || Child == NULL || Content == NULL) {
    return;
  }
  BOOLEAN Vertical = Axis == ALIGN_AXIS_VERTICAL;
  INT32 Shift = AlignmentShift(Child, Content, Margin, Vertical, Kind);
  INT32 X = Holder->GetX() + (Vertical ? 0 : Shift);
  INT32 Y = Holder->GetY() + (Vertical ? Shift : 0);
  Container->AnimateView(Holder, X, Y);
}

VOID LayoutChildByAlignmentNoWrap(CControl *Container, CView *Holder, CView *Child, CView *Content, INT32 Margin,
                                  INT32 Axis, INT32 Kind) {
  if (Holder == NULL || Child == NULL || Content == NULL || (Kind != ALIGN_KIND_TOP && Kind != ALIGN_KIND_BOTTOM)) {
    return;
  }
  // Container and Axis are not read here.
  Holder->SetY(Holder->GetY() + AlignmentShift(Child, Content, Margin, TRUE, Kind));
}
