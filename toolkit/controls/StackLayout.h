// Stacks the visible children of a view one after another, vertically or
// horizontally, from a start offset with a spacing between them. The items
// remember the insertion order, which RelinkChildren restores in the view.
#pragma once

#include "toolkit/Layout.h"

class CStackLayout : public CLayout {
 public:
  static constexpr UINTN kItemGrowth = 200;

  // Null when memory is short; one reference.
  static CStackLayout *Create(BOOLEAN Vertical, INT32 StartOffset, INT32 Spacing);

  VOID SetStartOffset(INT32 Offset) { m_startOffset = Offset; }
  VOID SetSpacing(INT32 Spacing) { m_spacing = Spacing; }
  INT32 StartOffset() const { return m_startOffset; }
  INT32 Spacing() const { return m_spacing; }
  UINTN ItemCount() const { return m_count; }
  CView *Item(UINTN Index) const { return Index < m_count ? m_items[Index] : NULL; }

  VOID Arrange(CView *View) override;
  // The view's newest child joins the items.
  VOID ChildAdded(CView *View) override;
  // The child leaves the items, so nothing links it back.
  VOID ChildRemoved(CView *View, CView *Child) override;
  VOID AddChild(CView *View, CView *Child) override;
  VOID RelinkChildren(CView *View) override;

 protected:
  CStackLayout() = default;
  ~CStackLayout() override;

 private:
  BOOLEAN m_vertical = TRUE;
  INT32 m_startOffset = 0;
  INT32 m_spacing = 0;
  CView **m_items = NULL;
  UINTN m_count = 0;
  UINTN m_capacity = 0;
};
