// The run summary's fields that show bytes and lists of the board.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/run/SimulatorSummary.h"

namespace sim::testing {
namespace {

// Two sides of the run summary are checked: how load options become text, and where the board's
// fields stand in the JSON. Ucs2 builds the input for the first, two bytes per character with the
// low byte first. The JSON tests fill a SimulatorSummary by hand and search for a fragment that
// spans neighbouring fields, so order counts as well as content.
std::vector<uint8_t> Ucs2(const std::u16string &Text, bool Terminated) {
  std::vector<uint8_t> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  if (Terminated) {
    Bytes.insert(Bytes.end(), {0, 0});
  }
  return Bytes;
}

TEST(SimulatorSummaryTest, LoadOptionsShowAsTextWhenTheyAreUcs2AndAsHexOtherwise) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
    std::string Shown;
  };
  // Hex is the fallback for the whole value, in byte order: {'a', 0, 'b'} has no full last
  // character and gives 610062. A zero pair is dropped at the end but not accepted before other
  // text.
  const Case Cases[] = {
      {"none", {}, ""},
      {"UCS-2 text", Ucs2(u"/RecoveryBCD ", false), "/RecoveryBCD "},
      {"UCS-2 text with its terminator", Ucs2(u"quiet", true), "quiet"},
      {"an odd length", {'a', 0, 'b'}, "610062"},
      {"a control character", {1, 0, 'a', 0}, "01006100"},
      {"a zero inside", {0, 0, 'a', 0}, "00006100"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(LoadOptionsText(C.Bytes), C.Shown) << C.What;
  }
}

TEST(SimulatorSummaryTest, TheBoardsFieldsCloseTheSummary) {
  SimulatorSummary S;
  S.BoardCalls = {"legacy region: copy 36 bytes, alignment 16"};
  S.BootOptions = {{1, 1, "Broken OS (SATA6G_1: Kova Sample SSD)"}};
  S.BootedLoadOptions = "/RecoveryBCD ";
  std::string Json = S.Json();
  // The closing brace belongs to the fragment and pins these three fields to the end of the
  // object.
  EXPECT_NE(Json.find(R"J(,"board_calls":["legacy region: copy 36 bytes, alignment 16"],)J"
                      R"J("boot_options":[{"number":1,"attributes":1,"name":"Broken OS (SATA6G_1: Kova Sample SSD)"}],)J"
                      R"J("booted_load_options":"/RecoveryBCD "})J"),
            std::string::npos)
      << Json;
}

TEST(SimulatorSummaryTest, TheDriverHealthCallsStandBeforeTheBoardsCalls) {
  SimulatorSummary S;
  S.HealthCalls = {"lan: Repair controller -> Success, now Healthy"};
  std::string Json = S.Json();
  // A list with no entries is still written, as [].
  EXPECT_NE(Json.find(R"J(,"health_calls":["lan: Repair controller -> Success, now Healthy"],"board_calls":[])J"),
            std::string::npos)
      << Json;
}

}  // namespace
}  // namespace sim::testing
