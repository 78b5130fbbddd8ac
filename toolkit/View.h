// A view: one rectangle of the toolkit's retained tree, from the
// full-screen root to a single label.
//
// A view has a parent and an ordered list of children (later children are
// drawn over earlier ones), a position relative to an anchor view (the
// parent unless told otherwise), a size with alignment rules, drawing
// attributes, an optional controller (a CComponent that draws its content
// and takes its events), an optional layout that places its children, and
// listeners told of geometry and content changes.
//
//   CView *Tile = CView::Create(Content);      // owned by Content
//   Tile->SetX(100);
//   Tile->SetWidth(200);
//   Tile->SetBackgroundColor(0xFF3366CC);      // gives it content
//
// Views are reference counted: a view made under a parent belongs to the
// parent alone and dies when the parent removes it, with its subtree, its
// surfaces, its controller's reference and its listeners' references. A
// root view (no parent) belongs to its creator.
//
// Drawing has two phases that the window manager runs: Render redraws the
// own surface of every changed view with content, Composite copies the
// surfaces onto the backbuffer within the dirty rectangles.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"
#include "toolkit/Forward.h"
#include "toolkit/ViewProperties.h"

// Codes of CView::NotifyListeners; a listener whose mask shares a bit with
// the code is marked pending (so 17 and 18 also reach masks 1 and 2).
constexpr UINT32 VIEW_EVENT_X_CHANGED = 1;
constexpr UINT32 VIEW_EVENT_Y_CHANGED = 2;
constexpr UINT32 VIEW_EVENT_WIDTH_CHANGED = 4;
constexpr UINT32 VIEW_EVENT_HEIGHT_CHANGED = 8;
constexpr UINT32 VIEW_EVENT_CHANGED = 16;
constexpr UINT32 VIEW_EVENT_BROUGHT_TO_FRONT = 17;
constexpr UINT32 VIEW_EVENT_CHILDREN_CHANGED = 18;

// Alignment modes.
constexpr INT32 VIEW_ALIGN_START = 0;   // left or top, at the margin
constexpr INT32 VIEW_ALIGN_CENTER = 1;  // centred, no margin
constexpr INT32 VIEW_ALIGN_END = 2;     // right or bottom, at the margin
constexpr INT32 VIEW_ALIGN_NONE = 3;

// The low byte of the hit-test flags: 1 looks only for views that accept
// the pointer.
constexpr UINT32 VIEW_HIT_ACCEPTING = 1;

constexpr UINTN VIEW_COLOR_MATRIX_ENTRIES = 20;
// Listener entries are added this many at a time.
constexpr INT32 VIEW_LISTENER_GROWTH = 100;

class CView : public RefCounted {
 public:
  // A new view, appended to Parent when one is given (which then owns it
  // and lends it its foreground colour). Null when memory is short.
  static CView *Create(CView *Parent);

  //
  // The tree.
  //
  CView *GetParent() const { return m_parent; }
  VOID SetParent(CView *Parent);
  CView *GetFirstChild() const { return m_firstChild; }
  CView *GetLastChild() const { return m_lastChild; }
  CView *GetNextSibling() const { return m_nextSibling; }
  CView *GetPreviousSibling() const { return m_previousSibling; }
  VOID SetFirstChild(CView *Child) { m_firstChild = Child; }
  VOID SetLastChild(CView *Child) { m_lastChild = Child; }
  VOID SetNextSibling(CView *Sibling) { m_nextSibling = Sibling; }
  VOID SetPreviousSibling(CView *Sibling) { m_previousSibling = Sibling; }

  // Links the child last (on top) and takes a reference; returns it.
  CView *AppendChild(CView *Child);
  // Tells the layout, when there is one.
  VOID NotifyChildAdded(CView *Child);
  // Unlinks the child and drops the reference, which deletes it when it
  // was the last. A visible child leaves its area dirty.
  VOID RemoveChild(CView *Child);
  VOID MoveChildToEnd(CView *Child);
  VOID MoveChildToStart(CView *Child);
  // To the end of the parent's list; listeners hear 17 even when it was last.
  VOID BringToFront();
  VOID SendToBack();

  // This view when its id matches, else the first match depth first.
  CView *FindById(UINT32 Id);
  // The nearest ancestor that clips its children; the screen's root view
  // when none does.
  CView *FindClipAncestor() const;
  // The deepest, top-most view at the screen point (with
  // VIEW_HIT_ACCEPTING: that accepts the pointer, else this one).
  CView *HitTest(INT32 X, INT32 Y, UINT32 Flags);

  //
  // Geometry. Positions are relative to the anchor; the absolute position
  // is the anchor's plus the own.
  //
  INT32 GetAbsoluteX() const { return m_absoluteX; }
  INT32 GetAbsoluteY() const { return m_absoluteY; }
  // Other's absolute x (y) minus this view's, for sorting.
  INT32 CompareX(const CView *Other) const { return Other->m_absoluteX - m_absoluteX; }
  INT32 CompareY(const CView *Other) const { return Other->m_absoluteY - m_absoluteY; }
  gfx::Rect GetBounds() const;
  BOOLEAN ContainsPoint(INT32 X, INT32 Y) const;
  // The bounds overlap the screen's root view (touching edges do not).
  BOOLEAN IntersectsScreen() const;
  // Own alpha times each ancestor's alpha / 255, nearest first.
  UINT8 GetEffectiveAlpha() const;

  // Applies the alignment modes within the parent, then the children's.
  VOID Realign();
  // With an auto-size flag: the size that holds the visible children.
  VOID AutoSizeToChildren();
  // Moves the view into its clipping ancestor's bounds (left and top first).
  VOID FitIntoClipAncestor();
  VOID OnChildGeometryChanged(BOOLEAN Notify);
  VOID OnChildrenChanged();

  //
  // Controller and layout. The view holds one reference to each.
  //
  CComponent *GetController() const { return m_controller; }
  // Gives the component this view. A component that draws gives a view
  // that had no content some, so it is drawn.
  VOID SetController(CComponent *Controller);
  CLayout *GetLayout() const { return m_layout; }
  CLayout *SetLayout(CLayout *Layout);

  //
  // Changes.
  //
  // The view's area joins the window manager's dirty list.
  VOID AddToDirtyList();
  // Changed, and a repaint is requested.
  VOID Invalidate();
  // Listeners hear 16, then the view is changed.
  VOID SetChanged();
  BOOLEAN IsChanged() const { return m_changed; }
  VOID InvalidateSubtreeCache() { m_subtreeCacheValid = FALSE; }
  // Marks the subtree caches of this view and its ancestors out of date.
  VOID InvalidateAncestorCaches();

  //
  // Listeners.
  //
  // Takes a reference to the listener; a registration that finds no
  // memory is dropped (and takes none).
  VOID AddListener(CViewListener *Listener, UINT64 Mask);
  VOID RemoveListener(CViewListener *Listener);
  VOID NotifyListeners(UINT32 Code);
  INT32 ListenerCount() const { return m_listenerCount; }

  //
  // Drawing.
  //
  // Redraws the own surface when changed with content, then the children.
  virtual VOID Render();
  // Composites the view and its subtree onto Canvas within the rectangles,
  // clipped to Clip; device = absolute - (OffsetX, OffsetY).
  virtual VOID Composite(gfx::Canvas *Canvas, UINT32 Count, gfx::Rect *Rects, const gfx::Rect &Clip,
                         INT32 OffsetX, INT32 OffsetY);
  VOID RenderSubtreeCache();
  // Frees the surfaces of the view and its subtree (they come back at the
  // next render).
  VOID DropSurface();
  // True when the view need not be drawn: hidden or wholly off the screen
  // (its surfaces were then dropped).
  BOOLEAN CheckOffScreen();
  CSurface *GetSurface() const { return m_surface; }
  // How often the view's own content was drawn (moves do not draw it).
  UINT32 RenderCount() const { return m_renderCount; }
  gfx::Bitmap *GetSubtreeCache() const { return m_subtreeCache; }
  // The surface's pixels (premultiplied, B G R A), making the surface when
  // there is none; the view then has content. Null when it cannot be made.
  gfx::Pixel *GetPixelBuffer();

  //
  // Events, passed to the controller (some to the parent without one).
  //
  VOID PropagateToChildren(UINT32 Code);
  VOID SendToController(UINT32 Code);
  // The nearest ancestor with a controller gets the code.
  VOID PostEvent(UINT32 Code);
  BOOLEAN HandleAction(UINT32 Action);
  VOID GainFocus();
  VOID LoseFocus();
  VOID OnTimer(UINT64 Parameter);
  UINTN ControllerQuery1();
  VOID ControllerNotify1();
  UINTN ControllerQuery2();
  VOID ControllerNotify2();
  VOID ControllerHook();

  // Pointer operations: x and y relative to the view that was hit.
  VOID PointerDown(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID PointerUp(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID Click(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID ReleasedOutside(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID OtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID Drag(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID HoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID HoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);

  //
  // Focus search and links.
  //
  // From Start along the siblings: the first visible, enabled, focusable
  // view with a controller, looking into links and children on the way.
  static CView *NextFocusable(CView *Start);
  static CView *PreviousFocusable(CView *Start);
  CView *GetLink() const { return m_link; }
  VOID SetLink(CView *Link) { m_link = Link; }
  // With link marking on: marks the last view of the link chain.
  VOID UpdateLinkEnd();

  //
  // Images and the colour matrix.
  //
  // A 4 x 5 matrix over straight colours (see gfx/ColorFilter.h), used
  // while colour matrix on is set.
  VOID SetColorMatrix(const float Matrix[VIEW_COLOR_MATRIX_ENTRIES]);
  const float *GetColorMatrix() const { return m_colorMatrix; }
  // Images come from the image cache (its placeholder when one cannot be
  // loaded); the view keeps the pointer and never releases it. Pixels are
  // of the view's width and height, keyed by the 16 bytes of Key.
  VOID SetBackgroundImageById(const EFI_GUID *Package, UINT32 Id);
  VOID SetBackgroundImagePixels(const UINT32 *Pixels, UINTN Size, const EFI_GUID *Key);
  VOID SetBackgroundImageFile(const CHAR16 *Path);
  gfx::Bitmap *GetBackgroundImage() const { return m_backgroundImage; }

  //
  // Properties (see ViewProperties.h); one setter does what a set needs.
  //
  VIEW_PROPERTY_VALUE GetProperty(UINT32 Id) const;
  VOID SetProperty(UINT32 Id, VIEW_PROPERTY_VALUE Value);

  UINT32 GetId() const { return m_id; }
  INT32 GetX() const { return m_x; }
  INT32 GetY() const { return m_y; }
  INT32 GetWidth() const { return m_width; }
  INT32 GetHeight() const { return m_height; }
  INT32 GetRotation() const { return m_rotation; }
  INT32 GetPivotX() const { return m_pivotX; }
  INT32 GetPivotY() const { return m_pivotY; }
  UINT8 GetAlpha() const { return m_alpha; }
  UINT32 GetBackgroundColor() const { return m_backgroundColor; }
  UINT32 GetForegroundColor() const { return m_foregroundColor; }
  BOOLEAN IsSubtreeCacheOn() const { return m_subtreeCacheOn; }
  BOOLEAN IsFocusable() const { return m_focusable; }
  BOOLEAN ForwardsKeys() const { return m_forwardsKeys; }
  BOOLEAN ClipsChildren() const { return m_clipsChildren; }
  BOOLEAN IsEnabled() const { return m_enabled; }
  INT32 GetHorizontalAlignment() const { return m_horizontalAlignment; }
  INT32 GetVerticalAlignment() const { return m_verticalAlignment; }
  BOOLEAN IsVisible() const { return m_visible; }
  CView *GetAnchor() const { return m_anchor; }
  CView *GetChildAnchor() const { return m_childAnchor; }
  BOOLEAN HasShadow() const { return m_shadow; }
  INT32 GetShadowMargin() const { return m_shadowMargin; }
  BOOLEAN AcceptsPointer() const { return m_acceptsPointer; }
  BOOLEAN BlursBehind() const { return m_blurBehind; }
  BOOLEAN HasContent() const { return m_hasContent; }
  BOOLEAN IsOpaque() const { return m_opaque; }
  BOOLEAN IsIgnoredByLayout() const { return m_ignoredByLayout; }
  // The controls' name for the same flag: a floating view keeps its own
  // place whatever layout its parent runs.
  BOOLEAN IsFloating() const { return m_ignoredByLayout; }
  BOOLEAN IsColorMatrixOn() const { return m_colorMatrixOn; }
  float GetContentScale() const { return m_contentScale; }
  CView *GetLinkEnd() const { return m_linkEnd; }
  BOOLEAN HasLinkEndMark() const { return m_linkEndMark; }

  VOID SetId(UINT32 Id) { SetProperty(kViewId, VIEW_PROPERTY_VALUE::OfNumber(Id)); }
  VOID SetX(INT32 X) { SetProperty(kViewX, VIEW_PROPERTY_VALUE::OfNumber(X)); }
  VOID SetY(INT32 Y) { SetProperty(kViewY, VIEW_PROPERTY_VALUE::OfNumber(Y)); }
  VOID SetWidth(INT32 Width) { SetProperty(kViewWidth, VIEW_PROPERTY_VALUE::OfNumber(Width)); }
  VOID SetHeight(INT32 Height) { SetProperty(kViewHeight, VIEW_PROPERTY_VALUE::OfNumber(Height)); }
  VOID SetRotation(INT32 Degrees) { SetProperty(kViewRotation, VIEW_PROPERTY_VALUE::OfNumber(Degrees)); }
  VOID SetPivotX(INT32 X) { SetProperty(kViewPivotX, VIEW_PROPERTY_VALUE::OfNumber(X)); }
  VOID SetPivotY(INT32 Y) { SetProperty(kViewPivotY, VIEW_PROPERTY_VALUE::OfNumber(Y)); }
  VOID SetAlpha(UINT8 Alpha) { SetProperty(kViewAlpha, VIEW_PROPERTY_VALUE::OfNumber(Alpha)); }
  VOID SetBackgroundColor(UINT32 Argb) { SetProperty(kViewBackgroundColor, VIEW_PROPERTY_VALUE::OfNumber(Argb)); }
  VOID SetForegroundColor(UINT32 Argb) { SetProperty(kViewForegroundColor, VIEW_PROPERTY_VALUE::OfNumber(Argb)); }
  VOID SetSubtreeCacheOn(BOOLEAN On) { SetFlag(kViewSubtreeCacheOn, On); }
  VOID SetFocusable(BOOLEAN On) { SetFlag(kViewFocusable, On); }
  VOID SetForwardsKeys(BOOLEAN On) { SetFlag(kViewForwardsKeys, On); }
  VOID SetClipsChildren(BOOLEAN On) { SetFlag(kViewClipsChildren, On); }
  VOID SetEnabled(BOOLEAN On) { SetFlag(kViewEnabled, On); }
  VOID SetHorizontalAlignment(INT32 Mode) { SetProperty(kViewHorizontalAlignment, VIEW_PROPERTY_VALUE::OfNumber(Mode)); }
  VOID SetVerticalAlignment(INT32 Mode) { SetProperty(kViewVerticalAlignment, VIEW_PROPERTY_VALUE::OfNumber(Mode)); }
  VOID SetVisible(BOOLEAN On) { SetFlag(kViewVisible, On); }
  VOID SetAnchor(CView *Anchor) { SetProperty(kViewAnchor, VIEW_PROPERTY_VALUE::OfPointer(Anchor)); }
  VOID SetChildAnchor(CView *Anchor) { SetProperty(kViewChildAnchor, VIEW_PROPERTY_VALUE::OfPointer(Anchor)); }
  VOID SetShadow(BOOLEAN On) { SetFlag(kViewShadow, On); }
  VOID SetShadowMargin(INT32 Margin) { SetProperty(kViewShadowMargin, VIEW_PROPERTY_VALUE::OfNumber(Margin)); }
  VOID SetHorizontalMargin(INT32 Margin) { SetProperty(kViewHorizontalMargin, VIEW_PROPERTY_VALUE::OfNumber(Margin)); }
  VOID SetVerticalMargin(INT32 Margin) { SetProperty(kViewVerticalMargin, VIEW_PROPERTY_VALUE::OfNumber(Margin)); }
  VOID SetAcceptsPointer(BOOLEAN On) { SetFlag(kViewAcceptsPointer, On); }
  VOID SetBlurBehind(BOOLEAN On) { SetFlag(kViewBlurBehind, On); }
  VOID SetShowBackgroundImage(BOOLEAN On) { SetFlag(kViewShowBackgroundImage, On); }
  VOID SetHasContent(BOOLEAN On) { SetFlag(kViewHasContent, On); }
  VOID SetOpaque(BOOLEAN On) { SetFlag(kViewOpaque, On); }
  VOID SetIgnoredByLayout(BOOLEAN On) { SetFlag(kViewIgnoredByLayout, On); }
  VOID SetFloating(BOOLEAN On) { SetIgnoredByLayout(On); }
  VOID SetAutoSizePadding1(INT32 Pixels) { SetProperty(kViewAutoSizePadding1, VIEW_PROPERTY_VALUE::OfNumber(Pixels)); }
  VOID SetAutoSizePadding2(INT32 Pixels) { SetProperty(kViewAutoSizePadding2, VIEW_PROPERTY_VALUE::OfNumber(Pixels)); }
  VOID SetAutoSize(BOOLEAN On) { SetFlag(kViewAutoSize, On); }
  VOID SetAutoSizeWidth(BOOLEAN On) { SetFlag(kViewAutoSizeWidth, On); }
  VOID SetAutoSizeHeight(BOOLEAN On) { SetFlag(kViewAutoSizeHeight, On); }
  VOID SetKeepInsideClipAncestor(BOOLEAN On) { SetFlag(kViewKeepInsideClipAncestor, On); }
  VOID SetColorMatrixOn(BOOLEAN On) { SetFlag(kViewColorMatrixOn, On); }
  VOID SetContentScale(float Scale) { SetProperty(kViewContentScale, VIEW_PROPERTY_VALUE::OfReal(Scale)); }
  VOID SetKeepSurface(BOOLEAN On) { SetFlag(kViewKeepSurface, On); }
  VOID SetLinkMarking(BOOLEAN On) { SetFlag(kViewLinkMarking, On); }

 protected:
  CView() = default;
  ~CView() override;

 private:
  friend struct ViewPropertyFields;
  friend struct ViewPropertyTable;

  struct LISTENER_ENTRY {
    CViewListener *Listener;
    UINT64 Mask;
  };

  VOID SetFlag(UINT32 Id, BOOLEAN On) { SetProperty(Id, VIEW_PROPERTY_VALUE::OfNumber(On ? 1 : 0)); }
  VOID Construct(CView *Parent);
  VOID Destroy();
  VOID Unlink(CView *Child);
  VOID ForgetLinksInto(CView *Subtree);
  VOID SetPosition(BOOLEAN Vertical, INT32 Value);
  VOID SetSize(BOOLEAN Vertical, INT32 Value);
  VOID MoveSubtree(CView *View);
  VOID FreeSurface();
  VOID KeepBackgroundImage(gfx::Bitmap *Image);
  VOID CompositeWithin(gfx::Canvas *Canvas, UINT32 Count, gfx::Rect *Rects, const gfx::Rect &Clip, INT32 OffsetX,
                       INT32 OffsetY, const CView *AlphaRoot);
  VOID CompositeRotated(gfx::Canvas *Canvas, UINT32 Count, const gfx::Rect *Rects, const gfx::Rect &Area,
                        INT32 OffsetX, INT32 OffsetY, const CView *AlphaRoot);
  VOID DrawPicture(gfx::Canvas *Canvas, gfx::Bitmap *Picture, const gfx::IRect *Source,
                   const gfx::Rect &Destination, UINT8 Alpha, BOOLEAN WithColorMatrix);
  UINT8 GetAlphaBelow(const CView *AlphaRoot) const;
  gfx::Rect GetRotatedBounds() const;

  // The tree.
  CView *m_parent = NULL;
  CView *m_firstChild = NULL;
  CView *m_lastChild = NULL;
  CView *m_nextSibling = NULL;
  CView *m_previousSibling = NULL;
  BOOLEAN m_changed = FALSE;
  CComponent *m_controller = NULL;
  CSurface *m_surface = NULL;
  BOOLEAN m_subtreeCacheValid = FALSE;
  gfx::Bitmap *m_subtreeCache = NULL;
  INT32 m_absoluteX = 0;
  INT32 m_absoluteY = 0;
  CLayout *m_layout = NULL;
  CView *m_link = NULL;

  // The properties; their defaults are the property table's.
  UINT32 m_id;
  INT32 m_x;
  INT32 m_y;
  INT32 m_width;
  INT32 m_height;
  INT32 m_rotation;
  INT32 m_pivotX;
  INT32 m_pivotY;
  UINT8 m_alpha;
  UINT32 m_backgroundColor;
  UINT32 m_foregroundColor;
  UINT8 m_subtreeCacheOn;
  UINT8 m_focusable;
  UINT8 m_forwardsKeys;
  UINT8 m_clipsChildren;
  UINT8 m_spareFlag;
  UINT8 m_enabled;
  UINT8 m_drawShadow;
  UINT8 m_drawFill;
  UINT8 m_drawBorder;
  INT32 m_horizontalAlignment;
  INT32 m_verticalAlignment;
  UINT8 m_visible;
  UINT8 m_anchorToParent;
  CView *m_childAnchor;
  CView *m_anchor;
  UINT8 m_shadow;
  INT32 m_textBlurStyle;
  INT32 m_shadowMargin;
  INT32 m_horizontalMargin;
  INT32 m_verticalMargin;
  float m_spareReal;
  UINT8 m_acceptsPointer;
  UINT8 m_blurBehind;
  UINT8 m_showBackgroundImage;
  UINT32 m_renderCount = 0;
  UINT8 m_hasContent;
  UINT8 m_opaque;
  UINT8 m_ignoredByLayout;
  UINT8 m_spareFlag2;
  INT32 m_autoSizePadding1;
  INT32 m_autoSizePadding2;
  UINT8 m_autoSize;
  UINT8 m_autoSizeWidth;
  UINT8 m_autoSizeHeight;
  UINT8 m_keepInsideClipAncestor;
  UINT8 m_colorMatrixOn;
  float m_contentScale;
  UINT8 m_keepSurface;
  CView *m_linkEnd;
  UINT8 m_linkMarking;
  UINT8 m_linkEndMark;

  INT32 m_listenerCapacity = 0;
  INT32 m_listenerCount = 0;
  LISTENER_ENTRY *m_listeners = NULL;
  gfx::Bitmap *m_backgroundImage = NULL;
  INT32 m_backgroundImageWidth = 0;
  INT32 m_backgroundImageHeight = 0;
  float m_colorMatrix[VIEW_COLOR_MATRIX_ENTRIES] = {};
  // Set while the view is destroyed, so that nothing reaches it again.
  BOOLEAN m_destroying = FALSE;
};
