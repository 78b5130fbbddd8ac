/*
 * Builds a hidden bubble view with a text label inside it and keeps the sizes of the two in step.
 * SetText sizes the bubble from the label, while the change handlers put the label back at the
 * border and derive its width from the bubble. The tooltip owns the text copy that the label is
 * given, so the copy has to outlive its use there.
 */
#include "toolkit/controls/Tooltip.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"
#include "toolkit/controls/Control.h"
#include "toolkit/controls/TextLabel.h"

namespace {
constexpr INT32 kCursorSize = 32;
}  // namespace

CTooltip *CTooltip::Create(CView *Parent) {
  CTooltip *Tooltip = new CTooltip();
  if (Tooltip == NULL) {
    return NULL;
  }
  CView *Bubble = CView::Create(Parent);
  if (Bubble == NULL) {
    delete Tooltip;
    return NULL;
  }
  CTextLabel *Label = CTextLabel::Create(Bubble);
  if (Label == NULL) {
    // With a parent the bubble is already linked in as its child and is taken out there; without
    // one it is released directly.
    if (Parent != NULL) {
      Parent->RemoveChild(Bubble);
    } else {
      Bubble->Release();
    }
    delete Tooltip;
    return NULL;
  }
  Label->DropReference();
  Tooltip->m_label = Label;
  Bubble->SetController(Tooltip);
  if (Parent != NULL) {
    Parent->NotifyChildAdded(Bubble);
  }
  Bubble->SetAutoSizeHeight(TRUE);
  CScreen *Screen = GetScreen();
  float Scale = Screen != NULL && Screen->ScaleY() > 0 ? Screen->ScaleY() : 1.0f;
  // The cast drops the fraction: at a scale of 1.3 the 12 design units give 15.6, so size 15.
  Label->SetFontSize((INT32)(Scale * kDesignTextSize));
  CView *LabelView = Label->GetView();
  LabelView->SetForegroundColor(kTextColor);
  LabelView->SetAutoSizeHeight(TRUE);
  LabelView->SetWidth(kLabelWidth);
  LabelView->SetX(kBorder);
  LabelView->SetY(kBorder);
  Label->SetVerticalMode(CTextLabel::kVerticalMiddle);
  Bubble->SetWidth(kInitialSize);
  Bubble->SetHeight(kInitialSize);
  Bubble->SetBackgroundColor(kBubbleColor);
  Bubble->SetVisible(FALSE);
  return Tooltip;
}

CTooltip::~CTooltip() {
  if (m_text != NULL) {
    FreePool(m_text);
  }
}

// Null text or a failed allocation hands the label null, and Text() then returns null as well.
// Passing the tooltip's own Text() works, since the copy is made before the old buffer is freed.
VOID CTooltip::SetText(const CHAR16 *Text) {
  CHAR16 *Copy = NULL;
  if (Text != NULL) {
    UINTN Size = (StrLen(Text) + 1) * sizeof(CHAR16);
    Copy = static_cast<CHAR16 *>(AllocateZeroPool(Size));
    if (Copy != NULL) {
      CopyMem(Copy, Text, Size);
    }
  }
  // The label lets go of the old copy before it is freed.
  m_label->SetText(Copy);
  if (m_text != NULL) {
    FreePool(m_text);
  }
  m_text = Copy;
  CView *LabelView = m_label->GetView();
  GetView()->SetWidth(LabelView->GetWidth() + 2 * kBorder);
  GetView()->SetHeight(LabelView->GetHeight() + 2 * kBorder);
  LabelView->Invalidate();
}

VOID CTooltip::OnXChanged() {
  if (m_label != NULL) {
    m_label->GetView()->SetX(kBorder);
  }
}

VOID CTooltip::OnYChanged() {
  if (m_label != NULL) {
    m_label->GetView()->SetY(kBorder);
  }
}

// A 100 px bubble leaves 100 - 2 * 3 = 94 px for the label.
VOID CTooltip::OnWidthChanged() {
  if (m_label != NULL && GetView() != NULL) {
    m_label->GetView()->SetWidth(GetView()->GetWidth() - 2 * kBorder);
  }
}

CComponent *CreateCursorComponent(CView *Parent) {
  CComponent *Cursor = CComponent::Create();
  if (Cursor == NULL) {
    return NULL;
  }
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    Cursor->DropReference();
    Cursor->DropReference();
    return NULL;
  }
  View->SetWidth(kCursorSize);
  View->SetHeight(kCursorSize);
  View->SetController(Cursor);
  View->SetBackgroundImageById(&gSetupImagePackageGuid, CURSOR_ARROW_IMAGE_ID);
  View->SetShowBackgroundImage(TRUE);
  return Cursor;
}
