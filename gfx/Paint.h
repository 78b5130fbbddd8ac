// How a shape, bitmap or character is drawn: colour (straight ARGB),
// anti-aliasing, fill or stroke with a width (0 = a hairline exactly one
// device pixel wide), text size (12 by default), typeface and alignment,
// and optional mask and colour filters. A paint holds a reference to each
// typeface and filter it is given; copies share them.
//
// For a bitmap only the alpha and the filters count: the alpha scales the
// bitmap's pixels first (s * a / 255), then they are blended.
#pragma once

#include "gfx/Forward.h"
#include "gfx/GfxTypes.h"

namespace gfx {

class Paint {
 public:
  enum Style : UINT8 {
    kFillStyle,
    kStrokeStyle,
  };
  enum TextAlign : UINT8 {
    kAlignLeft,
    kAlignCenter,
    kAlignRight,
  };
  static constexpr Scalar kDefaultTextSize = 12;

  Paint() = default;
  explicit Paint(Color C) : m_color(C) {}
  Paint(const Paint &Other);
  Paint &operator=(const Paint &Other);
  ~Paint();

  Color GetColor() const { return m_color; }
  VOID SetColor(Color C) { m_color = C; }
  UINT8 GetAlpha() const { return ColorAlpha(m_color); }
  VOID SetAlpha(UINT8 Alpha) { m_color = (m_color & 0x00FFFFFF) | ((Color)Alpha << 24); }
  BOOLEAN IsAntiAlias() const { return m_antiAlias; }
  VOID SetAntiAlias(BOOLEAN AntiAlias) { m_antiAlias = AntiAlias; }
  Style GetStyle() const { return m_style; }
  VOID SetStyle(Style S) { m_style = S; }
  Scalar GetStrokeWidth() const { return m_strokeWidth; }
  // Negative widths are taken as 0.
  VOID SetStrokeWidth(Scalar Width) { m_strokeWidth = Width > 0 ? Width : 0; }

  Scalar GetTextSize() const { return m_textSize; }
  // Sizes <= 0 are ignored.
  VOID SetTextSize(Scalar Size) {
    if (Size > 0) {
      m_textSize = Size;
    }
  }
  TextAlign GetTextAlign() const { return m_textAlign; }
  VOID SetTextAlign(TextAlign Align) { m_textAlign = Align; }

  // The setters take a reference to the new object and drop the old one;
  // null clears.
  Typeface *GetTypeface() const { return m_typeface; }
  VOID SetTypeface(Typeface *Face);
  MaskFilter *GetMaskFilter() const { return m_maskFilter; }
  VOID SetMaskFilter(MaskFilter *Filter);
  ColorFilter *GetColorFilter() const { return m_colorFilter; }
  VOID SetColorFilter(ColorFilter *Filter);

 private:
  Color m_color = kColorBlack;
  BOOLEAN m_antiAlias = FALSE;
  Style m_style = kFillStyle;
  TextAlign m_textAlign = kAlignLeft;
  Scalar m_strokeWidth = 0;
  Scalar m_textSize = kDefaultTextSize;
  Typeface *m_typeface = NULL;
  MaskFilter *m_maskFilter = NULL;
  ColorFilter *m_colorFilter = NULL;
};

}  // namespace gfx
