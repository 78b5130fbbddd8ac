// The view's properties as data: one row per property with its field, its
// default and what a set changes, walked by CView::SetProperty (and by the
// constructor, which applies the defaults).
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"

// In the order of the view's property operations.
enum ViewProperty : UINT32 {
  kViewId,
  kViewX,
  kViewY,
  kViewWidth,
  kViewHeight,
  kViewRotation,
  kViewPivotX,
  kViewPivotY,
  kViewAlpha,
  kViewBackgroundColor,
  kViewForegroundColor,
  kViewSubtreeCacheOn,
  kViewFocusable,
  kViewForwardsKeys,
  kViewClipsChildren,
  kViewSpareFlag,
  kViewEnabled,
  kViewDrawShadow,
  kViewDrawFill,
  kViewDrawBorder,
  kViewHorizontalAlignment,
  kViewVerticalAlignment,
  kViewVisible,
  kViewAnchorToParent,
  kViewChildAnchor,
  kViewAnchor,
  kViewShadow,
  kViewTextBlurStyle,
  kViewShadowMargin,
  kViewHorizontalMargin,
  kViewVerticalMargin,
  kViewSpareReal,
  kViewAcceptsPointer,
  kViewBlurBehind,
  kViewBackgroundImageFile,
  kViewShowBackgroundImage,
  kViewHasContent,
  kViewOpaque,
  kViewIgnoredByLayout,
  kViewSpareFlag2,
  kViewAutoSizePadding1,
  kViewAutoSizePadding2,
  kViewAutoSize,
  kViewAutoSizeWidth,
  kViewAutoSizeHeight,
  kViewKeepInsideClipAncestor,
  kViewColorMatrixOn,
  kViewContentScale,
  kViewKeepSurface,
  kViewLinkEnd,
  kViewLinkMarking,
  kViewLinkEndMark,
  kViewPropertyCount
};

// A property's value: integers and flags in Number (signed ones sign
// extended), reals in Real, views and paths in Pointer.
struct VIEW_PROPERTY_VALUE {
  INT64 Number;
  float Real;
  VOID *Pointer;

  static VIEW_PROPERTY_VALUE OfNumber(INT64 N) { return {N, 0, NULL}; }
  static VIEW_PROPERTY_VALUE OfReal(float R) { return {0, R, NULL}; }
  static VIEW_PROPERTY_VALUE OfPointer(VOID *P) { return {0, 0, P}; }
};

// What a set does after (or around) storing the value.
enum ViewPropertyEffect : UINT32 {
  kEffectStore = 0,
  kEffectRepaint = 1u << 0,          // request a repaint (sets changed)
  kEffectDirtyAround = 1u << 1,      // the old and the new area are dirty
  kEffectContentWhenSet = 1u << 2,   // a non-zero value gives the view content
  kEffectContentAlways = 1u << 3,    // any value gives the view content
  kEffectRealign = 1u << 4,
  kEffectDirtyAfter = 1u << 5,       // the area is dirty, nothing is re-rendered
  kEffectSubtreeCache = 1u << 6,     // the view's own subtree cache is out of date
  kEffectAncestorCaches = 1u << 7,   // the caches of the view and its ancestors
  kEffectParentCaches = 1u << 8,     // the caches from the parent up
  kEffectInvalidate = 1u << 9,       // CView::Invalidate
  kEffectPosition = 1u << 10,        // the x or y change of the view tree
  kEffectSize = 1u << 11,            // the width or height change
  kEffectVisibility = 1u << 12,      // the layout and the parent hear of it
  kEffectAnchor = 1u << 13,          // x and y are set again
  kEffectImageFile = 1u << 14,       // loaded through the image cache; not kept
};

enum ViewPropertyType : UINT8 {
  kPropertyByte,
  kPropertyInt,
  kPropertyUint,
  kPropertyReal,
  kPropertyView,
  kPropertyPath,
};

struct VIEW_PROPERTY {
  ViewProperty Id;
  const CHAR8 *Name;
  ViewPropertyType Type;
  double Default;
  UINT32 Effects;
};

// The table's row of a property (null past the last).
const VIEW_PROPERTY *GetViewProperty(UINT32 Id);

// Reads and writes a property's field with no effect (the table's own
// access to the view).
struct ViewPropertyFields {
  static VOID Store(CView *View, UINT32 Id, VIEW_PROPERTY_VALUE Value);
  static VIEW_PROPERTY_VALUE Load(const CView *View, UINT32 Id);
};
