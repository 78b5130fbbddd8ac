// A control that shows its value as one block of text: titles, help and
// the value texts of rows. Its height follows the wrapped text, with an
// optional minimum.
//
//   CStaticText *Title = CStaticText::Create(Page);
//   Title->DropReference();
//   Title->SetValueType(VALUE_TYPE_TEXT);
//   Title->SetValue(Copy, Size);       // the control owns the buffer
#pragma once

#include "toolkit/controls/Control.h"
#include "toolkit/controls/TextLabel.h"

constexpr UINT32 CONTROL_TYPE_STATIC_TEXT = 1001;

constexpr UINT32 PROPERTY_VERTICAL_TEXT_ALIGNMENT = 328;
constexpr UINT32 PROPERTY_MINIMUM_HEIGHT = 402;
// A click on a static text.
constexpr UINT32 EVENT_STATIC_TEXT_CLICK = 32;

class CStaticText : public CControl {
 public:
  static constexpr INT32 kFontSize = 20;
  static constexpr INT32 kLabelWidth = 300;
  static constexpr UINT32 kTextColor = 0xFF404040;

  static CStaticText *Create(CView *Parent);

  CTextLabel *Label() const { return m_label; }
  const CHAR16 *ValueText() const { return m_valueText; }
  UINT16 TextLength() const { return m_textLength; }
  UINT16 MinimumHeight() const { return m_minimumHeight; }

  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID SetValue(VOID *Data, UINTN Size) override;
  VOID SetState(UINT32 State) override { ControlSetStateRedraw(State); }
  VOID UpdateVisualState() override;
  CView *GetExtraView() const override;

  VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override { ImageButtonHoverEnter(X, Y, Flags, Hit); }
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override { ImageButtonHoverLeave(X, Y, Flags, Hit); }
  VOID OnFocusGained() override { ControlFocusGainedRedraw(); }
  VOID OnFocusLost() override { ControlFocusLostRedraw(); }
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CStaticText() = default;
  ~CStaticText() override;
  BOOLEAN Construct(CView *Parent);

 private:
  CTextLabel *m_label = NULL;
  CHAR16 *m_valueText = NULL;
  UINT16 m_textLength = 0;
  UINT16 m_minimumHeight = 0;
};
