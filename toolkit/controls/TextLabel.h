// A component that draws UTF-16 text in its own view: one line or several,
// wrapped at words or characters, aligned in the view, in the view's
// foreground colour with colour sequences, with an optional blurred shadow
// and an optional caret. Setting the text can size the view to it.
//
//   CTextLabel *Title = CTextLabel::Create(Content);
//   Title->DropReference();                  // the view keeps one
//   Title->GetView()->SetAutoSizeWidth(TRUE);
//   Title->SetText(u"Storage");              // not copied: keep it alive
#pragma once

#include "gfx/Paint.h"
#include "toolkit/Component.h"
#include "toolkit/controls/TextLayout.h"

class CTextLabel : public CComponent {
 public:
  static constexpr INT32 kDefaultFontSize = 18;
  static constexpr INT32 kDefaultPadding = 4;
  static constexpr UINT32 kDefaultShadowColor = 0xFF000000;
  // Added to an auto-sized height.
  static constexpr INT32 kHeightAllowance = 4;
  static constexpr UINT32 kVerticalTop = 0;
  static constexpr UINT32 kVerticalMiddle = 1;
  static constexpr UINT32 kVerticalBottom = 2;
  static constexpr UINT32 kHorizontalLeft = 0;
  static constexpr UINT32 kHorizontalCentre = 1;
  static constexpr UINT32 kHorizontalRight = 2;

  // The label with its own view under Parent; null when memory is short.
  static CTextLabel *Create(CView *Parent);

  // Keeps the pointer (the text is not copied); null is the empty text.
  VOID SetText(const CHAR16 *Text);
  const CHAR16 *Text() const { return m_text; }
  INT32 TextLength() const { return m_textLength; }

  VOID SetFontSize(INT32 Size) { m_fontSize = Size; }
  INT32 FontSize() const { return m_fontSize; }
  VOID SetInsets(INT32 Horizontal, INT32 Vertical) {
    m_horizontalInset = Horizontal;
    m_verticalInset = Vertical;
  }
  VOID SetRightInset(INT32 Pixels) { m_rightInset = Pixels; }
  VOID SetLeftShift(INT32 Pixels) { m_leftShift = Pixels; }
  VOID SetBlur(BOOLEAN On, UINT32 Radius) {
    m_blurOn = On;
    m_blurRadius = Radius;
  }
  VOID SetVerticalMode(UINT32 Mode) { m_verticalMode = Mode; }
  VOID SetHorizontalMode(UINT32 Mode) { m_horizontalMode = Mode; }
  UINT32 HorizontalMode() const { return m_horizontalMode; }
  VOID SetMultiLine(BOOLEAN On) { m_multiLine = On; }
  VOID SetWordWrap(BOOLEAN On) { m_wordWrap = On; }
  VOID SetLineSpacing(gfx::Scalar Spacing) { m_lineSpacing = Spacing; }
  VOID SetLineGap(gfx::Scalar Gap) { m_lineGap = Gap; }
  VOID SetPadding(INT32 Padding) { m_padding = Padding; }
  VOID SetShadowColor(UINT32 Argb) { m_shadowColor = Argb; }
  // The font-table entry to draw with (the pointer is kept).
  VOID SetFontId(const EFI_GUID *Id) { m_fontId = Id; }
  VOID SetCaret(BOOLEAN Shown, UINT16 Index) {
    m_caretShown = Shown;
    m_caretIndex = Index;
  }
  UINT8 WrapMode() const;
  // The typeface Draw uses: the font table's, else the family default.
  gfx::Typeface *Typeface();
  const TEXT_LAYOUT &Layout() const { return m_layout; }

  VOID Draw(CSurface *Surface) override;
  BOOLEAN DrawsContent() const override { return TRUE; }

 protected:
  CTextLabel() = default;
  ~CTextLabel() override;

 private:
  gfx::Rect TextBox() const;
  VOID PreparePaint(gfx::Paint *Paint);
  INT32 ShadowAllowance() const;

  INT32 m_fontSize = kDefaultFontSize;
  INT32 m_horizontalInset = 0;
  INT32 m_verticalInset = 0;
  BOOLEAN m_blurOn = FALSE;
  UINT32 m_blurRadius = 0;
  UINT32 m_verticalMode = kVerticalMiddle;
  UINT32 m_horizontalMode = kHorizontalLeft;
  const CHAR16 *m_text = NULL;
  INT32 m_textLength = 0;
  BOOLEAN m_multiLine = TRUE;
  BOOLEAN m_wordWrap = TRUE;
  gfx::Scalar m_lineSpacing = 1.0f;
  gfx::Scalar m_lineGap = 4.0f;
  INT32 m_padding = kDefaultPadding;
  INT32 m_rightInset = 0;
  INT32 m_leftShift = 0;
  UINT32 m_shadowColor = kDefaultShadowColor;
  const CHAR8 *m_familyName = "Helvetica";
  const EFI_GUID *m_fontId = NULL;
  BOOLEAN m_caretShown = FALSE;
  UINT16 m_caretIndex = 0;
  gfx::Paint m_paint;
  gfx::Typeface *m_defaultFace = NULL;
  TEXT_LAYOUT m_layout = {};
};
