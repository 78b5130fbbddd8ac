// The engine access interface: installed by the setup-services hook and
// handing out the current cache buffers by name and GUID.
#include "engine/core/hooks/EngineAccessInterface.h"

#include "engine/core/hooks/HookTable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "engine/core/post/PostServices.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/BlockDevice.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

// These tests run the engine access functions on a simulated machine. The first fixture declares
// three variables, stores their bytes and then reloads the cache, in that order, so the current
// values match the stored ones before a test begins. Lookups hand back pointers into that cache, a
// write by index goes to storage and comes back through a reload, and a read returns memory the
// caller must free. The second fixture swaps the message box and text entry services for functions
// that exchange data with the tests through one global record.
constexpr EFI_GUID kFirstGuid = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
// Differs from the first GUID only in its second field, so a comparison that stopped after the
// first field would confuse the two.
constexpr EFI_GUID kSecondGuid = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

class EngineAccessInterfaceTest : public EngineTest {
 protected:
  void SetUp() override {
    // The declared sizes 2, 3 and 1 must match the byte counts stored below. Two entries share a
    // name and the third name begins with it, which gives lookups both a GUID clash and a prefix
    // clash to resolve.
    LoadVariables({{2, Var(u"Turvo", kFirstGuid, 2, VARIABLE_KIND_EFI_VARSTORE)},
                   {5, Var(u"Turvo", kSecondGuid, 3, VARIABLE_KIND_EFI_VARSTORE)},
                   {6, Var(u"TurvoConfig", kFirstGuid, 1, VARIABLE_KIND_EFI_VARSTORE)}});
    Store(u"Turvo", kFirstGuid, {1, 2});
    Store(u"Turvo", kSecondGuid, {7, 8, 9});
    Store(u"TurvoConfig", kFirstGuid, {5});
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }
  // Turns a failed lookup into null, so a test can check for absence as well as presence.
  static ENGINE_ACCESS_INTERFACE *Located() {
    ENGINE_ACCESS_INTERFACE *Access = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEngineAccessInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Access)))) {
      return nullptr;
    }
    return Access;
  }
};

TEST_F(EngineAccessInterfaceTest, SlotFourTellsVariablesOfOneNameApartByGuid) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Asks for the later entry first. A search by name alone would stop at entry 2 and give 2 bytes
  // instead of 3.
  ASSERT_EQ(EngineAccessFindVariable(u"Turvo", &kSecondGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size), (Bytes{7, 8, 9}));
  EXPECT_EQ(Buffer, GetCacheEntry(&gCurrentValues, 5)->Buffer) << "the cache's own buffer";
  ASSERT_EQ(EngineAccessFindVariable(u"Turvo", &kFirstGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  // One name is shorter than both stored names, the other lies between them in length. Comparing
  // over the length of either string alone would accept one of them, so both have to match up to
  // their terminators.
  EXPECT_EQ(EngineAccessFindVariable(u"Turv", &kFirstGuid, &Buffer, &Size), EFI_NOT_FOUND) << "the whole name";
  EXPECT_EQ(EngineAccessFindVariable(u"TurvoC", &kFirstGuid, &Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F(EngineAccessInterfaceTest, AValueWrittenThroughTheBufferIsTheCurrentValue) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(EngineAccessFindVariable(u"TurvoConfig", &kFirstGuid, &Buffer, &Size), EFI_SUCCESS);
  // Writes straight into cache memory with no call afterwards, so the two checks below show the
  // cache holding 42 while storage still holds 5.
  static_cast<UINT8 *>(Buffer)[0] = 42;
  EXPECT_EQ(Value(6, 0, 1), Bytes{42});
  EXPECT_EQ(Stored(u"TurvoConfig", kFirstGuid), Bytes{5}) << "stored only by a save";
}

TEST_F(EngineAccessInterfaceTest, TheSetupServicesHookInstallsItOnceAndAnnouncesItEachTime) {
  EXPECT_EQ(Located(), nullptr);
  // Remembers how many installs were logged so far, so that the count below covers just the two
  // dispatches.
  size_t Before = M.Protocols().ImageInstalls().size();
  DispatchPrepareSetupServices();
  ENGINE_ACCESS_INTERFACE *Access = Located();
  ASSERT_NE(Access, nullptr);
  EXPECT_EQ(Access->FindVariable, EngineAccessFindVariable);
  DispatchPrepareSetupServices();
  EXPECT_EQ(M.Protocols().HandlesWith(gEngineAccessInterfaceGuid).size(), 1u);
  size_t Announcements = 0;
  // The interface and its announcement are counted differently: two dispatches must leave one
  // handle carrying the interface but two installs of the notification GUID.
  for (size_t Index = Before; Index < M.Protocols().ImageInstalls().size(); Index++) {
    Announcements += CompareGuid(&M.Protocols().ImageInstalls()[Index].Protocol, &gNotifyEngineAccessReadyGuid) ? 1 : 0;
  }
  EXPECT_EQ(Announcements, 2u);
}

TEST_F(EngineAccessInterfaceTest, SlotZeroHandsOutTheCurrentCacheAndTheVariableTable) {
  ENGINE_ACCESS_TABLES Tables = {};
  ASSERT_EQ(EngineAccessGetTables(&Tables), EFI_SUCCESS);
  // Compares addresses, not contents: the table must expose the live entry array, so later changes
  // to the cache show through it.
  EXPECT_EQ(Tables.CurrentValues, gCurrentValues.Entries);
  const ENGINE_TABLE *Variables = static_cast<const ENGINE_TABLE *>(Tables.VariableTable);
  ASSERT_NE(Variables, nullptr);
  EXPECT_EQ(Variables->Count, GetVariableCount());
  EXPECT_EQ(EngineAccessGetTables(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EngineAccessInterfaceTest, SlotOneStoresAndReloadsAndSlotTwoReadsAFreshCopy) {
  UINT8 NewValue[] = {0x33};
  // Index 6 held 5 after the setup. Both storage and cache must show 0x33 after this one call,
  // without the test reloading anything.
  ASSERT_EQ(EngineAccessWriteVariable(6, NewValue, sizeof(NewValue)), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"TurvoConfig", kFirstGuid), Bytes{0x33});
  EXPECT_EQ(Value(6, 0, 1), Bytes{0x33}) << "the cache reloaded";
  UINTN Size = 0;
  UINT8 *Copy = static_cast<UINT8 *>(EngineAccessReadVariable(5, &Size));
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Bytes(Copy, Copy + Size), (Bytes{7, 8, 9}));
  EXPECT_NE(static_cast<VOID *>(Copy), GetCacheEntry(&gCurrentValues, 5)->Buffer) << "the caller's own copy";
  // The returned copy belongs to the caller and comes from pool memory, hence the free here.
  FreePool(Copy);
}

TEST_F(EngineAccessInterfaceTest, SlotsOneAndTwoRefuseAnIndexPastTheTable) {
  const UINT32 Count = GetVariableCount();
  UINT8 Byte = 1;
  // Indexes start at zero, so Count itself is the first one out of range. The largest value
  // catches a check that adds one to the index, since that sum would wrap to 0 and look valid.
  for (UINT32 Index : {Count, Count + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(EngineAccessWriteVariable(Index, &Byte, 1), EFI_INVALID_PARAMETER) << Index;
    // Starts at a nonzero value so that the zero expected below must have been written by the
    // refused call.
    UINTN Size = 99;
    EXPECT_EQ(EngineAccessReadVariable(Index, &Size), nullptr) << Index;
    EXPECT_EQ(Size, 0u);
  }
}

TEST_F(EngineAccessInterfaceTest, SlotFiveIsTheEditStateWordAndSlotSixAlwaysZero) {
  EXPECT_EQ(EngineAccessGetStateValue(), 0u);
  gEditStateWord = EDIT_STATE_COMMIT_ACTION_11;
  EXPECT_EQ(EngineAccessGetStateValue(), EDIT_STATE_COMMIT_ACTION_11);
  // The word is global and outlives the test, so it is put back to zero for whatever runs next.
  gEditStateWord = 0;
  EXPECT_EQ(EngineAccessReserved(), 0u);
}

// The outside services the front end's slots reach: a message box and a
// text entry popup that record what they were asked and answer as told.
struct ServiceCalls {
  std::u16string Title, Message;
  UINT8 BoxType = 0;
  // Answer, Status and Typed are set by a test before the call; the other fields are filled in by
  // the replacement services. Status is shared by both services.
  UINT8 Answer = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  std::u16string Typed;
  UINT8 FieldLength = 0;
  int MessageBoxes = 0;
};
// Global because the service function pointers carry no context argument through which a test
// could pass its own record.
ServiceCalls gCalls;

// Writes the answer even when it returns an error, so a caller that ignores the status would pass
// on a plausible but wrong answer.
EFI_STATUS EFIAPI RecordingMessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  gCalls.MessageBoxes++;
  gCalls.Title = Title;
  gCalls.Message = Message;
  gCalls.BoxType = BoxType;
  *Answer = gCalls.Answer;
  return gCalls.Status;
}

// Copies up to MaxLength characters and then a terminator, so the item's buffer needs room for
// MaxLength + 1. With "overclocked" and a limit of 4 it writes "over" at 0 to 3 and the zero at 4.
// The text is written even when Status is an error, as if the user had typed before cancelling.
EFI_STATUS EFIAPI TypingTextEntry(EFI_HII_HANDLE, UINT16, TEXT_ENTRY_ITEM *Items, UINT16 Count, TEXT_ENTRY_FILTER) {
  gCalls.FieldLength = Items[0].MaxLength;
  size_t Index = 0;
  for (; Index < gCalls.Typed.size() && Index < Items[0].MaxLength; Index++) {
    Items[0].Buffer[Index] = gCalls.Typed[Index];
  }
  Items[0].Buffer[Index] = 0;
  return gCalls.Status;
}

// Slot 3 locates the post services once for the driver's life.
POST_SERVICES_INTERFACE gOutsidePostServices = {};

// Replaces the services on two routes: an installed protocol instance for code that locates the
// interface, and the global gPostServices for code that calls through it directly. The text entry
// popup is replaced on the second route alone.
class EngineAccessServicesTest : public PopupTest {
 protected:
  void SetUp() override {
    PopupTest::SetUp();
    // Clears what an earlier test left in the global record, including its answer and status.
    gCalls = ServiceCalls();
    gOutsidePostServices.ShowMessageBox = RecordingMessageBox;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                     &gOutsidePostServices),
              EFI_SUCCESS);
    // Takes the whole structure before the two pointers are overwritten; TearDown copies it back,
    // so the replacements do not leak into other tests.
    m_saved = gPostServices;
    gPostServices.ShowMessageBox = RecordingMessageBox;
    gPostServices.ShowTextEntryPopup = TypingTextEntry;
  }
  void TearDown() override { gPostServices = m_saved; }

  // The disk configuration keeps a pointer to m_stick, which is why the volume is a fixture member
  // and not a local: it has to outlive this call. The USB node in the device path and the
  // removable flag describe the disk as a stick.
  void PlugUsbStick(const std::string &Label) {
    m_stick.Label = Label;
    sim::DiskConfig Stick;
    Stick.Path = sim::DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(3, 0).Build();
    Stick.LastBlock = 0xFFFF;
    Stick.Removable = true;
    Stick.WholeDiskVolume = &m_stick;
    ASSERT_EQ(M.OwnForBoot<sim::BlockDevice>(M, Stick).Install(), EFI_SUCCESS);
  }

 private:
  POST_SERVICES_INTERFACE m_saved = {};
  sim::VolumeContents m_stick;
};

TEST_F(EngineAccessServicesTest, SlotThreeShowsTheRecordsStringsAndGivesTheAnswer) {
  ENGINE_ACCESS_MESSAGE Message = {0xFFFF, kTitle, gDriverHiiHandle, kOneLine};
  gCalls.Answer = 2;
  EXPECT_EQ(EngineAccessMessageBox(&Message, 3), 2);
  EXPECT_EQ(gCalls.Title, u"Question");
  EXPECT_EQ(gCalls.Message, u"Proceed?");
  EXPECT_EQ(gCalls.BoxType, 3);
}

TEST_F(EngineAccessServicesTest, SlotThreeGives255WhenTheBoxFails) {
  ENGINE_ACCESS_MESSAGE Message = {0, kTitle, gDriverHiiHandle, kOneLine};
  // Set to a valid-looking answer so that the failure value can come only from the status.
  gCalls.Answer = 1;
  gCalls.Status = EFI_DEVICE_ERROR;
  EXPECT_EQ(EngineAccessMessageBox(&Message, 1), ENGINE_ACCESS_MESSAGE_FAILED);
  gCalls.Status = EFI_SUCCESS;
  // The status is back to success here, so the null record alone must cause the failure value.
  EXPECT_EQ(EngineAccessMessageBox(nullptr, 1), ENGINE_ACCESS_MESSAGE_FAILED);
}

TEST_F(EngineAccessServicesTest, SlotSevenCopiesAtMostTheMaximumLength) {
  struct Case {
    std::u16string Typed;
    UINTN MaxLength;
    std::u16string Expected;
  };
  // The cases cover text shorter than the limit, text cut by it ("overclocked" at 4 gives "over"),
  // and empty text.
  for (const Case &C : {Case{u"tuner", 8, u"tuner"}, Case{u"overclocked", 4, u"over"}, Case{u"", 4, u""}}) {
    gCalls.Typed = C.Typed;
    CHAR16 Text[16];
    // Fills the array with a marker to expose writes past the end. With a limit of 4, the
    // terminator may land at index 4, and index 5 must still hold the marker.
    std::fill(std::begin(Text), std::end(Text), u'#');
    Text[0] = 0;
    ASSERT_EQ(EngineAccessEditBox(gDriverHiiHandle, kTitle, kPrompt, Text, C.MaxLength), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Text), C.Expected);
    EXPECT_EQ(Text[C.MaxLength + 1], u'#') << "nothing past the terminator's place";
    EXPECT_EQ(gCalls.FieldLength, C.MaxLength);
  }
}

TEST_F(EngineAccessServicesTest, SlotSevenLeavesTheTextWhenTheUserCancels) {
  // The replacement popup writes this text before it returns the abort, so "old" survives only if
  // the typed characters are kept from the caller's text until success.
  gCalls.Typed = u"changed";
  gCalls.Status = EFI_ABORTED;
  CHAR16 Text[8] = u"old";
  EXPECT_EQ(EngineAccessEditBox(gDriverHiiHandle, kTitle, kPrompt, Text, 7), EFI_ABORTED);
  EXPECT_EQ(std::u16string(Text), u"old");
}

TEST_F(EngineAccessServicesTest, SlotEightWithoutAUsbStickExplainsAndFails) {
  EXPECT_EQ(LaunchUserProfile(nullptr), EFI_LOAD_ERROR);
  EXPECT_EQ(gCalls.Title, u"Unable to launch KOVA User Profile");
  EXPECT_EQ(gCalls.Message,
            u"Please ensure that USB flash drive with corresponding \nfiles is plugged in, and try again.");
  EXPECT_EQ(gCalls.BoxType, 1);
}

TEST_F(EngineAccessServicesTest, SlotEightWithAUsbStickShowsTheProfilePageOverIt) {
  PlugUsbStick("PROFILES");
  EXPECT_EQ(LaunchUserProfile(nullptr), EFI_SUCCESS);
  // A single box means the profile page appeared without the error box before or after it; the
  // volume label in its text ties the page to the plugged stick.
  EXPECT_EQ(gCalls.MessageBoxes, 1);
  EXPECT_NE(gCalls.Message.find(u"PROFILES"), std::u16string::npos);
}

}  // namespace
}  // namespace engine::testing
