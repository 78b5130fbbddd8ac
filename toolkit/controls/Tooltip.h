// The help bubble near the pointer: a white view around a text label, 3 px
// of bubble on every side. Showing, placing and hiding it is the caller's.
#pragma once

#include "toolkit/Component.h"

class CTextLabel;

class CTooltip : public CComponent {
 public:
  static constexpr INT32 kBorder = 3;
  static constexpr INT32 kInitialSize = 100;
  static constexpr INT32 kLabelWidth = 300;
  static constexpr UINT32 kBubbleColor = 0xFFFFFFFF;
  static constexpr UINT32 kTextColor = 0xFF000000;
  static constexpr float kDesignTextSize = 12.0f;

  // The hidden bubble under Parent; null (and no view) when memory is short.
  static CTooltip *Create(CView *Parent);

  // Copies Text, shows it and sizes the bubble to the label.
  VOID SetText(const CHAR16 *Text);
  const CHAR16 *Text() const { return m_text; }
  CTextLabel *Label() const { return m_label; }

  VOID OnXChanged() override;
  VOID OnYChanged() override;
  VOID OnWidthChanged() override;

 protected:
  CTooltip() = default;
  ~CTooltip() override;

 private:
  CTextLabel *m_label = NULL;
  CHAR16 *m_text = NULL;
};

// The cursor: a plain component with a 32 x 32 view showing the image
// package's arrow. The application moves it with the pointer.
CComponent *CreateCursorComponent(CView *Parent);
