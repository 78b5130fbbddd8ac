/*
 * Shows a control's value through a text label placed in its content view, and sizes the control's
 * view to the result. ApplyProperties copies fonts, alignment, colours and auto-size flags to the
 * label and settles the minimum height; SetValue then turns the value into text, hands it to the
 * label and reads back the label's new size. The text buffer belongs to this object while the
 * label only points at it, so the order of replacing and freeing matters. Without a label the
 * control still exists, and the methods that need one do nothing extra.
 */
#include "toolkit/controls/StaticText.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "toolkit/View.h"
#include "toolkit/controls/ValueText.h"

CStaticText *CStaticText::Create(CView *Parent) {
  CStaticText *Text = new CStaticText();
  if (Text == NULL) {
    return NULL;
  }
  if (!Text->Construct(Parent)) {
    delete Text;
    return NULL;
  }
  return Text;
}

BOOLEAN CStaticText::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  m_label = CTextLabel::Create(ContentView());
  if (m_label != NULL) {
    // The label's view holds its own reference, so m_label is a borrowed pointer that is valid as
    // long as that view is.
    m_label->DropReference();
    m_label->SetFontSize((INT32)((float)kFontSize * VerticalScale()));
    m_label->SetVerticalMode(CTextLabel::kVerticalTop);
    CView *LabelView = m_label->GetView();
    LabelView->SetAutoSizeHeight(TRUE);
    LabelView->SetWidth(kLabelWidth);
    LabelView->SetForegroundColor(kTextColor);
  }
  return TRUE;
}

// The label's view went with the content view before this runs.
CStaticText::~CStaticText() { FreeAndNull(reinterpret_cast<VOID **>(&m_valueText)); }

CView *CStaticText::GetExtraView() const { return m_label != NULL ? m_label->GetView() : NULL; }

VOID CStaticText::OnWidthChanged() {
  CControlObject::OnWidthChanged();
  // An auto-sized label has a width measured from its text, which must not be overwritten with the
  // content view's.
  if (m_label != NULL && !IsViewFlagOn(m_label->GetView(), kViewAutoSizeWidth)) {
    m_label->GetView()->SetWidth(ContentView()->GetWidth());
  }
}

VOID CStaticText::OnHeightChanged() {
  CControlObject::OnHeightChanged();
  if (m_label != NULL && !IsViewFlagOn(m_label->GetView(), kViewAutoSizeHeight)) {
    m_label->GetView()->SetHeight(ContentView()->GetHeight());
  }
}

VOID CStaticText::ApplyProperties(PROPERTY_RECORD *List) {
  CControl::ApplyProperties(List);
  if (m_label == NULL) {
    return;
  }
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    UINT16 Height;
    switch (Record->Id) {
      case PROPERTY_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_label->SetHorizontalMode(Byte);
          LabelView->Invalidate();
        }
        break;
      case PROPERTY_VERTICAL_TEXT_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_label->SetVerticalMode(Byte);
          LabelView->Invalidate();
        }
        break;
      case PROPERTY_MINIMUM_HEIGHT:
        if (PropertyReadUint16(Record, &Height)) {
          m_minimumHeight = Height;
        }
        break;
      default:
        break;
    }
  }
  // Zero means no size was given, and the label keeps the scaled size from Construct.
  if (FontSize() != 0) {
    m_label->SetFontSize((INT32)FontSize());
    LabelView->Invalidate();
  }
  // The control's own copy of the GUID, or none: the default typeface.
  m_label->SetFontId(FontGuid());
  if (BackgroundColor(LOOK_NORMAL) != 0) {
    LabelView->SetBackgroundColor(BackgroundColor(LOOK_NORMAL));
  } else {
    // With no normal colour given, the view's present colour is recorded as one, so
    // UpdateVisualState can return to it after another look.
    SetBackgroundColorOf(LOOK_NORMAL, View->GetBackgroundColor());
  }
  LabelView->SetAutoSizeHeight(IsViewFlagOn(View, kViewAutoSizeHeight));
  LabelView->SetAutoSizeWidth(IsViewFlagOn(View, kViewAutoSizeWidth));
  if (!IsViewFlagOn(LabelView, kViewAutoSizeHeight)) {
    // At a fixed height the view's own height replaces any PROPERTY_MINIMUM_HEIGHT read above, and
    // SetValue restores it with each non-empty text.
    m_minimumHeight = (UINT16)View->GetHeight();
  }
}

VOID CStaticText::SetValue(VOID *Data, UINTN Size) {
  CControl::SetValue(Data, Size);
  if (Value() == NULL || m_label == NULL) {
    return;
  }
  CHAR16 *Text = ValueToText(Value(), ValueType(), VALUE_FORMAT_SIGNED);
  // No text (unknown type, no memory): the old text and size stay.
  if (Text == NULL) {
    return;
  }
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  const UINT16 Length = (UINT16)StrLen(Text);
  // The heights are reset before SetText, so a tall earlier text leaves no trace in a label that
  // does not size itself.
  if (Length != 0 && m_minimumHeight != 0) {
    if (!IsViewFlagOn(LabelView, kViewAutoSizeHeight)) {
      LabelView->SetHeight(m_minimumHeight);
    }
    View->SetHeight(m_minimumHeight);
  }
  // The label gets the new text, an empty one too, before the old is
  // freed: it never points at freed memory.
  m_label->SetText(Text);
  FreeAndNull(reinterpret_cast<VOID **>(&m_valueText));
  m_valueText = Text;
  m_textLength = Length;
  if (IsViewFlagOn(LabelView, kViewAutoSizeHeight)) {
    if (Length == 0) {
      View->SetHeight(0);
    } else if (LabelView->GetHeight() > (INT32)m_minimumHeight) {
      View->SetHeight(LabelView->GetHeight() + 2 * VerticalMargin());
    } else {
      View->SetHeight(m_minimumHeight);
    }
  }
  if (IsViewFlagOn(LabelView, kViewAutoSizeWidth)) {
    View->SetWidth(Length == 0 ? 0 : LabelView->GetWidth() + 2 * HorizontalMargin());
  }
}

VOID CStaticText::UpdateVisualState() {
  if (m_label == NULL) {
    return;
  }
  const UINTN Look = CurrentLook();
  CView *LabelView = m_label->GetView();
  const UINT32 Text = TextColor(Look);
  if (Text != 0 && Text != LabelView->GetForegroundColor()) {
    LabelView->SetForegroundColor(Text);
  }
  const UINT32 Background = BackgroundColor(Look);
  // In the normal look even a zero background is applied, which clears the colour of the look
  // before. In the other looks zero means none was given, and the present one stays.
  if (Look == LOOK_NORMAL ? Background != GetView()->GetBackgroundColor()
                          : Background != 0 && Background != GetView()->GetBackgroundColor()) {
    GetView()->SetBackgroundColor(Background);
  }
}

VOID CStaticText::OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN) {
    return;
  }
  // The qualified call runs the base version and not the override above, so a click does not go
  // through this class's colour changes.
  CControl::UpdateVisualState();
  // Neither the context nor the focusable flag is looked at here.
  CallCallback(EVENT_STATIC_TEXT_CLICK, 0);
}
