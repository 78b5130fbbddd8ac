/*
 * Routes a form frame's events: Left and Right go to the tab strip, Enter is posted on unchanged,
 * and a focus gain is traced along the view links to the row at their end. That row's context then
 * goes to the frame's callback. The strip is looked up afresh for each key, so it may be added or
 * replaced at run time.
 */
#include "toolkit/controls/KovaSetupPageContainer.h"

#include "toolkit/FocusManager.h"
#include "toolkit/RootComponent.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/HorizontalListContainer.h"

const COMPONENT_CLASS CKovaSetupPageContainer::kClass = {"CKovaSetupPageContainer"};

namespace {
// Link chains are short; a cycle must not hang the loop.
constexpr UINTN kMaxLinkDepth = 32;
}  // namespace

CKovaSetupPageContainer *CKovaSetupPageContainer::Create(CView *Parent) {
  CKovaSetupPageContainer *Frame = new CKovaSetupPageContainer();
  if (Frame == NULL) {
    return NULL;
  }
  if (!Frame->Construct(Parent)) {
    delete Frame;
    return NULL;
  }
  return Frame;
}

BOOLEAN CKovaSetupPageContainer::Construct(CView *Parent) {
  if (!CPageContainer::Construct(Parent)) {
    return FALSE;
  }
  SetClassRow(&kClass);
  return TRUE;
}

CView *CKovaSetupPageContainer::TabStrip() const {
  for (CView *Child = GetView()->GetFirstChild(); Child != NULL; Child = Child->GetNextSibling()) {
    if (Child->GetController() != NULL && Child->GetController()->IsKindOf(&CHorizontalListContainer::kClass)) {
      return Child;
    }
  }
  return NULL;
}

VOID CKovaSetupPageContainer::HandleEvent(UINT32 Code) {
  CView *View = GetView();
  CRootComponent *Root = GetRootComponent();
  // A frame that has no parent, or whose view is the root's own, ignores every event.
  if (View->GetParent() == NULL || (Root != NULL && Root->GetView() == View)) {
    return;
  }
  switch (Code) {
    case EVENT_MOVE_LEFT:
    case EVENT_MOVE_RIGHT: {
      CView *Strip = TabStrip();
      if (Strip == NULL || m_handingToStrip) {
        return;
      }
      // The flag spans exactly this call. A return between the two assignments would leave it set,
      // and no later Left or Right would reach the strip.
      m_handingToStrip = TRUE;
      Strip->GetController()->HandleAction(Code == EVENT_MOVE_LEFT ? ACTION_LEFT : ACTION_RIGHT);
      m_handingToStrip = FALSE;
      return;
    }
    case EVENT_ENTER:
      View->PostEvent(Code);
      return;
    case EVENT_FOCUS_IN: {
      FocusBookkeeping(TRUE);
      CView *Link = View->GetLink();
      if (Link == NULL || Link->GetController() == NULL || !Link->GetController()->IsKindOf(&CPageContainer::kClass)) {
        return;
      }
      CView *End = Link;
      // Link to A to B ends at B after two steps; in a cycle, End is whatever view the 32nd step
      // reaches.
      for (UINTN Depth = 0; Depth < kMaxLinkDepth && End->GetLink() != NULL; Depth++) {
        End = End->GetLink();
      }
      // The row's controller is a control: its context is what the front
      // end gave it.
      CControl *Row = static_cast<CControl *>(End->GetController());
      if (Row != NULL && GetCallback() != NULL) {
        CallCallback(EVENT_FRAME_ROW_FOCUSED, (UINTN)Row->GetCallbackContext());
      }
      return;
    }
    default:
      return;
  }
}
