#include "toolkit/ScreenSetup.h"

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "toolkit/Application.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/RootComponent.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"

namespace {
constexpr UINT32 kRenderParameter = 0;
constexpr UINT32 kCompositeParameter = 1;
}  // namespace

EFI_STATUS SetUpScreen(VOID) {
  CScreen *Screen = GetScreen();
  CWindowManager *Manager = GetWindowManager();
  if (Screen->Width() == 0 || Screen->Height() == 0) {
    return EFI_NOT_READY;
  }
  TearDownScreen();
  CRootComponent *Root = GetRootComponent();
  if (Root == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Root->BuildRoot(Screen->Width(), Screen->Height());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CView *RootView = Root->RootView();
  Manager->m_rootView = RootView;
  Manager->m_screenRect = RootView->GetBounds();
  if (Manager->m_canvas == NULL) {
    Manager->m_canvas = gfx::Canvas::Create(NULL);
  }
  Manager->m_backbuffer = gfx::Bitmap::Create(RootView->GetWidth(), RootView->GetHeight());
  if (Manager->m_canvas == NULL || Manager->m_backbuffer == NULL) {
    TearDownScreen();
    return EFI_OUT_OF_RESOURCES;
  }
  Manager->m_canvas->SetBitmap(Manager->m_backbuffer);
  CApplication *App = GetApplication();
  if (App->RegisterEventHandler(Manager, EVENT_KIND_REPAINT, kRenderParameter) < 0 ||
      App->RegisterEventHandler(Manager, EVENT_KIND_DIRTY_RECTS, kCompositeParameter) < 0) {
    TearDownScreen();
    return EFI_OUT_OF_RESOURCES;
  }
  Manager->m_tooltipView = Root->TooltipComponent()->GetView();
  Manager->m_cursorView = Root->CursorComponent()->GetView();
  Manager->m_cursorView->SetX((INT32)(Screen->Width() / 2));
  Manager->m_cursorView->SetY((INT32)(Screen->Height() / 2));
  GetPointerDispatcher()->SetHitTestRoot(Root->ContentView());
  return EFI_SUCCESS;
}

VOID TearDownScreen(VOID) {
  CWindowManager *Manager = GetWindowManager();
  CRootComponent *Root = FindRootComponent();
  if (Root != NULL) {
    Root->DestroyRoot();
    // The component is pool memory of this boot: the next set-up makes a
    // new one rather than reach into memory that may be gone.
    Root->DropReference();
  }
  // Destroying the tree cleared the window manager's views already; the
  // default key target may lie outside it.
  Manager->m_rootView = NULL;
  Manager->m_cursorView = NULL;
  Manager->m_tooltipView = NULL;
  Manager->m_defaultKeyTarget = NULL;
  // The canvas goes too, for the same reason as the root component.
  if (Manager->m_canvas != NULL) {
    Manager->m_canvas->SetBitmap(NULL);
    Manager->m_canvas->Release();
    Manager->m_canvas = NULL;
  }
  if (Manager->m_backbuffer != NULL) {
    Manager->m_backbuffer->Release();
    Manager->m_backbuffer = NULL;
  }
  Manager->m_dirtyCount = 0;
  Manager->m_screenRect = {};
}
