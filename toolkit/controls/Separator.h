// The separator: a 2-px line across the control at half height, drawn by a
// divider component in the line's colour (property 305, white when 0).
#pragma once

#include "toolkit/controls/Control.h"

// Draws a line through the middle of its own view in the view's
// foreground colour, as wide as the view is high.
class CDivider : public CComponent {
 public:
  static constexpr INT32 kStyleCentreLine = 1;
  static CDivider *Create(CView *Parent);

  VOID Draw(CSurface *Surface) override;
  BOOLEAN DrawsContent() const override { return TRUE; }

 private:
  CDivider() = default;
  INT32 m_style = kStyleCentreLine;
  INT32 m_orientation = 0;
};

class CSeparator : public CControl {
 public:
  static constexpr INT32 kLineHeight = 2;
  static constexpr UINT32 kDefaultLineColor = 0xFFFFFFFF;

  static CSeparator *Create(CView *Parent);
  CView *GetExtraView() const override { return m_divider != NULL ? m_divider->GetView() : NULL; }

  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;
  VOID OnXChanged() override;
  VOID OnYChanged() override;

 protected:
  CSeparator() = default;
  BOOLEAN Construct(CView *Parent);

 private:
  CDivider *m_divider = NULL;
};
