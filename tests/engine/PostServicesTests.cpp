// The post services interface as callers see it: every call goes through
// the installed table. The popups are tested with their objects; here the
// slots of their own, the progress bar and the hand-over to an outside
// provider of the post dialogs.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/post/AlternatePostUi.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"

namespace {

// Takes the colours as red, green, blue, while the pixel structure stores blue first. The reserved
// byte is not compared.
bool SamePixel(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P, UINT8 Red, UINT8 Green, UINT8 Blue) {
  return P.Red == Red && P.Green == Green && P.Blue == Blue;
}

// An outside provider that records what it is handed and answers as told.
struct FakeProvider {
  // The interface functions get no pointer to their object, so they find the provider here. The
  // constructor puts in the newest one, so a test should use one at a time and keep it alive
  // during the calls.
  static FakeProvider *&Current() {
    static FakeProvider *P = nullptr;
    return P;
  }
  struct Item {
    UINTN Id;
    VOID *First;
    VOID *Second;
  };
  std::vector<Item> Items;
  // One entry per progress call: five numbers for setting up the bar, an empty list for a step.
  std::vector<std::vector<UINT64>> ProgressCalls;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS ItemStatus = EFI_SUCCESS;
  // The slots that the constructor does not fill stay null.
  ALTERNATE_POST_UI_INTERFACE Interface = {};

  FakeProvider() {
    Current() = this;
    Interface.InitProgressBar = InitProgressBar;
    Interface.StepProgressBar = StepProgressBar;
    Interface.SetEngineItem = SetEngineItem;
    Interface.SetImageHandle = SetImageHandle;
  }
  static EFI_STATUS EFIAPI InitProgressBar(UINT64 X, UINT64 Y, UINT64 W, UINT64 H, UINT64 Steps) {
    Current()->ProgressCalls.push_back({X, Y, W, H, Steps});
    // An unusual status, so a test can tell that the provider's answer was passed on and not
    // replaced by the engine's own success.
    return EFI_WARN_STALE_DATA;
  }
  static EFI_STATUS EFIAPI StepProgressBar() {
    Current()->ProgressCalls.push_back({});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetEngineItem(UINTN Id, UINTN One, VOID *First, VOID *Second) {
    EXPECT_EQ(One, 1u);
    Current()->Items.push_back({Id, First, Second});
    // Just this item can be refused. ItemStatus lets a test decline the whole hand-over through
    // it, while the other items are still accepted.
    return Id == ALTERNATE_ITEM_BOOT_GRAPHICS_KEY ? Current()->ItemStatus : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetImageHandle(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *) {
    Current()->Image = Handle;
    return EFI_SUCCESS;
  }
  std::vector<UINTN> ItemIds() const {
    std::vector<UINTN> Ids;
    for (const Item &I : Items) {
      Ids.push_back(I.Id);
    }
    return Ids;
  }
};

// Gives every test a display and an empty progress bar state. The state is a pool block of the
// simulated machine, so TearDown frees it while M still exists.
class PostServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Screen.Install(), EFI_SUCCESS);
    gGraphicsOutput = Screen.Gop();
    // Zeroed memory means that no bar is set up, which is why a step taken before InitProgressBar
    // is refused.
    gProgressBar = static_cast<PROGRESS_BAR_STATE *>(AllocateZeroPool(sizeof(PROGRESS_BAR_STATE)));
    ASSERT_NE(gProgressBar, nullptr);
    gQuietBoot = TRUE;
  }
  void TearDown() override {
    FreePool(gProgressBar);
    gProgressBar = nullptr;
    gGraphicsOutput = nullptr;
  }
  POST_SERVICES_INTERFACE *Services() {
    // Stays null when the lookup fails; the failed expectation then names the cause.
    POST_SERVICES_INTERFACE *Found = nullptr;
    EXPECT_EQ(M.BootServices()->LocateProtocol(&gPostServicesInterfaceGuid, nullptr,
                                               reinterpret_cast<VOID **>(&Found)),
              EFI_SUCCESS);
    return Found;
  }
  void InstallServices() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.BootServices()->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                         &gPostServices),
              EFI_SUCCESS);
  }
  void InstallProvider(FakeProvider &Provider) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.BootServices()->InstallProtocolInterface(&Handle, &gAlternatePostUiInterfaceGuid,
                                                         EFI_NATIVE_INTERFACE, &Provider.Interface),
              EFI_SUCCESS);
  }

  sim::Machine M;
  // Declared after M because its initialiser uses M, and members are initialised in the order of
  // declaration.
  sim::Display &Screen = M.OwnForBoot<sim::Display>();
};

TEST_F(PostServicesTest, TheProgressBarFillsInWholeStepsAndStopsAtItsWidth) {
  InstallServices();
  POST_SERVICES_INTERFACE *Post = Services();
  EXPECT_EQ(Post->StepProgressBar(), EFI_UNSUPPORTED) << "no bar set up yet";
  EXPECT_EQ(Post->InitProgressBar(10, 20, 100, 10, 0), EFI_INVALID_PARAMETER) << "zero steps";
  ASSERT_EQ(Post->InitProgressBar(10, 20, 100, 10, 3), EFI_SUCCESS);
  // 100 / 3 gives 33 pixels per step, and three steps make 99. The bar therefore covers columns 10
  // to 108, and the last step ends exactly at its right edge.
  EXPECT_EQ(gProgressBar->StepWidth, 33u);
  EXPECT_EQ(gProgressBar->Width, 99u) << "rounded down to whole steps";

  // Not drawn until the logo screen is up; then the set-up bar shows one step.
  EXPECT_EQ(Post->StepProgressBar(), EFI_SUCCESS);
  // Column 40 lies within the first steps of the bar, yet it is still black: the step was counted
  // but not drawn.
  EXPECT_TRUE(SamePixel(Screen.Pixel(40, 25), 0, 0, 0));
  ShowProgressBarOnGraphics();
  // Two steps of 33. The fill covers columns 10 to 75, so column 40 is inside it and column 90 is
  // not.
  EXPECT_EQ(gProgressBar->Fill, 66u);
  EXPECT_TRUE(SamePixel(Screen.Pixel(40, 25), 0xC0, 0xC0, 0xC0)) << "inside the fill";
  EXPECT_TRUE(SamePixel(Screen.Pixel(90, 25), 0, 0, 0)) << "past the fill";
  EXPECT_TRUE(SamePixel(Screen.Pixel(90, 20), 0xC0, 0xC0, 0xC0)) << "top border";
  EXPECT_TRUE(SamePixel(Screen.Pixel(108, 25), 0xC0, 0xC0, 0xC0)) << "right border";
  EXPECT_TRUE(SamePixel(Screen.Pixel(109, 25), 0, 0, 0)) << "outside the bar";

  // The third step brings the fill to 99, the full width.
  EXPECT_EQ(Post->StepProgressBar(), EFI_SUCCESS);
  EXPECT_TRUE(SamePixel(Screen.Pixel(90, 25), 0xC0, 0xC0, 0xC0)) << "full";
  // The change count is compared, not the pixels, because redrawing a full bar would leave the
  // same colours.
  uint64_t Changes = Screen.ChangeCount();
  EXPECT_EQ(Post->StepProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(Screen.ChangeCount(), Changes) << "a step past the width draws nothing";
}

TEST_F(PostServicesTest, TheProgressBarDrawsOnlyOnTheQuietBootLogo) {
  gQuietBoot = FALSE;
  // Taken before the bar is set up, so it covers all three calls. They succeed but draw nothing.
  uint64_t Changes = Screen.ChangeCount();
  ASSERT_EQ(gPostServices.InitProgressBar(0, 0, 50, 4, 5), EFI_SUCCESS);
  ShowProgressBarOnGraphics();
  EXPECT_EQ(gPostServices.StepProgressBar(), EFI_SUCCESS);
  // Steps are 50 / 5 = 10 wide, so this pixel would lie in the first one if the bar were drawn.
  EXPECT_TRUE(SamePixel(Screen.Pixel(5, 2), 0, 0, 0));
  EXPECT_EQ(Screen.ChangeCount(), Changes);
}

TEST_F(PostServicesTest, ThePostCursorStaysOnTheScreen) {
  struct Case {
    UINT64 Column, Row;
    EFI_STATUS Expected;
  };
  gScreenColumns = 80;
  gScreenRows = 25;
  // Columns and rows count from 0, so 79 and 24 are the last valid ones on an 80 x 25 screen, and
  // 80 or 25 is refused.
  for (const Case &C : std::vector<Case>{{0, 0, EFI_SUCCESS}, {79, 24, EFI_SUCCESS}, {80, 0, EFI_UNSUPPORTED},
                                         {0, 25, EFI_UNSUPPORTED}}) {
    EXPECT_EQ(gPostServices.SetPostCursor(C.Column, C.Row), C.Expected) << C.Column << "," << C.Row;
  }
  UINT64 Column = 0, Row = 0;
  EXPECT_EQ(gPostServices.GetPostCursor(nullptr, &Row), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gPostServices.SetPostCursor(12, 7), EFI_SUCCESS);
  ASSERT_EQ(gPostServices.GetPostCursor(&Column, &Row), EFI_SUCCESS);
  EXPECT_EQ(Column, 12u);
  EXPECT_EQ(Row, 7u);
  // A message that ran past the last row leaves the cursor below it.
  gPostMessageWindow.CursorRow = 40;
  ASSERT_EQ(gPostServices.GetPostCursor(&Column, &Row), EFI_SUCCESS);
  // The row is limited to the last one, 24, when it is read, so callers get a position that
  // SetPostCursor would accept again.
  EXPECT_EQ(Row, 24u);
}

TEST_F(PostServicesTest, PostMessagesAreRefusedWhileSwitchedOffOrWithoutAConsole) {
  // A value different from the one set below, so the read-back proves that the attribute was
  // written.
  UINT8 Attribute = 0xEE;
  EXPECT_EQ(gPostServices.SetPostMessageAttribute(0x1E), EFI_SUCCESS);
  EXPECT_EQ(gPostServices.GetPostMessageAttribute(&Attribute), EFI_SUCCESS);
  EXPECT_EQ(Attribute, 0x1E);

  ASSERT_EQ(M.SystemTable()->ConOut, nullptr);
  EXPECT_EQ(gPostServices.ShowPostMessage(u"text"), EFI_NOT_READY);
  EXPECT_EQ(gPostServices.DrawTextAsImage(u"text", 0, 0, 0, 0, 0), EFI_NOT_READY);
  // There is still no console, but the answer changes from EFI_NOT_READY to EFI_UNSUPPORTED: the
  // switch is tested before the console.
  gPostMessagesAllowed = FALSE;
  EXPECT_EQ(gPostServices.ShowPostMessage(u"text"), EFI_UNSUPPORTED);
  EXPECT_EQ(gPostServices.ShowPostMessageEx(u"text", 1), EFI_UNSUPPORTED);
  EXPECT_EQ(gPostServices.SwitchToTextPostScreen(), EFI_UNSUPPORTED);
}

TEST_F(PostServicesTest, TheProviderGetsTheEngineItemsBeforeEveryForwardedCall) {
  FakeProvider Provider;
  InstallProvider(Provider);
  ASSERT_EQ(gPostServices.InitProgressBar(1, 2, 30, 4, 3), EFI_WARN_STALE_DATA) << "the provider's own answer";
  EXPECT_EQ(gProgressBar->SetUp, FALSE) << "the engine's bar is not touched";
  ASSERT_EQ(Provider.ProgressCalls.size(), 1u);
  EXPECT_EQ(Provider.ProgressCalls[0], (std::vector<UINT64>{1, 2, 30, 4, 3}));
  // The items must arrive in this order. The Items index used below is a position in this list,
  // not an id: Items[2] is id 4 and Items[6] is id 8.
  std::vector<UINTN> Order = {0, 3, 4, 5, 6, 7, 8, 9, 12, 13};
  EXPECT_EQ(Provider.ItemIds(), Order);
  // Which pointer carries which item.
  EXPECT_EQ(Provider.Items[0].First, gDriverHiiHandle);
  EXPECT_EQ(Provider.Items[1].First, gSetupTables.Languages);
  // Counts are handed over by address, so the provider can read the current value later.
  EXPECT_EQ(Provider.Items[1].Second, &gSetupTables.LanguageCount);
  EXPECT_EQ(Provider.Items[2].First, Screen.Gop());
  EXPECT_EQ(Provider.Items[3].Second, &gPostState);
  EXPECT_EQ(Provider.Items[6].Second, &gBootOptionCount);
  EXPECT_EQ(Provider.Image, gImageHandle);

  ASSERT_EQ(gPostServices.StepProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(Provider.ProgressCalls.size(), 2u);
  // The ten items go out again with the second call, twenty in all, so the provider does not work
  // with outdated pointers.
  EXPECT_EQ(Provider.Items.size(), 2 * Order.size()) << "handed over again";
}

TEST_F(PostServicesTest, AProviderThatDeclinesLeavesTheCallToTheEngine) {
  FakeProvider Provider;
  // The provider refuses one item. The engine then has to handle the call itself, set up its own
  // bar and make no progress call to the provider.
  Provider.ItemStatus = EFI_UNSUPPORTED;
  InstallProvider(Provider);
  ASSERT_EQ(gPostServices.InitProgressBar(1, 2, 30, 4, 3), EFI_SUCCESS);
  EXPECT_TRUE(Provider.ProgressCalls.empty());
  EXPECT_EQ(gProgressBar->SetUp, TRUE);
}

TEST_F(PostServicesTest, AProviderThatArrivesLaterIsFoundAtTheNextCall) {
  // The engine sets up its own bar here, as no provider exists yet. The one recorded call below is
  // the step; the earlier set-up is not repeated for the provider.
  ASSERT_EQ(gPostServices.InitProgressBar(0, 0, 30, 4, 3), EFI_SUCCESS);
  FakeProvider Provider;
  InstallProvider(Provider);
  ASSERT_EQ(gPostServices.StepProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(Provider.ProgressCalls.size(), 1u);
}

}  // namespace
