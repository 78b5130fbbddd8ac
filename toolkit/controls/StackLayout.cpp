/*
 * Sets the positions of a view's children along one axis and keeps its own array of them in the
 * order they were added. Arrange walks the view's sibling links, not the array; RelinkChildren
 * writes the array's order back into those links. ChildAdded, ChildRemoved and RelinkChildren end
 * with Arrange, while AddChild only appends.
 */
#include "toolkit/controls/StackLayout.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/View.h"
#include "toolkit/controls/LayoutItems.h"

CStackLayout *CStackLayout::Create(BOOLEAN Vertical, INT32 StartOffset, INT32 Spacing) {
  CStackLayout *Layout = new CStackLayout();
  if (Layout == NULL) {
    return NULL;
  }
  // Room for a null after the last item.
  Layout->m_items = static_cast<CView **>(AllocateZeroPool((kItemGrowth + 1) * sizeof(CView *)));
  if (Layout->m_items == NULL) {
    Layout->Release();
    return NULL;
  }
  Layout->m_capacity = kItemGrowth;
  Layout->m_vertical = Vertical;
  Layout->m_startOffset = StartOffset;
  Layout->m_spacing = Spacing;
  return Layout;
}

CStackLayout::~CStackLayout() {
  if (m_items != NULL) {
    FreePool(m_items);
  }
}

VOID CStackLayout::Arrange(CView *View) {
  INT32 Position = m_startOffset;
  for (CView *Child = View->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    // A skipped child takes neither room nor spacing: offset 10, spacing 5 and heights 20, hidden,
    // 30 give positions 10 and 35.
    if (!Child->IsVisible() || Child->IsIgnoredByLayout()) {
      continue;
    }
    if (m_vertical) {
      Child->SetY(Position);
      Position += Child->GetHeight() + m_spacing;
    } else {
      Child->SetX(Position);
      Position += Child->GetWidth() + m_spacing;
    }
  }
}

VOID CStackLayout::ChildAdded(CView *View) {
  AddChild(View, View->GetLastChild());
  Arrange(View);
}

VOID CStackLayout::ChildRemoved(CView *View, CView *Child) {
  for (UINTN Index = 0; Index < m_count; Index++) {
    if (m_items[Index] == Child) {
      // The length takes in the null after the last item: removing index 1 of 4 moves three
      // pointers, two items and the null.
      CopyMem(&m_items[Index], &m_items[Index + 1], (m_count - Index) * sizeof(CView *));
      m_count--;
      break;
    }
  }
  Arrange(View);
}

VOID CStackLayout::AddChild(CView *View, CView *Child) {
  AppendLayoutItem(&m_items, &m_count, &m_capacity, kItemGrowth, Child);
}

VOID CStackLayout::RelinkChildren(CView *View) {
  if (m_count == 0) {
    Arrange(View);
    return;
  }
  View->SetFirstChild(m_items[0]);
  for (UINTN Index = 0; Index < m_count; Index++) {
    m_items[Index]->SetPreviousSibling(Index > 0 ? m_items[Index - 1] : NULL);
    // For the last item this reads the null kept after it, which ends the sibling chain.
    m_items[Index]->SetNextSibling(m_items[Index + 1]);
  }
  View->SetLastChild(m_items[m_count - 1]);
  Arrange(View);
}
