// The base of every control: a component that makes its own view under a
// parent, a content view inside it that clips the control's children, the
// default rounded background and the default hand-over of presses and
// releases to the control's drag trackers.
//
// The background is a rounded rectangle inset by the shadow margin. The
// view's draw-shadow flag blurs the shape in the shadow colour outside it,
// its draw-fill flag strokes the shape's outline in the outline colour and
// its draw-border flag then fills the shape with the fill colour.
#pragma once

#include "toolkit/Component.h"
#include "toolkit/DragTracker.h"
#include "toolkit/KineticScroller.h"

// What the presses of a control drive.
constexpr INT32 DRAG_MODE_NONE = 0;
constexpr INT32 DRAG_MODE_MOVE = 1;
constexpr INT32 DRAG_MODE_RESIZE = 2;
constexpr INT32 DRAG_MODE_SCROLL = 3;

// The moving tracker's state as CopyDragState gives it.
struct DRAG_STATE {
  CView *Target;
  INTN ListenerSlot;
  BOOLEAN Dragging;
};

class CControlObject : public CComponent {
 public:
  static constexpr INT32 kDefaultMargin = 30;
  static constexpr UINT32 kDefaultFillColor = 0x80FFFFFF;
  static constexpr UINT32 kDefaultOutlineColor = 0xFF404040;
  static constexpr UINT32 kDefaultShadowColor = 0xFF000000;
  static constexpr INT32 kDefaultCornerRadius = 5;
  static constexpr INT32 kDefaultShadowMargin = 10;
  // The shadow's blur reaches this much less than the shadow margin.
  static constexpr INT32 kShadowBlurInset = 2;

  // A control with its views under Parent; null (and nothing left in the
  // tree) when memory is short. The caller drops one reference.
  static CControlObject *Create(CView *Parent);

  CView *ContentView() const { return m_contentView; }

  INT32 HorizontalMargin() const { return m_horizontalMargin; }
  INT32 VerticalMargin() const { return m_verticalMargin; }
  // Moves the content view to (margin, margin) and sizes it to match.
  VOID SetMargins(INT32 Horizontal, INT32 Vertical);
  UINT32 FillColor() const { return m_fillColor; }
  UINT32 OutlineColor() const { return m_outlineColor; }
  UINT32 ShadowColor() const { return m_shadowColor; }
  VOID SetFillColor(UINT32 Argb) { m_fillColor = Argb; }
  VOID SetOutlineColor(UINT32 Argb) { m_outlineColor = Argb; }
  VOID SetShadowColor(UINT32 Argb) { m_shadowColor = Argb; }
  INT32 CornerRadius() const { return m_cornerRadius; }
  VOID SetCornerRadius(INT32 Radius) { m_cornerRadius = Radius; }
  INT32 ShadowMargin() const { return m_shadowMargin; }
  VOID SetShadowMargin(INT32 Margin) { m_shadowMargin = Margin; }

  INT32 DragMode() const { return m_dragMode; }
  VOID SetDragMode(INT32 Mode) { m_dragMode = Mode; }
  CDragTracker &Mover() { return m_mover; }
  CSimpleDragTracker &Resizer() { return m_resizer; }
  CKineticScroller &Scroller() { return m_scroller; }
  DRAG_STATE CopyDragState() const;

  // Refreshes the copy of the view's link-end mark and returns it.
  virtual BOOLEAN QueryViewFlag();
  BOOLEAN LinkEndMark() const { return m_linkEndMark; }

  VOID Draw(CSurface *Surface) override;
  BOOLEAN DrawsContent() const override { return TRUE; }
  VOID OnPointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CControlObject() = default;
  ~CControlObject() override;
  // Makes the own view and the content view; FALSE (and no view) when
  // memory is short.
  BOOLEAN Construct(CView *Parent);

 private:
  CView *m_contentView = NULL;
  INT32 m_horizontalMargin = kDefaultMargin;
  INT32 m_verticalMargin = kDefaultMargin;
  UINT32 m_fillColor = kDefaultFillColor;
  UINT32 m_outlineColor = kDefaultOutlineColor;
  UINT32 m_shadowColor = kDefaultShadowColor;
  INT32 m_cornerRadius = kDefaultCornerRadius;
  INT32 m_shadowMargin = kDefaultShadowMargin;
  INT32 m_dragMode = DRAG_MODE_NONE;
  CDragTracker m_mover{DRAG_AXIS_BOTH};
  CSimpleDragTracker m_resizer{DRAG_AXIS_BOTH};
  CKineticScroller m_scroller{DRAG_AXIS_Y};
  BOOLEAN m_linkEndMark = FALSE;
};
