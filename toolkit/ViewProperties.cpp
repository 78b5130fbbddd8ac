/*
 * Reads and writes view properties by numeric id through one constant table, whose rows pair the
 * public description with a pointer to the CView field. The plain load and store switch on the
 * field's type and do nothing more. CView's setter adds the effects: it reads the row's bits,
 * marks the old area, stores, then runs what must see the new value. Position, size and the image
 * file go to the view's own methods and skip the table's store. An id past the end is ignored on
 * writes and reads as zero.
 */
#include "toolkit/ViewProperties.h"

#include "toolkit/Layout.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"

namespace {

// Where a property lives in the view.
struct PROPERTY_FIELD {
  ViewPropertyType Type;
  union {
    UINT8 CView::*Byte;
    INT32 CView::*Int;
    UINT32 CView::*Uint;
    float CView::*Real;
    CView *CView::*View;
  };
  constexpr PROPERTY_FIELD() : Type(kPropertyPath), Byte(nullptr) {}
  // The field's C++ type picks the overload and so the tag, which therefore cannot disagree with
  // the pointer. A field of another type, such as a 16-bit one, matches no overload and fails to
  // compile.
  constexpr PROPERTY_FIELD(UINT8 CView::*Field) : Type(kPropertyByte), Byte(Field) {}
  constexpr PROPERTY_FIELD(INT32 CView::*Field) : Type(kPropertyInt), Int(Field) {}
  constexpr PROPERTY_FIELD(UINT32 CView::*Field) : Type(kPropertyUint), Uint(Field) {}
  constexpr PROPERTY_FIELD(float CView::*Field) : Type(kPropertyReal), Real(Field) {}
  constexpr PROPERTY_FIELD(CView *CView::*Field) : Type(kPropertyView), View(Field) {}
};

struct PROPERTY_ROW {
  VIEW_PROPERTY Property;
  PROPERTY_FIELD Field;
};

}  // namespace

// The table reaches into the view's fields.
struct ViewPropertyTable {
  static const PROPERTY_ROW Rows[kViewPropertyCount];
};

// The type is worked out from the field itself, so a field's type changed in CView carries over to
// its row.
#define PROPERTY(Id, Name, Field, Default, Effects) \
  { {Id, Name, PROPERTY_FIELD(&CView::Field).Type, Default, Effects}, PROPERTY_FIELD(&CView::Field) }
#define PATH_PROPERTY(Id, Name, Effects) \
  { {Id, Name, kPropertyPath, 0, Effects}, PROPERTY_FIELD() }

// Rows are found by position, not by their Id, so they must stand in enum order: kViewAlpha is 8
// and has to be the ninth row. A row left out shifts the later ones, and the compiler accepts the
// short list, filling the end with empty rows.
const PROPERTY_ROW ViewPropertyTable::Rows[kViewPropertyCount] = {
    PROPERTY(kViewId, "id", m_id, 0, kEffectStore),
    PROPERTY(kViewX, "x", m_x, 0, kEffectPosition),
    PROPERTY(kViewY, "y", m_y, 0, kEffectPosition),
    PROPERTY(kViewWidth, "width", m_width, 0, kEffectSize),
    PROPERTY(kViewHeight, "height", m_height, 0, kEffectSize),
    PROPERTY(kViewRotation, "rotation", m_rotation, 0, kEffectDirtyAround | kEffectAncestorCaches),
    PROPERTY(kViewPivotX, "pivot x", m_pivotX, 0, kEffectDirtyAround),
    PROPERTY(kViewPivotY, "pivot y", m_pivotY, 0, kEffectDirtyAround),
    PROPERTY(kViewAlpha, "alpha", m_alpha, 255, kEffectDirtyAfter),
    PROPERTY(kViewBackgroundColor, "background colour", m_backgroundColor, 0, kEffectContentAlways | kEffectRepaint),
    PROPERTY(kViewForegroundColor, "foreground colour", m_foregroundColor, 0, kEffectContentAlways | kEffectRepaint),
    PROPERTY(kViewSubtreeCacheOn, "subtree cache on", m_subtreeCacheOn, 0, kEffectSubtreeCache | kEffectDirtyAfter),
    PROPERTY(kViewFocusable, "focusable", m_focusable, 0, kEffectStore),
    PROPERTY(kViewForwardsKeys, "forwards keys", m_forwardsKeys, 0, kEffectStore),
    PROPERTY(kViewClipsChildren, "clips children", m_clipsChildren, 0, kEffectRepaint),
    PROPERTY(kViewSpareFlag, "spare flag", m_spareFlag, 0, kEffectStore),
    PROPERTY(kViewEnabled, "enabled", m_enabled, 0, kEffectStore),
    PROPERTY(kViewDrawShadow, "draw shadow", m_drawShadow, 0, kEffectContentWhenSet | kEffectRepaint),
    PROPERTY(kViewDrawFill, "draw fill", m_drawFill, 1, kEffectContentWhenSet | kEffectRepaint),
    PROPERTY(kViewDrawBorder, "draw border", m_drawBorder, 1, kEffectContentWhenSet | kEffectRepaint),
    PROPERTY(kViewHorizontalAlignment, "horizontal alignment", m_horizontalAlignment, VIEW_ALIGN_NONE,
             kEffectRealign | kEffectRepaint),
    PROPERTY(kViewVerticalAlignment, "vertical alignment", m_verticalAlignment, VIEW_ALIGN_NONE,
             kEffectRealign | kEffectRepaint),
    PROPERTY(kViewVisible, "visible", m_visible, 1, kEffectRepaint | kEffectVisibility),
    PROPERTY(kViewAnchorToParent, "anchor to parent", m_anchorToParent, 0, kEffectStore),
    PROPERTY(kViewChildAnchor, "child anchor", m_childAnchor, 0, kEffectStore),
    PROPERTY(kViewAnchor, "anchor", m_anchor, 0, kEffectRepaint | kEffectAnchor),
    PROPERTY(kViewShadow, "shadow", m_shadow, 0, kEffectDirtyAround | kEffectParentCaches),
    PROPERTY(kViewTextBlurStyle, "text blur style", m_textBlurStyle, 0, kEffectStore),
    PROPERTY(kViewShadowMargin, "shadow margin", m_shadowMargin, 0, kEffectDirtyAround | kEffectParentCaches),
    PROPERTY(kViewHorizontalMargin, "horizontal margin", m_horizontalMargin, 0, kEffectStore),
    PROPERTY(kViewVerticalMargin, "vertical margin", m_verticalMargin, 0, kEffectStore),
    PROPERTY(kViewSpareReal, "spare real", m_spareReal, 0, kEffectRepaint),
    PROPERTY(kViewAcceptsPointer, "accepts pointer", m_acceptsPointer, 0, kEffectStore),
    PROPERTY(kViewBlurBehind, "blur behind", m_blurBehind, 0, kEffectStore),
    PATH_PROPERTY(kViewBackgroundImageFile, "background image file", kEffectImageFile),
    PROPERTY(kViewShowBackgroundImage, "show background image", m_showBackgroundImage, 0,
             kEffectContentWhenSet | kEffectInvalidate),
    PROPERTY(kViewHasContent, "has content", m_hasContent, 0, kEffectStore),
    PROPERTY(kViewOpaque, "opaque", m_opaque, 0, kEffectStore),
    PROPERTY(kViewIgnoredByLayout, "ignored by layout", m_ignoredByLayout, 0, kEffectStore),
    PROPERTY(kViewSpareFlag2, "spare flag 2", m_spareFlag2, 0, kEffectStore),
    PROPERTY(kViewAutoSizePadding1, "auto-size padding 1", m_autoSizePadding1, 0, kEffectStore),
    PROPERTY(kViewAutoSizePadding2, "auto-size padding 2", m_autoSizePadding2, 0, kEffectStore),
    PROPERTY(kViewAutoSize, "auto-size", m_autoSize, 0, kEffectStore),
    PROPERTY(kViewAutoSizeWidth, "auto-size width", m_autoSizeWidth, 0, kEffectStore),
    PROPERTY(kViewAutoSizeHeight, "auto-size height", m_autoSizeHeight, 0, kEffectStore),
    PROPERTY(kViewKeepInsideClipAncestor, "keep inside clip ancestor", m_keepInsideClipAncestor, 0, kEffectStore),
    PROPERTY(kViewColorMatrixOn, "colour matrix on", m_colorMatrixOn, 0, kEffectStore),
    PROPERTY(kViewContentScale, "content scale", m_contentScale, 1.0, kEffectRepaint),
    PROPERTY(kViewKeepSurface, "keep surface", m_keepSurface, 0, kEffectStore),
    PROPERTY(kViewLinkEnd, "link end", m_linkEnd, 0, kEffectStore),
    PROPERTY(kViewLinkMarking, "link marking", m_linkMarking, 0, kEffectStore),
    PROPERTY(kViewLinkEndMark, "link-end mark", m_linkEndMark, 0, kEffectStore),
};

#undef PROPERTY
#undef PATH_PROPERTY

const VIEW_PROPERTY *GetViewProperty(UINT32 Id) {
  return Id < kViewPropertyCount ? &ViewPropertyTable::Rows[Id].Property : NULL;
}

// Narrows the number to the field's width: a byte keeps the low 8 bits, so 256 is stored as 0.
VOID ViewPropertyFields::Store(CView *View, UINT32 Id, VIEW_PROPERTY_VALUE Value) {
  if (Id >= kViewPropertyCount) {
    return;
  }
  const PROPERTY_FIELD &Field = ViewPropertyTable::Rows[Id].Field;
  switch (Field.Type) {
    case kPropertyByte:
      View->*Field.Byte = (UINT8)Value.Number;
      break;
    case kPropertyInt:
      View->*Field.Int = (INT32)Value.Number;
      break;
    case kPropertyUint:
      View->*Field.Uint = (UINT32)Value.Number;
      break;
    case kPropertyReal:
      View->*Field.Real = Value.Real;
      break;
    case kPropertyView:
      // A plain pointer copy: no reference is added, so the field does not keep the other view
      // alive.
      View->*Field.View = static_cast<CView *>(Value.Pointer);
      break;
    case kPropertyPath:
      break;
  }
}

// Widens by the field's own signedness: -5 in an INT32 field comes back as -5, while 0xFF000000 in
// a UINT32 field comes back as the positive 4278190080.
VIEW_PROPERTY_VALUE ViewPropertyFields::Load(const CView *View, UINT32 Id) {
  if (Id >= kViewPropertyCount) {
    return VIEW_PROPERTY_VALUE::OfNumber(0);
  }
  const PROPERTY_FIELD &Field = ViewPropertyTable::Rows[Id].Field;
  switch (Field.Type) {
    case kPropertyByte:
      return VIEW_PROPERTY_VALUE::OfNumber(View->*Field.Byte);
    case kPropertyInt:
      return VIEW_PROPERTY_VALUE::OfNumber(View->*Field.Int);
    case kPropertyUint:
      return VIEW_PROPERTY_VALUE::OfNumber(View->*Field.Uint);
    case kPropertyReal:
      return VIEW_PROPERTY_VALUE::OfReal(View->*Field.Real);
    case kPropertyView:
      return VIEW_PROPERTY_VALUE::OfPointer(View->*Field.View);
    case kPropertyPath:
      // The path is not kept.
      break;
  }
  return VIEW_PROPERTY_VALUE::OfPointer(NULL);
}

VIEW_PROPERTY_VALUE CView::GetProperty(UINT32 Id) const { return ViewPropertyFields::Load(this, Id); }

// The effects run in the order written here, not by bit value. There is no test for an unchanged
// value, so setting the same one again runs them again.
VOID CView::SetProperty(UINT32 Id, VIEW_PROPERTY_VALUE Value) {
  const VIEW_PROPERTY *Row = GetViewProperty(Id);
  if (Row == NULL) {
    return;
  }
  UINT32 Effects = Row->Effects;
  // The first argument picks the axis, true for y. This branch and the next two return at once, so
  // another effect bit on such a row would be ignored.
  if (Effects & kEffectPosition) {
    SetPosition(Id == kViewY, (INT32)Value.Number);
    return;
  }
  if (Effects & kEffectSize) {
    SetSize(Id == kViewHeight, (INT32)Value.Number);
    return;
  }
  if (Effects & kEffectImageFile) {
    SetBackgroundImageFile(static_cast<const CHAR16 *>(Value.Pointer));
    return;
  }
  CWindowManager *Manager = GetWindowManager();
  // A view that hides leaves its area to be recomposited.
  if ((Effects & kEffectVisibility) && m_visible && Value.Number == 0) {
    // m_visible still holds the old value, so this runs for 1 to 0 but not for 0 to 0; after the
    // store the two could not be told apart.
    AddToDirtyList();
  }
  if (Effects & kEffectDirtyAround) {
    // The first of two calls: when rotation goes from 0 to 90, this one runs while the view still
    // has 0 and the one after the store runs with 90.
    AddToDirtyList();
  }
  ViewPropertyFields::Store(this, Id, Value);
  // A real travels in Real with Number left at 0, so 0.5 tested through Number would count as
  // zero.
  BOOLEAN NonZero = Row->Type == kPropertyReal ? Value.Real != 0 : Value.Number != 0;
  if ((Effects & kEffectContentAlways) || ((Effects & kEffectContentWhenSet) && NonZero)) {
    // This step only raises the flag: turning draw fill off leaves it set, and Render still draws
    // the view when it changes.
    m_hasContent = TRUE;
  }
  if (Effects & kEffectSubtreeCache) {
    InvalidateSubtreeCache();
  }
  if (Effects & kEffectRealign) {
    Realign();
  }
  if (Effects & (kEffectDirtyAround | kEffectDirtyAfter)) {
    // Enough for alpha and rotation, which compositing applies to the finished surface, so the
    // surface need not be drawn again.
    AddToDirtyList();
  }
  if (Effects & kEffectAncestorCaches) {
    InvalidateAncestorCaches();
  }
  if ((Effects & kEffectParentCaches) && m_parent != NULL) {
    // Starting at the parent leaves this view's own subtree cache alone.
    m_parent->InvalidateAncestorCaches();
  }
  if ((Effects & kEffectRepaint) && Manager != NULL) {
    Manager->RequestRepaint(this);
  }
  if (Effects & kEffectInvalidate) {
    Invalidate();
  }
  if (Effects & kEffectVisibility) {
    // Showing and hiding both come here, after the store, so the layout and the parent find the
    // new m_visible.
    if (m_layout != NULL) {
      m_layout->Arrange(this);
    }
    if (m_parent != NULL) {
      m_parent->OnChildrenChanged();
    }
  }
  if (Effects & kEffectAnchor) {
    // The coordinates go back in unchanged so that the setters run with the anchor just stored.
    SetX(m_x);
    SetY(m_y);
  }
}
