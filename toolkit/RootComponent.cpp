/*
 * Builds and tears down the screen's root tree through one shared component, which is also the
 * controller of the content view. BuildRoot destroys an earlier tree first, assembles the new one
 * in locals and stores it in the members once it is complete, so a failed build leaves the view
 * pointers null.
 */
#include "toolkit/RootComponent.h"

#include "toolkit/controls/Tooltip.h"
#include "toolkit/View.h"

namespace {
CRootComponent *mRootComponent;
}  // namespace

CRootComponent *GetRootComponent(VOID) {
  if (mRootComponent == NULL) {
    mRootComponent = new CRootComponent();
    if (mRootComponent != NULL) {
      // No view holds it yet: only the creator's reference stays.
      mRootComponent->DropReference();
    }
  }
  return mRootComponent;
}

CRootComponent *FindRootComponent(VOID) { return mRootComponent; }

CRootComponent::~CRootComponent() {
  DestroyRoot();
  // Cleared so that the next GetRootComponent makes a new component instead of returning a dead
  // one.
  if (mRootComponent == this) {
    mRootComponent = NULL;
  }
}

EFI_STATUS CRootComponent::BuildRoot(UINT32 Width, UINT32 Height) {
  DestroyRoot();
  CView *Root = CView::Create(NULL);
  if (Root == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Root->SetWidth((INT32)Width);
  Root->SetHeight((INT32)Height);
  Root->SetHasContent(FALSE);
  CView *Content = CView::Create(Root);
  CTooltip *Tooltip = Content != NULL ? CTooltip::Create(Root) : NULL;
  // A failed step makes the later ones null too, so testing Cursor alone covers all three
  // creations.
  CComponent *Cursor = Tooltip != NULL ? CreateCursorComponent(Root) : NULL;
  if (Cursor == NULL) {
    if (Tooltip != NULL) {
      Tooltip->DropReference();
    }
    Root->Release();
    return EFI_OUT_OF_RESOURCES;
  }
  Content->SetWidth((INT32)Width);
  Content->SetHeight((INT32)Height);
  // The views own the tooltip and the cursor now.
  Tooltip->DropReference();
  Cursor->DropReference();
  m_rootView = Root;
  m_screenWidth = Width;
  m_screenHeight = Height;
  m_tooltip = Tooltip;
  m_cursor = Cursor;
  Content->SetController(this);
  return EFI_SUCCESS;
}

VOID CRootComponent::DestroyRoot() {
  CView *Content = GetView();
  if (Content != NULL) {
    // The content view must not give this component back as it dies.
    Content->SetController(NULL);
    ForgetView();
  }
  CView *Root = m_rootView;
  // The members are cleared before the release, so a call back during the destruction cannot reach
  // the dying tree through them.
  m_rootView = NULL;
  m_tooltip = NULL;
  m_cursor = NULL;
  if (Root != NULL) {
    Root->Release();
  }
}
