// The boundary between the engine and the front end: the engine reaches
// the front end only through the table registered with it, and answers
// with the stand-in until one is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/hooks/HookImplementations.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/FrontEndInterface.h"
#include "engine/forms/standins/FrontEndStandIn.h"

namespace {

// The callbacks in the table below capture nothing, so they record into this shared vector;
// entries stay in call order, which lets a test compare the whole sequence.
std::vector<std::string> gFrontEndCalls;

// A front end that only records what the engine asks of it.
const FRONT_END_INTERFACE kRecordingFrontEnd = {
    [](EFI_HANDLE, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
      gFrontEndCalls.push_back("run setup");
      return EFI_SUCCESS;
    },
    [](UINT32, UINT32) { gFrontEndCalls.push_back("build pages"); },
    [](UINT32) { gFrontEndCalls.push_back("show page"); },
    [](UINT32) -> SETUP_PAGE_NODE * { return nullptr; },
    [] { gFrontEndCalls.push_back("rebind"); },
    [](SETUP_PAGE_NODE *) { gFrontEndCalls.push_back("removed page"); },
    []() -> UINT32 { return 0; },
    []() -> UINT32 { return 0; },
    [] { gFrontEndCalls.push_back("confirm save and exit"); },
    [] { gFrontEndCalls.push_back("confirm exit"); },
    [] { gFrontEndCalls.push_back("confirm reset"); },
    [](UINTN) -> EFI_STATUS { return EFI_UNSUPPORTED; },
    [] { gFrontEndCalls.push_back("display mode"); },
};

class FrontEndInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { gFrontEndCalls.clear(); }
  void TearDown() override { RegisterFrontEnd(nullptr); }
};

TEST_F(FrontEndInterfaceTest, TheStandInAnswersUntilAFrontEndRegisters) {
  EXPECT_EQ(FrontEnd(), &gFrontEndStandIn);
  // A nonzero value shows that the answer is read from this variable and is not just a default 0.
  // It is set back to 0 by hand because neither SetUp nor TearDown touches it.
  gShownPageIndex = 7;
  EXPECT_EQ(FrontEnd()->ShownPageIndex(), 7u) << "the stand-in's own bookkeeping";
  gShownPageIndex = 0;

  RegisterFrontEnd(&kRecordingFrontEnd);
  EXPECT_EQ(FrontEnd(), &kRecordingFrontEnd);
  RegisterFrontEnd(nullptr);
  EXPECT_EQ(FrontEnd(), &gFrontEndStandIn) << "no front end: back to the stand-in";
}

TEST_F(FrontEndInterfaceTest, ActionRequestsAndHooksReachTheRegisteredFrontEnd) {
  RegisterFrontEnd(&kRecordingFrontEnd);
  EXPECT_EQ(ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST_RESET), EFI_SUCCESS);
  EXPECT_EQ(ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST_SUBMIT), EFI_SUCCESS);
  EXPECT_EQ(ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST_EXIT), EFI_SUCCESS);
  SelectDisplayModeHook();
  // Comparing the whole vector checks the order and also that each request made exactly one call:
  // an extra page build or rebind would fail it. Submit arrives as "confirm save and exit".
  EXPECT_EQ(gFrontEndCalls,
            (std::vector<std::string>{"confirm reset", "confirm save and exit", "confirm exit", "display mode"}));
}

}  // namespace
