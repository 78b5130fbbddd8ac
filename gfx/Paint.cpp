/*
 * Copies paints and manages their references to the typeface and filters. Every change of those
 * pointers goes through Assign, so copying, replacing and destroying keep the counts balanced.
 */
#include "gfx/Paint.h"

#include "gfx/ColorFilter.h"
#include "gfx/MaskFilter.h"
#include "gfx/Typeface.h"

namespace gfx {

namespace {

template <typename T>
VOID Assign(T **Holder, T *Object) {
  // The new reference comes first: if Object is already held, releasing it first could destroy it
  // before it is stored again.
  if (Object != NULL) {
    Object->AddRef();
  }
  if (*Holder != NULL) {
    (*Holder)->Release();
  }
  *Holder = Object;
}

}  // namespace

Paint::Paint(const Paint &Other)
    : m_color(Other.m_color),
      m_antiAlias(Other.m_antiAlias),
      m_style(Other.m_style),
      m_textAlign(Other.m_textAlign),
      m_strokeWidth(Other.m_strokeWidth),
      m_textSize(Other.m_textSize) {
  // The three pointers start null from their member initialisers, so these calls release nothing.
  SetTypeface(Other.m_typeface);
  SetMaskFilter(Other.m_maskFilter);
  SetColorFilter(Other.m_colorFilter);
}

Paint &Paint::operator=(const Paint &Other) {
  m_color = Other.m_color;
  m_antiAlias = Other.m_antiAlias;
  m_style = Other.m_style;
  m_textAlign = Other.m_textAlign;
  m_strokeWidth = Other.m_strokeWidth;
  m_textSize = Other.m_textSize;
  SetTypeface(Other.m_typeface);
  SetMaskFilter(Other.m_maskFilter);
  SetColorFilter(Other.m_colorFilter);
  return *this;
}

Paint::~Paint() {
  // Setting null drops each held reference.
  SetTypeface(NULL);
  SetMaskFilter(NULL);
  SetColorFilter(NULL);
}

VOID Paint::SetTypeface(Typeface *Face) { Assign(&m_typeface, Face); }
VOID Paint::SetMaskFilter(MaskFilter *Filter) { Assign(&m_maskFilter, Filter); }
VOID Paint::SetColorFilter(ColorFilter *Filter) { Assign(&m_colorFilter, Filter); }

}  // namespace gfx
