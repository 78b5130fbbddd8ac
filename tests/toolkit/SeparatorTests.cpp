// The separator draws a 2-px line across its middle.
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/controls/Separator.h"

namespace toolkit::testing {
namespace {

// Places a separator 400 x 20 at (40, 50) on a dark page, draws it and reads single pixels back.
// The middle is 50 + 20 / 2, so the line covers rows 60 and 61, and rows 57 and 63 must keep the
// page's colour.
class SeparatorTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    Content()->SetBackgroundColor(0xFF1A1A1A);
  }
  CSeparator *MakeSeparator(UINT32 Color) {
    CSeparator *Separator = CSeparator::Create(Content());
    Separator->DropReference();
    // A property record is a header with the value right behind it; 4 is the size of that value in
    // bytes.
    struct {
      PROPERTY_RECORD Header;
      UINT32 Value;
    } Record = {{PROPERTY_TEXT_COLOR, 4, NULL}, Color};
    Separator->ApplyProperties(&Record.Header);
    CView *View = Separator->GetView();
    View->SetX(40);
    View->SetY(50);
    View->SetWidth(400);
    View->SetHeight(20);
    return Separator;
  }
};

TEST_F(SeparatorTest, ColourZeroDrawsWhiteRowsAtTheMiddle) {
  CSeparator *Separator = MakeSeparator(0);
  EXPECT_EQ(Separator->GetExtraView()->GetForegroundColor(), 0xFFFFFFFFu);
  RunPasses(2);
  EXPECT_EQ(ScreenColor(Display, 200, 60), 0xFFFFFFu);
  EXPECT_EQ(ScreenColor(Display, 200, 61), 0xFFFFFFu);
  EXPECT_EQ(ScreenColor(Display, 200, 57), 0x1A1A1Au);
  EXPECT_EQ(ScreenColor(Display, 200, 63), 0x1A1A1Au);
}

TEST_F(SeparatorTest, TheLineTakesTheTextColour) {
  MakeSeparator(0xFFFF0037);
  RunPasses(2);
  EXPECT_EQ(ScreenColor(Display, 100, 60), 0xFF0037u);
  // 439 is the last column of the separator (40 + 400 - 1), so the line runs its full width; 441
  // is past it.
  EXPECT_EQ(ScreenColor(Display, 439, 61), 0xFF0037u);
  EXPECT_EQ(ScreenColor(Display, 441, 61), 0x1A1A1Au);
}

}  // namespace
}  // namespace toolkit::testing
