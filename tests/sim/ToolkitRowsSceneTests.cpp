// kova-sim runs of the toolkit demo's rows scene: the static texts in
// their looks, the tab strip, a page change, hover and a click on a menu
// item, and Escape through the pages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/ToolkitDemoRunSupport.h"

namespace sim::testing {
namespace {

constexpr uint32_t kStateColors[] = {0x3A4A5A, 0x2060C0, 0x505050, 0x20A060, 0xC08020};
constexpr uint32_t kItemNormal = 0x34404C;
constexpr uint32_t kItemFocused = 0x2F6FD0;
constexpr uint32_t kItemHover = 0x3C9C5C;
constexpr uint32_t kFrameColor = 0x2A3440;
constexpr uint32_t kAdvancedPage = 0x583848;

class RowsSceneTest : public ToolkitDemoRunTest {
 protected:
  // The repository's script with its screenshots written to the test's folder.
  std::string Script() const {
    std::ifstream In(std::string(KOVA_SOURCE_DIR) + "/sim/demo/scripts/rows.txt");
    std::string Text, Line;
    while (std::getline(In, Line)) {
      if (Line.rfind("screenshot ", 0) == 0) {
        Line = "screenshot " + Dir + "/" + Line.substr(11);
      }
      Text += Line + "\n";
    }
    return Text;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> Out;
    for (const Event &E : Events) {
      if (E.Text.rfind("action ", 0) != 0 && E.Text != "scene shown") {
        Out.push_back(E.Text);
      }
    }
    return Out;
  }
};

TEST_F(RowsSceneTest, TheScriptWalksTabsPagesAndRowsAndEndsThroughTheRootPage) {
  RunScene("rows", Script());
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "tab 'Main' event 26", "tab 'Advanced' event 26", "tab 'Boot' event 26",
                         "tab 'Security' event 26", "tab 'Tools' event 26", "tab 'Monitor' event 26",
                         "tab 'Monitor' event 9", "item 'mode1' event 9", "frame event 30 'Advanced.row1'",
                         "page 'Advanced' event 13 not handled", "page 'Root' event 13 handled"}));
  EXPECT_NE(R.Summary.find("\"faults\":0"), std::string::npos);
  for (const char *Name : {"rows-start.png", "rows-tabs.png", "rows-sliding.png", "rows-slid.png", "rows-hover.png"}) {
    EXPECT_TRUE(Shot(Name).has_value()) << Name;
  }
  auto Start = Shot("rows-start.png");
  ASSERT_TRUE(Start.has_value());
  for (int I = 0; I < 5; I++) {
    EXPECT_TRUE(Near(Start->Pixel(48, 30 + 60 * I + 38), kStateColors[I], 2))
        << I << " " << std::hex << Start->Pixel(48, 30 + 60 * I + 38);
  }
  // The strip scrolled the sixth tab in: its right edge left the frame's.
  auto Tabs = Shot("rows-tabs.png");
  ASSERT_TRUE(Tabs.has_value());
  EXPECT_TRUE(Near(Start->Pixel(955, 372), kItemNormal, 2)) << std::hex << Start->Pixel(955, 372);
  EXPECT_TRUE(Near(Tabs->Pixel(955, 372), kFrameColor, 2)) << std::hex << Tabs->Pixel(955, 372);
  EXPECT_TRUE(Near(Tabs->Pixel(945, 390), kItemFocused, 2)) << std::hex << Tabs->Pixel(945, 390);
  // 200 ms into the slide the page's left edge is 1/8 of its width in.
  auto Sliding = Shot("rows-sliding.png");
  ASSERT_TRUE(Sliding.has_value());
  int Edge = -1;
  for (int X = 100; X < 980 && Edge < 0; X++) {
    if (Near(Sliding->Pixel(X, 700), kAdvancedPage, 2)) {
      Edge = X;
    }
  }
  EXPECT_NEAR(Edge, 960 - 900 / 8, 12);
  auto Slid = Shot("rows-slid.png");
  ASSERT_TRUE(Slid.has_value());
  EXPECT_TRUE(Near(Slid->Pixel(62, 700), kAdvancedPage, 2)) << std::hex << Slid->Pixel(62, 700);
  auto Hover = Shot("rows-hover.png");
  ASSERT_TRUE(Hover.has_value());
  EXPECT_TRUE(Near(Hover->Pixel(735, 95), kItemHover, 2)) << std::hex << Hover->Pixel(735, 95);
}

}  // namespace
}  // namespace sim::testing
