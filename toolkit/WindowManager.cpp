/*
 * Gathers repaint requests and changed screen areas until the application calls HandleEvent, which
 * renders the view tree or composites and presents the gathered areas. Two flags record that an
 * event has been asked for, so further requests only add to the pending work until HandleEvent
 * clears them. Areas enter through AddDirtyArea, which clips them to the screen and keeps the list
 * free of overlaps. Without a root view no area is gathered and nothing is drawn.
 */
#include "toolkit/WindowManager.h"

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Matrix.h"
#include "toolkit/Application.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"

namespace {

// The manager is built in this static storage, so making it needs no heap memory and its
// destructor never runs.
alignas(CWindowManager) UINT8 mWindowManagerStorage[sizeof(CWindowManager)];
CWindowManager *mWindowManager;

// Edges that only touch do not overlap.
BOOLEAN Overlap(const gfx::Rect &A, const gfx::Rect &B) {
  // With A spanning 0 to 10 and B spanning 10 to 20, B.Left < A.Right is 10 < 10, so the two stay
  // separate entries.
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

VOID Include(gfx::Rect *Into, const gfx::Rect &Other) {
  if (Other.Left < Into->Left) Into->Left = Other.Left;
  if (Other.Top < Into->Top) Into->Top = Other.Top;
  if (Other.Right > Into->Right) Into->Right = Other.Right;
  if (Other.Bottom > Into->Bottom) Into->Bottom = Other.Bottom;
}

// Truncated to whole pixels, as the rotated bounds are.
gfx::Scalar Truncate(gfx::Scalar Value) { return (gfx::Scalar)(INT64)Value; }

constexpr gfx::Rect kEmptyRect = {0, 0, 0, 0};
// A rotated footprint is grown by a pixel on every side for the
// anti-aliased edge.
constexpr gfx::Scalar kRotatedGrowth = 1;

}  // namespace

CWindowManager *GetWindowManager(VOID) {
  if (mWindowManager == NULL) {
    mWindowManager = new (mWindowManagerStorage) CWindowManager();
    // Without memory now the screen set-up tries again.
    mWindowManager->m_canvas = gfx::Canvas::Create(NULL);
  }
  return mWindowManager;
}

VOID CWindowManager::RequestRepaint(CView *View) {
  if (View != NULL) {
    View->SetChanged();
  }
  if (!m_repaintRequested) {
    GetApplication()->RequestRepaint();
    m_repaintRequested = TRUE;
  }
}

// Takes the view's current bounds, so a view that moves has to be reported both before and after
// the move for its old place to be redrawn too.
VOID CWindowManager::AddDirtyRect(CView *View) {
  if (m_rootView == NULL || View == NULL) {
    return;
  }
  gfx::Rect Area = View->GetBounds();
  if (View->HasShadow()) {
    gfx::Scalar Margin = (gfx::Scalar)View->GetShadowMargin();
    Area = gfx::Rect::MakeLTRB(Area.Left - Margin, Area.Top - Margin, Area.Right + Margin, Area.Bottom + Margin);
  }
  if (View->GetRotation() != 0) {
    // The pivot is relative to the view, so its absolute position is added to get the screen point
    // to turn around.
    gfx::Matrix Rotation =
        gfx::Matrix::MakeRotate((gfx::Scalar)View->GetRotation(), (gfx::Scalar)(View->GetAbsoluteX() + View->GetPivotX()),
                                (gfx::Scalar)(View->GetAbsoluteY() + View->GetPivotY()));
    gfx::Rect Turned = Rotation.MapRect(Area);
    // The extra pixel also makes up for truncation towards zero: a right edge of 80.9 becomes 80 +
    // 1 = 81, and a left edge of -3.6 becomes -3 - 1 = -4, so both still enclose the exact bounds.
    Turned = gfx::Rect::MakeLTRB(Truncate(Turned.Left) - kRotatedGrowth, Truncate(Turned.Top) - kRotatedGrowth,
                                 Truncate(Turned.Right) + kRotatedGrowth, Truncate(Turned.Bottom) + kRotatedGrowth);
    Include(&Area, Turned);
  }
  AddDirtyArea(Area);
}

VOID CWindowManager::AddDirtyArea(const gfx::Rect &Screen) {
  gfx::Rect Area = Screen;
  if (m_rootView == NULL || !Overlap(Area, m_screenRect)) {
    return;
  }
  Area.Intersect(m_screenRect);
  BOOLEAN Merged = FALSE;
  // The first overlap is enough. Once that entry has grown to hold Area, any other entry that
  // overlaps Area overlaps it as well, and MergeOverlappingEntries takes it in.
  for (UINT32 Index = 0; Index < m_dirtyCount; Index++) {
    if (Overlap(m_dirtyRects[Index], Area)) {
      Include(&m_dirtyRects[Index], Area);
      m_dirtyRects[Index].Intersect(m_screenRect);
      MergeOverlappingEntries(Index);
      Merged = TRUE;
      break;
    }
  }
  if (!Merged) {
    // Entries emptied by a merge still count here, because m_dirtyCount does not shrink until the
    // list is replaced or presented.
    if (m_dirtyCount == kMaxDirtyRects) {
      // A flood of small areas becomes one full-screen present.
      m_dirtyRects[0] = m_screenRect;
      m_dirtyCount = 1;
    } else {
      m_dirtyRects[m_dirtyCount++] = Area;
    }
  }
  if (!m_compositeRequested) {
    GetApplication()->RequestComposite();
    m_compositeRequested = TRUE;
  }
}

VOID CWindowManager::MergeOverlappingEntries(UINT32 Grown) {
  // An entry that grew may now overlap others, which may then overlap
  // more: merge until no two entries overlap, so no area is composited
  // (and blended) twice. Merged entries stay as empty rectangles.
  BOOLEAN Changed = TRUE;
  // If the grown entry spans 0 to 20, an entry at 15 to 30 extends it to 30. One at 25 to 40 with
  // a lower index was already passed over and is caught by the next pass. Each repeat has emptied
  // an entry, so the loop ends.
  while (Changed) {
    Changed = FALSE;
    for (UINT32 Index = 0; Index < m_dirtyCount; Index++) {
      if (Index == Grown || m_dirtyRects[Index].IsEmpty() || !Overlap(m_dirtyRects[Grown], m_dirtyRects[Index])) {
        continue;
      }
      Include(&m_dirtyRects[Grown], m_dirtyRects[Index]);
      m_dirtyRects[Index] = kEmptyRect;
      Changed = TRUE;
    }
  }
}

// An invisible view hides its whole subtree from the search, so a blurring child below it does not
// force a full-screen composite.
BOOLEAN CWindowManager::TreeBlursBehind(CView *View) const {
  if (View == NULL || !View->IsVisible()) {
    return FALSE;
  }
  if (View->BlursBehind()) {
    return TRUE;
  }
  for (CView *Child = View->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    if (TreeBlursBehind(Child)) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CWindowManager::HandleEvent(UINT32 Kind, UINT32 Parameter) {
  if (Kind == EVENT_KIND_REPAINT) {
    if (m_rootView != NULL) {
      m_rootView->Render();
    }
    m_repaintRequested = FALSE;
  } else if (Kind == EVENT_KIND_DIRTY_RECTS) {
    if (m_rootView != NULL && m_backbuffer != NULL && m_canvas != NULL && m_dirtyCount > 0) {
      if (TreeBlursBehind(m_rootView)) {
        // A view that blurs what lies behind it needs all of it fresh.
        m_backbuffer->EraseTransparent();
        m_dirtyRects[0] = m_screenRect;
        m_dirtyCount = 1;
      }
      m_rootView->Composite(m_canvas, m_dirtyCount, m_dirtyRects, m_screenRect, 0, 0);
      GetScreen()->PresentRects(m_dirtyCount, m_dirtyRects, m_backbuffer->Pixels());
    }
    // The list and the flag are reset even when nothing could be drawn; otherwise the next
    // AddDirtyArea would not request a new event.
    m_dirtyCount = 0;
    m_compositeRequested = FALSE;
  }
}

VOID CWindowManager::ForgetView(CView *View) {
  // The checks are independent because one view may hold several of these roles at once.
  if (m_rootView == View) {
    m_rootView = NULL;
  }
  if (m_cursorView == View) {
    m_cursorView = NULL;
  }
  if (m_tooltipView == View) {
    m_tooltipView = NULL;
  }
  if (m_defaultKeyTarget == View) {
    m_defaultKeyTarget = NULL;
  }
}
