// An expandable node of a tree inside a vertical list: a 23-px title row
// with an arrow at the left and an optional icon at the right, and below
// it the node's children, indented. The keys walk the visible nodes of the
// whole tree in display order.
#pragma once

#include "toolkit/Layout.h"
#include "toolkit/controls/Control.h"

// Only pointers to these two types appear below, so the names are enough here. Code that calls
// into the label returned by Title() has to include that class's own header.
class CTextLabel;
class CTreeNodeListener;

constexpr UINT32 PROPERTY_TITLE_ALIGNMENT = 312;
constexpr UINT32 PROPERTY_TITLE_VERTICAL_ALIGNMENT = 328;
constexpr UINT32 PROPERTY_TITLE_AUTO_SIZE = 332;
constexpr UINT32 PROPERTY_TITLE_X = 333;
constexpr UINT32 PROPERTY_EXPANDABLE = 348;
constexpr UINT32 PROPERTY_EXPANDED_ARROW = 599;
constexpr UINT32 PROPERTY_COLLAPSED_ARROW = 600;
constexpr UINT32 PROPERTY_NODE_IMAGE = 601;
constexpr UINT32 PROPERTY_NODE_ICON = 602;
constexpr UINT32 PROPERTY_NODE_HOVER_ICON = 603;

constexpr UINT32 EVENT_COLLAPSE_TREE = 36878;
constexpr UINT32 EVENT_EXPAND_TREE = 36879;

// Places the children of a node's children view below each other, at
// x = indent + 20, and measures their extent.
class CTreeLayout : public CLayout {
 public:
  static constexpr INT32 kChildOffset = 20;
  static constexpr UINTN kItemGrowth = 200;

  static CTreeLayout *Create();

  VOID SetIndent(INT32 Indent) { m_indent = Indent; }
  VOID SetTopMargin(INT32 Margin) { m_topMargin = Margin; }
  VOID SetThirdMargin(INT32 Margin) { m_thirdMargin = Margin; }
  VOID SetSpacing(INT32 Spacing) { m_spacing = Spacing; }
  // -1 until an extent is stored, which keeps "not measured yet" apart from an extent of 0.
  INT32 Extent() const { return m_extent; }
  UINTN ItemCount() const { return m_count; }
  // Any index is accepted: one at or past m_count gives NULL, and so does a negative INT32 cast to
  // UINTN, which turns into a huge number.
  CView *Item(UINTN Index) const { return Index < m_count ? m_items[Index] : NULL; }
  INT32 ChildCount() const { return m_childCount; }
  // The test for more than 0 comes before the subtraction, so an empty layout never asks for index
  // -1. With 3 children the slot read is 2, and Item() still checks it against m_count.
  CView *LastChild() const { return m_childCount > 0 ? Item((UINTN)m_childCount - 1) : NULL; }
  INT32 FocusedIndex() const { return m_focusedIndex; }
  // Stored without a range check. The index starts at 0 even with no items, so a user of it must
  // expect NULL from Item().
  VOID SetFocusedIndex(INT32 Index) { m_focusedIndex = Index; }
  INT32 IndexOf(const CView *View) const;

  VOID Arrange(CView *View) override;
  VOID ChildAdded(CView *View) override;
  // The child leaves the items too, so the last child and a relink stay right.
  VOID ChildRemoved(CView *View, CView *Child) override;
  VOID AddChild(CView *View, CView *Child) override;
  VOID RelinkChildren(CView *View) override;

 protected:
  // Constructor and destructor are both protected: outside code gets a layout from Create() and
  // cannot delete it directly.
  CTreeLayout() = default;
  ~CTreeLayout() override;

 private:
  INT32 m_indent = 0;
  INT32 m_topMargin = 0;
  INT32 m_thirdMargin = 0;
  INT32 m_spacing = 0;
  INT32 m_extent = -1;
  CView **m_items = NULL;
  UINTN m_count = 0;
  UINTN m_capacity = 0;
  INT32 m_childCount = 0;
  INT32 m_focusedIndex = 0;
};

// A tree is built by nesting. The view from GetExtraView() serves as the parent for the next level
// of nodes, while the title, the arrow and the expanded state belong to the node itself.
class CTreeNodeContainer : public CControl {
 public:
  static const COMPONENT_CLASS kClass;
  static constexpr INT32 kRowHeight = 23;
  static constexpr INT32 kArrowZone = 20;
  // The same 23 as kRowHeight but a constant of its own, so a change to the row height does not
  // carry over to this zone.
  static constexpr INT32 kActivateZone = 23;
  static constexpr INT32 kIconRight = 5;
  static constexpr INT32 kTitleFontSize = 20;
  static constexpr UINT32 kTitleColor = 0xFFFFFFFF;
  static constexpr UINT32 kFocusBand = 0x55FFFFFF;
  static constexpr UINT32 kHoverBand = 0x33FFFFFF;

  static CTreeNodeContainer *Create(CView *Parent);

  // NULL until the children view exists, so it can be used as a parent only on a node that was
  // constructed successfully.
  CView *GetExtraView() const override { return m_children; }
  CTextLabel *Title() const { return m_title; }
  CTreeLayout *Layout() const { return m_layout; }
  BOOLEAN IsExpandable() const { return m_expandable; }
  BOOLEAN IsExpanded() const { return m_expanded; }
  BOOLEAN IsExcluded() const { return m_excluded; }
  BOOLEAN IsOverIcon() const { return m_overIcon; }

  VOID Expand();
  VOID Collapse();
  CControl *FindEnclosingList() const;
  CTreeNodeContainer *FindParentNode() const;
  VOID FireActivate();
  // The neighbours in display order; null when there is none.
  CView *NextVisibleNode();
  CView *PreviousVisibleNode();

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID SetValue(VOID *Data, UINTN Size) override;
  VOID SetState(UINT32 State) override;
  VOID Draw(CSurface *Surface) override;
  VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  // The empty body replaces the base handling: other buttons do nothing on a node.
  VOID OnOtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override {}
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  BOOLEAN HandleAction(UINT32 Action) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnFocusGained() override;
  VOID OnFocusLost() override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CTreeNodeContainer() = default;
  ~CTreeNodeContainer() override;
  BOOLEAN Construct(CView *Parent);

 private:
  // The listener can reach the private members, so a change to ShowChildren() or to the remembered
  // extent has to be checked against it as well.
  friend class CTreeNodeListener;
  VOID ShowChildren(BOOLEAN Show);
  VOID PageFocus(BOOLEAN Down);
  static CTreeNodeContainer *NodeOf(CView *View);

  CView *m_children = NULL;
  CTextLabel *m_title = NULL;
  CTreeLayout *m_layout = NULL;
  CHAR16 *m_titleText = NULL;
  // A new node starts as a plain leaf: not expandable, not expanded and not excluded.
  BOOLEAN m_expandable = FALSE;
  BOOLEAN m_expanded = FALSE;
  BOOLEAN m_excluded = FALSE;
  BOOLEAN m_overIcon = FALSE;
  UINT16 m_expandedArrow = 0;
  UINT16 m_collapsedArrow = 0;
  UINT16 m_image = 0;
  UINT16 m_icon = 0;
  UINT16 m_hoverIcon = 0;
  // Starts at -1 like the layout's own extent, so that 0 stays usable as a real extent.
  INT32 m_rememberedExtent = -1;
  CTreeNodeListener *m_heightListener = NULL;
  BOOLEAN m_hasPackage = FALSE;
  BOOLEAN m_dying = FALSE;
};
