// The window manager owns the full-screen backbuffer and the list of dirty
// rectangles. Views never draw to the screen: they ask for a repaint
// (RequestRepaint) or report an area to recomposite (AddDirtyRect), and
// both are coalesced into one render and one composite event of the next
// loop pass. The composite draws the tree onto the backbuffer within the
// dirty rectangles and hands exactly those to CScreen.
#pragma once

#include "gfx/GfxTypes.h"
#include "toolkit/Forward.h"
#include "toolkit/Listeners.h"

class CWindowManager : public CEventHandler {
 public:
  static constexpr UINT32 kMaxDirtyRects = 40;

  // Marks the view changed (listeners hear code 16) and requests one
  // render event.
  VOID RequestRepaint(CView *View);
  // The view's screen area (widened by its shadow margin, with its rotated
  // footprint) joins the dirty list, and one composite event is requested.
  // Nothing happens for an area off the screen.
  VOID AddDirtyRect(CView *View);
  // The one way into the dirty list: merges until no two entries overlap;
  // the 41st separate rectangle turns the list into the whole screen.
  VOID AddDirtyArea(const gfx::Rect &Area);

  // Kind 1: render the tree. Kind 2: composite and present the dirty
  // rectangles, then empty the list.
  VOID HandleEvent(UINT32 Kind, UINT32 Parameter) override;

  CView *RootView() const { return m_rootView; }
  CView *CursorView() const { return m_cursorView; }
  CView *TooltipView() const { return m_tooltipView; }
  CView *DefaultKeyTarget() const { return m_defaultKeyTarget; }
  VOID SetDefaultKeyTarget(CView *View) { m_defaultKeyTarget = View; }
  gfx::Bitmap *Backbuffer() const { return m_backbuffer; }
  gfx::Canvas *BackbufferCanvas() const { return m_canvas; }
  const gfx::Rect &ScreenRect() const { return m_screenRect; }

  UINT32 DirtyCount() const { return m_dirtyCount; }
  const gfx::Rect &DirtyRect(UINT32 Index) const { return m_dirtyRects[Index]; }
  BOOLEAN IsCompositeRequested() const { return m_compositeRequested; }
  BOOLEAN IsRepaintRequested() const { return m_repaintRequested; }

  // A view being destroyed: the manager forgets every pointer to it.
  VOID ForgetView(CView *View);

 private:
  friend CWindowManager *GetWindowManager(VOID);
  friend EFI_STATUS SetUpScreen(VOID);
  friend VOID TearDownScreen(VOID);

  CWindowManager() = default;
  static VOID *operator new(__SIZE_TYPE__, VOID *Where) noexcept { return Where; }

  VOID MergeOverlappingEntries(UINT32 Grown);
  BOOLEAN TreeBlursBehind(CView *View) const;

  BOOLEAN m_compositeRequested = FALSE;
  BOOLEAN m_repaintRequested = FALSE;
  CView *m_rootView = NULL;
  CView *m_cursorView = NULL;
  CView *m_tooltipView = NULL;
  CView *m_defaultKeyTarget = NULL;
  gfx::Bitmap *m_backbuffer = NULL;
  gfx::Canvas *m_canvas = NULL;
  UINT32 m_dirtyCount = 0;
  gfx::Rect m_dirtyRects[kMaxDirtyRects] = {};
  gfx::Rect m_screenRect = {};
};

// The one window manager, made on first use and never freed.
CWindowManager *GetWindowManager(VOID);
