// The scroll bar of a list: a view that clips the scrolled view inside it,
// moves it by drag and fling through a kinetic scroller, and draws a thin
// white thumb at its right edge.
#pragma once

#include "toolkit/Component.h"
#include "toolkit/KineticScroller.h"

constexpr UINT32 SCROLL_BAR_VERTICAL = 1;
constexpr UINT32 SCROLL_BAR_HORIZONTAL = 2;

class CScrollBarListener;
class CStackLayout;

class CScrollBar : public CComponent {
 public:
  static constexpr INT32 kThumbRight = 7;
  static constexpr INT32 kThumbLeft = 10;
  static constexpr INT32 kMinimumThumb = 10;
  static constexpr UINT32 kThumbColor = 0xFFFFFFFF;

  static CScrollBar *Create(CView *Parent, UINT32 Orientation);

  // The kinetic scroller moves View within the bar from now on.
  VOID Attach(CView *View);
  CView *ScrolledView() const { return m_scrolled; }
  CKineticScroller &Scroller() { return m_scroller; }
  BOOLEAN ThumbPressed() const { return m_thumbPressed; }
  // The thumb's top and length in the bar; FALSE when there is none.
  BOOLEAN ThumbGeometry(INT32 *Top, INT32 *Length) const;
  // The scroller's ranges from the bar's and the view's sizes.
  VOID UpdateRanges();

  VOID Draw(CSurface *Surface) override;
  BOOLEAN DrawsContent() const override { return TRUE; }
  VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnWidthChanged() override { UpdateRanges(); }
  VOID OnHeightChanged() override { UpdateRanges(); }

 protected:
  CScrollBar() : m_scroller(DRAG_AXIS_Y) {}
  ~CScrollBar() override;

 private:
  UINT32 m_orientation = SCROLL_BAR_VERTICAL;
  CView *m_scrolled = NULL;
  CKineticScroller m_scroller;
  BOOLEAN m_thumbPressed = FALSE;
  CScrollBarListener *m_repaint = NULL;
  CScrollBarListener *m_resize = NULL;
};

// A bar under Parent holding one view that a stacking layout arranges
// along the bar, as the lists build it. FALSE, with all three NULL, when a
// part cannot be made; the bar's view then goes with Parent.
BOOLEAN CreateScrolledStack(CView *Parent, UINT32 Orientation, CScrollBar **Bar, CView **Holder,
                            CStackLayout **Layout);
