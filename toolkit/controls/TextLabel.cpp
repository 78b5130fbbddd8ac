/*
 * Measures a text when it is set, so the view can be sized to it, and lays it out again at each
 * draw. SetText works on a temporary layout and may change the view's width and height; Draw
 * refills m_layout, places the text box by the alignment modes, and draws the shadow and then the
 * text. Both prepare m_paint through PreparePaint and take the wrap mode from WrapMode, so
 * measuring and drawing use the same font and rules. The text is read again at each draw and must
 * outlive its use here.
 */
#include "toolkit/controls/TextLabel.h"

#include "gfx/Canvas.h"
#include "gfx/MaskFilter.h"
#include "gfx/Typeface.h"
#include "platform/Library/BaseLib.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/controls/FontTable.h"

namespace {
// Has static lifetime because m_text keeps the pointer.
const CHAR16 kEmptyText[] = u"";
}  // namespace

CTextLabel *CTextLabel::Create(CView *Parent) {
  CTextLabel *Label = new CTextLabel();
  if (Label == NULL) {
    return NULL;
  }
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    delete Label;
    return NULL;
  }
  View->SetController(Label);
  // The parent is told only once the controller is set, so it is handed a complete view.
  if (Parent != NULL) {
    Parent->NotifyChildAdded(View);
  }
  return Label;
}

CTextLabel::~CTextLabel() {
  TextLayoutFree(&m_layout);
  // Only the default typeface is owned here; one found in the font table is handed out without a
  // reference being taken, so it is not released.
  if (m_defaultFace != NULL) {
    m_defaultFace->Release();
  }
}

UINT8 CTextLabel::WrapMode() const {
  if (m_multiLine) {
    return m_wordWrap ? TEXT_WRAP_WORDS : TEXT_WRAP_CHARACTERS;
  }
  return m_wordWrap ? TEXT_WRAP_LINE_WORDS : TEXT_WRAP_LINE_CHARACTERS;
}

gfx::Typeface *CTextLabel::Typeface() {
  gfx::Typeface *Face = FindTableTypeface(m_fontId);
  if (Face != NULL) {
    return Face;
  }
  // Created on first need and kept. If creation fails the pointer stays null and the next call
  // tries again.
  if (m_defaultFace == NULL) {
    m_defaultFace = gfx::CreateTypefaceFromName(m_familyName);
  }
  return m_defaultFace;
}

INT32 CTextLabel::ShadowAllowance() const {
  return GetView()->GetProperty(kViewDrawShadow).Number != 0 ? 2 * m_padding : 0;
}

gfx::Rect CTextLabel::TextBox() const {
  CView *View = GetView();
  gfx::Scalar Left = (gfx::Scalar)(m_horizontalInset + m_leftShift);
  gfx::Scalar Top = (gfx::Scalar)m_verticalInset;
  // The shift moves the box without narrowing it: width 200, horizontal inset 10, right inset 20
  // and shift 5 give left 15 and right 175.
  return gfx::Rect::MakeLTRB(Left, Top,
                             Left + (gfx::Scalar)(View->GetWidth() - 2 * m_horizontalInset - m_rightInset),
                             Top + (gfx::Scalar)(View->GetHeight() - 2 * m_verticalInset));
}

VOID CTextLabel::PreparePaint(gfx::Paint *Paint) {
  Paint->SetAntiAlias(TRUE);
  if (m_fontSize > 0) {
    Paint->SetTextSize((gfx::Scalar)m_fontSize);
  }
  Paint->SetTypeface(Typeface());
}

VOID CTextLabel::SetText(const CHAR16 *Text) {
  // A null text is the empty one; the label never reads through null.
  const CHAR16 *New = Text != NULL ? Text : kEmptyText;
  INT32 Previous = m_textLength;
  m_text = New;
  m_textLength = (INT32)StrLen(New);
  // Going from empty to empty changes neither size nor picture, so measuring and redrawing are
  // skipped.
  if (m_textLength == 0 && Previous == 0) {
    return;
  }
  CView *View = GetView();
  PreparePaint(&m_paint);
  TEXT_LAYOUT Layout = {};
  Layout.LineSpacing = m_lineSpacing;
  Layout.LineGap = m_lineGap;
  Layout.WrapMode = WrapMode();
  TextLayoutSetText(&Layout, m_text, (UINTN)m_textLength, &m_paint);
  const INT32 Allowance = ShadowAllowance();
  if (View->GetProperty(kViewAutoSize).Number != 0) {
    Layout.VerticalAlignment = TEXT_ALIGN_BOTTOM;
    Layout.Box = TextBox();
    INT32 Height = (INT32)(TextLayoutHeight(&Layout) + (gfx::Scalar)(2 * m_verticalInset + kHeightAllowance));
    INT32 Width = 2 * m_horizontalInset +
                  TextMeasureWidth(Layout.Stripped, Layout.Stripped + Layout.StrippedLength, m_paint) - m_rightInset;
    View->SetHeight(Height + Allowance);
    View->SetWidth(Width + Allowance);
  } else if (View->GetProperty(kViewAutoSizeHeight).Number != 0) {
    gfx::Scalar Left = (gfx::Scalar)(m_leftShift + m_horizontalInset);
    // TextLayoutHeight uses only the width of the box, so top and bottom can stay 0. Two lines at
    // size 18, spacing 1 and gap 4 are 44 high; the view gets 48 with no vertical inset or shadow.
    Layout.Box = gfx::Rect::MakeLTRB(Left, 0, Left + (gfx::Scalar)(View->GetWidth() - m_rightInset), 0);
    View->SetHeight((INT32)(TextLayoutHeight(&Layout) + (gfx::Scalar)(2 * m_verticalInset + kHeightAllowance)) +
                    Allowance);
  } else if (View->GetProperty(kViewAutoSizeWidth).Number != 0) {
    View->SetWidth(2 * m_horizontalInset +
                   TextMeasureWidth(Layout.Stripped, Layout.Stripped + Layout.StrippedLength, m_paint) -
                   m_rightInset + Allowance);
  }
  TextLayoutFree(&Layout);
  View->Invalidate();
}

VOID CTextLabel::Draw(CSurface *Surface) {
  CView *View = GetView();
  if (View == NULL || Surface == NULL) {
    return;
  }
  gfx::Canvas *Canvas = Surface->Canvas();
  PreparePaint(&m_paint);
  // Colour sequences change the paint while lines are drawn, so each draw starts again from the
  // view's colour. The mask filter is cleared for the same reason: a blur since switched off would
  // remain.
  m_paint.SetColor(View->GetForegroundColor());
  m_paint.SetMaskFilter(NULL);
  if (m_blurOn && m_blurRadius > 0) {
    gfx::BlurMaskFilter *Blur =
        gfx::BlurMaskFilter::Create((gfx::Scalar)m_blurRadius, (UINT32)View->GetProperty(kViewTextBlurStyle).Number);
    if (Blur != NULL) {
      m_paint.SetMaskFilter(Blur);
      Blur->Release();
    }
  }
  m_layout.LineSpacing = m_lineSpacing;
  m_layout.LineGap = m_lineGap;
  m_layout.WrapMode = WrapMode();
  m_layout.CaretShown = m_caretShown;
  m_layout.CaretIndex = m_caretIndex;
  TextLayoutSetText(&m_layout, m_text, (UINTN)m_textLength, &m_paint);
  // An empty text has no lines to draw, but a caret still needs a baseline, taken from the top
  // inset as for a first line.
  if (m_textLength == 0) {
    m_layout.LineCount = 0;
    if (m_caretShown) {
      gfx::FontMetrics Metrics = {};
      if (m_paint.GetTypeface() != NULL) {
        m_paint.GetTypeface()->GetFontMetrics(m_paint.GetTextSize(), &Metrics);
      }
      TextDrawCaret(Canvas, (gfx::Scalar)(m_leftShift + m_horizontalInset),
                    (gfx::Scalar)m_verticalInset - Metrics.Ascent, m_paint);
    }
    return;
  }

  gfx::Rect Box = TextBox();
  // The box must be set before TextLayoutHeight is called below, since its width decides the line
  // breaks.
  m_layout.Box = Box;
  m_layout.VerticalAlignment = TEXT_ALIGN_TOP;
  if (m_verticalMode == kVerticalMiddle) {
    Box.Top += (Box.Height() - TextLayoutHeight(&m_layout)) * 0.5f;
    m_layout.VerticalAlignment = TEXT_ALIGN_BOTTOM;
  } else if (m_verticalMode == kVerticalBottom) {
    // Cutting the box to the text's height lets the top alignment put the last line at the lower
    // edge.
    Box.Top = Box.Bottom - TextLayoutHeight(&m_layout);
  }
  const gfx::Scalar TextWidth = (gfx::Scalar)TextMeasureWidth(
      m_layout.Stripped, m_layout.Stripped + m_layout.StrippedLength, m_paint);
  const gfx::Scalar BoxWidth = Box.Width();
  if (m_horizontalMode == kHorizontalCentre) {
    // The box is moved but keeps its width, so lines break as measured. A text 80 wide in a view
    // of 200 starts at 60 when centred and at 120 when right-aligned.
    Box.Left = (gfx::Scalar)View->GetWidth() / 2 - TextWidth * 0.5f;
    Box.Right = Box.Left + BoxWidth;
  } else if (m_horizontalMode == kHorizontalRight) {
    Box.Left = (gfx::Scalar)View->GetWidth() - TextWidth;
    Box.Right = Box.Left + BoxWidth;
  }

  // The padding less 2 serves as both blur radius and offset, so it has to be above zero.
  if (View->GetProperty(kViewDrawShadow).Number != 0 && m_padding > 2) {
    gfx::Paint Shadow = m_paint;
    Shadow.SetColor(m_shadowColor);
    gfx::BlurMaskFilter *Blur =
        gfx::BlurMaskFilter::Create((gfx::Scalar)(m_padding - 2), gfx::BlurMaskFilter::kBlurNormal);
    Shadow.SetMaskFilter(Blur);
    if (Blur != NULL) {
      Blur->Release();
    }
    TEXT_LAYOUT ShadowLayout = m_layout;
    // The struct copy shares m_layout's stripped text. Without this null, TextLayoutSetText would
    // free that buffer while m_layout still uses it.
    ShadowLayout.Stripped = NULL;
    ShadowLayout.CaretShown = FALSE;
    TextLayoutSetText(&ShadowLayout, m_text, (UINTN)m_textLength, &Shadow);
    const gfx::Scalar Offset = (gfx::Scalar)(m_padding - 2);
    ShadowLayout.Box = gfx::Rect::MakeLTRB(Box.Left + Offset, Box.Top + Offset, Box.Right + Offset, Box.Bottom + Offset);
    TextDrawLines(&ShadowLayout, Canvas);
    TextLayoutFree(&ShadowLayout);
  }
  m_layout.Box = Box;
  TextDrawLines(&m_layout, Canvas);
}
