// Items side by side on a strip that may be wider than the container: the
// focus moves left and right along it, wraps at the ends (or hands the key
// on), and the strip slides so that the focused item stays in view. The
// tab strip of the setup frame is one.
#pragma once

#include "toolkit/controls/Control.h"

class CScrollBar;
class CStackLayout;

constexpr UINT32 CONTROL_TYPE_HORIZONTAL_LIST = 2003;

constexpr UINT32 PROPERTY_STRIP_START_OFFSET = 346;
constexpr UINT32 PROPERTY_STRIP_SPACING = 347;
constexpr UINT32 PROPERTY_ACTIVATE_ON_FOCUS = 388;
constexpr UINT32 PROPERTY_NO_WRAP = 400;

class CHorizontalListContainer : public CControl {
 public:
  static const COMPONENT_CLASS kClass;
  static constexpr UINTN kLayoutRoom = 200;

  static CHorizontalListContainer *Create(CView *Parent);

  // The items' parent.
  CView *GetExtraView() const override { return m_strip; }
  CScrollBar *ScrollBar() const { return m_bar; }
  CStackLayout *Layout() const { return m_layout; }
  // Property 347 on this screen: the spacing and the scroll margin.
  INT32 Margin() const;

  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  BOOLEAN HandleAction(UINT32 Action) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CHorizontalListContainer() = default;
  BOOLEAN Construct(CView *Parent);

 private:
  BOOLEAN InStrip(CView *View) const;
  BOOLEAN Move(BOOLEAN Forward);
  // Slides the strip when Item is cut at the left (kind 1) or right (2).
  VOID ScrollIntoView(CView *Item, INT32 Kind);

  CScrollBar *m_bar = NULL;
  CView *m_strip = NULL;
  CStackLayout *m_layout = NULL;
  BOOLEAN m_activateOnFocus = FALSE;
  BOOLEAN m_noWrap = FALSE;
};
