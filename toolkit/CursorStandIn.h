// A stand-in for the cursor until the cursor component exists: a 32 x 32
// view in the cursor's place of the root tree showing the image package's
// arrow (its component draws an arrow of its own while there is no image).
// The application moves it with the pointer.
#pragma once

#include "toolkit/Component.h"

class CCursorStandIn : public CComponent {
 public:
  static constexpr INT32 kSize = 32;
  static constexpr UINT32 kArrowColor = 0xFFFFFFFF;
  static constexpr UINT32 kOutlineColor = 0xFF000000;
  // The arrow of the setup's image package.
  static constexpr UINT32 kArrowImageId = 2560;

  // The component with its view under Parent; null (and no view) when
  // memory is short.
  static CCursorStandIn *Create(CView *Parent);

  VOID Draw(CSurface *Surface) override;
  BOOLEAN DrawsContent() const override { return TRUE; }

 private:
  CCursorStandIn() = default;
};
