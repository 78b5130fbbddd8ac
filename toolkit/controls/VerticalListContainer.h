// The scrolling list: items stacked in a holder view that moves inside the
// content view. The keys move the focus from item to item and slide the
// holder so the focused item stays a margin inside the edge; page up and
// down scroll by the visible height; the pointer drags and flings it.
//
//   CVerticalListContainer *List = CVerticalListContainer::Create(Page);
//   List->DropReference();
//   List->ApplyProperties(Style);                  // 347: spacing and margin
//   CIconButton::Create(List->GetExtraView());     // the items
#pragma once

#include "toolkit/controls/Control.h"

class CScrollBar;
class CStackLayout;

// Actions the list handles besides those of the base.
constexpr UINT32 ACTION_END_NOTIFY = 25;

constexpr UINT32 PROPERTY_LIST_START_OFFSET = 346;
constexpr UINT32 PROPERTY_LIST_SPACING = 347;

class CVerticalListContainer : public CControl {
 public:
  static const COMPONENT_CLASS kClass;

  static CVerticalListContainer *Create(CView *Parent);

  // The parent of the items.
  CView *GetExtraView() const override { return m_holder; }
  CScrollBar *ScrollBar() const { return m_bar; }
  CStackLayout *Layout() const { return m_layout; }
  // The margin kept between a focused item and the edge.
  INT32 Margin() const;

  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  BOOLEAN HandleAction(UINT32 Action) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CVerticalListContainer() = default;
  BOOLEAN Construct(CView *Parent);

 private:
  BOOLEAN InHolder(CView *View) const;
  VOID MoveFocus(BOOLEAN Forward);
  VOID Page(BOOLEAN Down);
  VOID FocusFirstInside();
  VOID JumpToEnd(BOOLEAN Last, BOOLEAN NotifyOnly);
  VOID KeepFocusedVisible();

  CScrollBar *m_bar = NULL;
  CView *m_holder = NULL;
  CStackLayout *m_layout = NULL;
};
