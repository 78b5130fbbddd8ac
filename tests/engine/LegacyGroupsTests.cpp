// Legacy device groups: the rebuild of "LegacyDevOrder" and "BootOrder",
// device names, damaged group images, the order rule, BBS priorities and
// the rearranged default image.
#include <sys/mman.h>

#include <cstring>

#include "engine/forms/OrderChange.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/standins/SpecialRows.h"
#include "tests/engine/BootOptionsTestSupport.h"

namespace engine::testing {
namespace {

// This has to be a constant expression: WithLength puts it into a braced list of bytes, and
// narrowing from UINT16 is allowed there just for a constant whose value fits in a byte.
constexpr UINT16 kHdd = BBS_HARDDISK;

// The tests on this fixture work in one order: store the boot options, BootOrder and
// LegacyDevOrder, call Enumerate, then read back what enumeration stored and built. The simulated
// BIOS has devices at table indexes 1, 2, 3 and 5. Index 4 gets no device, so a test can use that
// row for an entry which belongs to no group.
class LegacyGroupsTest : public BootOptionsTest {
 protected:
  // The base class goes first because the devices are created on its machine M. The BIOS is
  // installed last, when its rows already point to the handles.
  void SetUp() override {
    BootOptionsTest::SetUp();
    RegisterDriverStrings();
    // The table index doubles as the SATA port number, which gives each device a path of its own.
    // Index 5 is a network device, so it falls outside the hard disk group unless a test changes
    // its type.
    for (UINT16 Index : {1, 2, 3, 5}) {
      Devices.push_back(std::make_unique<TestDevice>(
          M, sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Sata(Index).Build()));
      Bios.SetDevice(Index, Index == 5 ? BBS_EMBED_NETWORK : kHdd, Devices.back()->Handle);
    }
    ASSERT_EQ(Bios.Install(M), EFI_SUCCESS);
  }
  // Maps a BBS table index to a place in Devices, where the gap at 4 is closed: 1, 2 and 3 give
  // places 0, 1 and 2, and 5 gives place 3. Pass no other index.
  TestDevice &Device(UINT16 Index) { return *Devices[Index == 5 ? 3 : Index - 1]; }
  // Stores a Boot#### option that stands for a whole device group. The group is matched by the BBS
  // type in the path, not by the name. The name is widened byte by byte, so it must be plain
  // ASCII.
  void StoreGroupOption(UINT16 Number, UINT16 Type, const char *Name) {
    StoreBoot(Number, std::u16string(Name, Name + std::strlen(Name)), LOAD_OPTION_ACTIVE, BbsPath(Type, Name));
  }
  void StoreLegacyOrder(const Bytes &Image) { Store(u"LegacyDevOrder", gLegacyDevOrderGuid, Image); }
  Bytes StoredLegacyOrder() { return Stored(u"LegacyDevOrder", gLegacyDevOrderGuid); }

  TestLegacyBios Bios;
  std::vector<std::unique_ptr<TestDevice>> Devices;
};

// One group option expands to an entry for each of its devices, while a plain option gives one
// entry: 3 + 1 = 4. Option 3 is dropped from BootOrder because the stored order holds no CD-ROM
// group for it.
TEST_F(LegacyGroupsTest, AGroupOfThreeDevicesThenAPlainOptionMakeFourEntries) {
  StoreGroupOption(1, kHdd, "HDD");
  StoreBoot(2, u"Two");
  StoreGroupOption(3, BBS_CDROM, "CD");  // no group of its kind
  StoreOrder(u"BootOrder", {1, 2, 3});
  StoreLegacyOrder(LegacyOrder({{kHdd, {1, 2, 3}}}));
  Enumerate();

  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(StoredLegacyOrder(), LegacyOrder({{kHdd, {1, 2, 3}}}));
  // There is one group, whatever its number of devices. The device count in "LegacyGroup" stays 0
  // here, since enumeration alone chooses no group.
  EXPECT_EQ(StoredCount(u"LegacyDev", gLegacyDevOrderGuid), 1);
  EXPECT_EQ(StoredCount(u"LegacyGroup", gLegacyDevOrderGuid), 0);
  EXPECT_EQ(CountBootEntries(), 4);
  EXPECT_EQ(StoredCount(u"BootNowCount", gBootNowCountGuid), 4);
  EXPECT_EQ(EntryNames(FALSE), (std::vector<std::string>{"USB SATA Device 1 HDD", "USB SATA Device 2 HDD",
                                                          "USB SATA Device 3 HDD", "Two"}));
  // The start value 99 shows that the call really writes First. Entries 0 to 2 belong to the
  // group, so entry 3 leads to option 2, whose own first entry is also 3.
  UINTN First = 99;
  EXPECT_EQ(BootOptionOfEntry(3, &First)->Number, 2);
  EXPECT_EQ(First, 3u);
  // A group option goes by the name of the first device in its group, not by its stored
  // description "HDD".
  EXPECT_EQ(Narrow(GetBootOptionName(FindBootOption(1))), "USB SATA Device 1 HDD");
}

// Type is the group's BBS type, Listed tells whether device 3 is named in "DisabledDevs", and
// Expected is the group's device list after enumeration.
struct DisabledCase {
  const char *Name;
  UINT32 Type;
  bool Listed;
  std::vector<UINT16> Expected;
};

class DisabledDevsTest : public LegacyGroupsTest, public ::testing::WithParamInterface<DisabledCase> {};

// The group starts as 0xFF03, 0x0005, where the high byte 0xFF marks device 3 as disabled. If
// DisabledDevs does not name the device, the mark is removed and it keeps its place. If it does,
// the mark stays and the entry moves behind the enabled device 5.
TEST_P(DisabledDevsTest, DisabledEntriesAreReenabledUnlessListed) {
  const DisabledCase &C = GetParam();
  // Devices 3 and 5 have different types after SetUp. Both get the type of the case, or they would
  // not belong to the same group.
  Bios.Table[3].DeviceType = static_cast<UINT16>(C.Type);
  Bios.Table[5].DeviceType = static_cast<UINT16>(C.Type);
  StoreGroupOption(1, static_cast<UINT16>(C.Type), "Group");
  StoreOrder(u"BootOrder", {1});
  StoreLegacyOrder(LegacyOrder({{C.Type, {0xFF03, 0x0005}}}));
  if (C.Listed) {
    // The value is a run of complete device paths, one behind the other. Device 3 comes second, so
    // the search has to step over a path that does not match before it finds the one that does.
    Bytes Disabled = sim::DevicePathBuilder().PciRoot().Sata(9).Build();
    Disabled.insert(Disabled.end(), Device(3).Path().begin(), Device(3).Path().end());
    Store(u"DisabledDevs", gDisabledDevsGuid, Disabled, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
  Enumerate();
  EXPECT_EQ(StoredLegacyOrder(), LegacyOrder({{C.Type, C.Expected}}));
  // A disabled device still counts as a member of its group, so the count is 2 in all three cases.
  EXPECT_EQ(FindBootOption(1)->LegacyDeviceCount, 2);
}

// In the last case device 3 is listed and is enabled all the same: the list has no effect on a
// group of embedded network devices.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisabledDevsTest,
    ::testing::Values(DisabledCase{"NotListed", kHdd, false, {0x0003, 0x0005}},
                      DisabledCase{"Listed", kHdd, true, {0x0005, 0xFF03}},
                      DisabledCase{"EmbeddedNetwork", BBS_EMBED_NETWORK, true, {0x0003, 0x0005}}),
    [](const ::testing::TestParamInfo<DisabledCase> &Info) { return std::string(Info.param.Name); });

TEST_F(LegacyGroupsTest, ABbsDescriptionNamesTheDeviceCutAtFiftyCharacters) {
  // The description lies at a real-mode address.
  constexpr uintptr_t kLow = 0x90000;
  // MAP_FIXED_NOREPLACE makes the call fail when the range is in use, where MAP_FIXED would
  // replace the existing mapping. A kernel that does not know the flag may return another address,
  // so the result is compared with the wanted one and the test is skipped if they differ.
  void *Page = mmap(reinterpret_cast<void *>(kLow), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Page != reinterpret_cast<void *>(kLow)) {
    GTEST_SKIP() << "no memory at a real-mode address";
  }
  // The text stays 60 characters long, because "Vendor Disk " replaces exactly 12 of them. The
  // copy below takes one byte more for the terminating null.
  std::string Long(60, 'x');
  Long.replace(0, 12, "Vendor Disk ");
  std::memcpy(reinterpret_cast<char *>(kLow) + 0x10, Long.c_str(), Long.size() + 1);
  // A real-mode address is segment * 16 + offset: 0x9000 * 16 + 0x10 = 0x90010, where the text was
  // copied.
  Bios.Table[2].DescStringSegment = kLow >> 4;
  Bios.Table[2].DescStringOffset = 0x10;
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {2}}}));
  Enumerate();
  // The BBS description replaces the name made from the device, and the last 10 of its 60
  // characters are cut off.
  EXPECT_EQ(EntryNames(FALSE), (std::vector<std::string>{Long.substr(0, 50)}));
  munmap(Page, 4096);
}

// The size is worked out from the last block number, so the block count is one more: (4194303 + 1)
// * 512 bytes = 2048 MB. The spaces around the bracketed size are part of the name.
TEST_F(LegacyGroupsTest, ALegacyDiskNameCarriesItsMediaSize) {
  Device(1).AddBlockIo(M, 512, 4194303);
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {1}}}));
  Enumerate();
  EXPECT_EQ(EntryNames(FALSE), (std::vector<std::string>{"USB SATA Device 1 HDD  (2048MB)  "}));
}

// Damaged images: the walks stop, nothing is rewritten, nothing is read
// outside the value.
struct MalformedCase {
  const char *Name;
  Bytes Image;
  bool FirstGroupDamaged;  // else only the whole-image walks stop
};

class MalformedLegacyOrderTest : public LegacyGroupsTest, public ::testing::WithParamInterface<MalformedCase> {};

// Each function that walks the image is called on it in turn. All must report or ignore the damage
// and leave the stored value, the caller's buffer and the BBS priorities as they were.
TEST_P(MalformedLegacyOrderTest, StopsEveryWalk) {
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {1});
  Bytes Image = GetParam().Image;
  StoreLegacyOrder(Image);
  Enumerate();
  EXPECT_EQ(StoredLegacyOrder(), Image);
  EXPECT_FALSE(IsStored(u"LegacyDev", gLegacyDevOrderGuid));
  // Enumerate gives this test no status to look at, so the group builder is called once more by
  // itself for its error code.
  EXPECT_EQ(BuildLegacyGroups(), EFI_VOLUME_CORRUPTED);

  // ArrangeLegacyGroups takes the buffer by address and may put another in its place, so it needs
  // a pool copy and not the vector's memory. After an error the holder and size must still
  // describe the original bytes.
  UINT8 *Holder = static_cast<UINT8 *>(AllocateCopyPool(Image.size(), Image.data()));
  UINTN Size = Image.size();
  EXPECT_EQ(ArrangeLegacyGroups(&Holder, &Size), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Bytes(Holder, Holder + Size), Image);
  FreePool(Holder);
  // The calls below look at the option's own group. In "CutHeader" and "TrailingBytes" that group
  // is intact and the damage lies behind it, so these calls would have no reason to fail.
  if (!GetParam().FirstGroupDamaged) {
    return;
  }

  BOOT_OPTION *Option = FindBootOption(1);
  ASSERT_NE(Option, nullptr);
  EXPECT_EQ(GetLegacyGroupName(Option), nullptr);
  // The snapshot is compared after both calls, so a partial renumbering would show. Next must stay
  // 0 too, since no priority was handed out.
  std::vector<UINT16> Before = Bios.Priorities();
  RenumberBbsPriorities(0);
  UINT16 Next = 0;
  FlagMissingBbsDevices(Bios.Table.data(), &Next, Option);
  EXPECT_EQ(Bios.Priorities(), Before);
  EXPECT_EQ(Next, 0);

  // A damaged group can still be selected. The error comes when its order is changed, and then no
  // output buffer is handed out, so there is nothing to free.
  SelectLegacyGroup(0);
  ASSERT_EQ(GetCurrentLegacyGroup(), Option);
  UINTN Offset = LEGACY_GROUP_HEADER_SIZE;
  UINT8 *Out = nullptr;
  EXPECT_TRUE(EFI_ERROR(UpdateBbsPriorityOrder(1, &Offset, &Size, &Out)));
  EXPECT_EQ(Out, nullptr);
}

// Builds a hard disk group whose length field need not agree with the bytes behind it. The header
// is six bytes: the type in four and the length in two, low byte first.
Bytes WithLength(UINT16 Length, Bytes Tail) {
  Bytes Head = {kHdd, 0, 0, 0, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  return Concat(Head, Tail);
}

// Length 3 is odd although device entries take two bytes each, length 0 leaves no room for the
// entry behind it, and length 8 reaches past the four bytes that follow. "CutHeader" adds five
// bytes of a six-byte header to a sound group, and "TrailingBytes" adds a single byte.
INSTANTIATE_TEST_SUITE_P(
    Images, MalformedLegacyOrderTest,
    ::testing::Values(MalformedCase{"OddLength", WithLength(3, {1, 0, 2}), true},
                      MalformedCase{"ZeroLength", WithLength(0, {1, 0}), true},
                      MalformedCase{"PastTheEnd", WithLength(8, {1, 0, 2, 0}), true},
                      MalformedCase{"CutHeader", Concat(LegacyOrder({{kHdd, {1}}}), {3, 0, 0, 0, 2}), false},
                      MalformedCase{"TrailingBytes", Concat(LegacyOrder({{kHdd, {1}}}), {3}), false}),
    [](const ::testing::TestParamInfo<MalformedCase> &Info) { return std::string(Info.param.Name); });

// The order rule, with D the disabled marker.
constexpr UINT16 D = 0xFFFF, A = 1, B = 2, C = 3, E = 5;

// List is the order before the change, Position the slot the user edits, Value what is chosen for
// it, and Expected the whole order afterwards.
struct RuleCase {
  std::vector<UINT16> List;
  UINTN Position;
  UINT16 Value;
  std::vector<UINT16> Expected;
};

class OrderRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The list is changed in place and keeps its length. The size passed is the number of entries, not
// of bytes, and the disabled marker is a parameter of the call.
TEST_P(OrderRuleTest, KeepsEveryEntryOnce) {
  const RuleCase &R = GetParam();
  Bytes List = sim::OptionNumberList(R.List);
  ApplyOrderChange(List.data(), R.List.size(), R.Position, R.Value, D);
  EXPECT_EQ(Numbers(List), R.Expected);
}

// Disabling a slot closes the gap and puts D last: A B C becomes B C D. A value found elsewhere
// trades places with the slot: choosing C at 0 gives C B A. If the slot holds D, the value goes
// behind the last enabled entry instead: A B D D with A at 3 gives B A D D. A value not in the
// list simply replaces the D. The same value again, or position 3 in a list of three, changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Rules, OrderRuleTest,
                         ::testing::Values(RuleCase{{A, B, C}, 0, D, {B, C, D}},
                                           RuleCase{{D, A, B}, 0, B, {D, A, B}},
                                           RuleCase{{A, B, C, E}, 1, D, {A, C, E, D}},
                                           RuleCase{{A, C, E, D}, 3, B, {A, C, E, B}},
                                           RuleCase{{A, B, D, D}, 3, A, {B, A, D, D}},
                                           RuleCase{{D, A, B, C}, 0, A, {D, B, C, A}},
                                           RuleCase{{A, B, C}, 0, C, {C, B, A}},
                                           RuleCase{{A, B, C}, 1, B, {A, B, C}},
                                           RuleCase{{A, B, C}, 3, E, {A, B, C}}));

// The group's option stands second in BootOrder, yet SelectLegacyGroup(0) finds it: the index
// counts groups, not boot options.
TEST_F(LegacyGroupsTest, ChangingAGroupPositionGivesTheWholeOrderBack) {
  StoreBoot(2, u"Two");
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {2, 1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {1, 2, 3}}}));
  Enumerate();
  SelectLegacyGroup(0);
  ASSERT_EQ(GetCurrentLegacyGroup(), FindBootOption(1));
  // Offset points at the slot to change, here the group's first device, behind the group header.
  UINTN Offset = FindBootOption(1)->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE;
  UINTN Size = 0;
  UINT8 *Out = nullptr;
  // Storing the marker in slot 0 moves devices 2 and 3 up and puts the marker last. The call
  // returns the complete image in a new buffer, which the caller frees, and sets Offset to 0 to
  // match that image.
  ASSERT_EQ(UpdateBbsPriorityOrder(gSetupTables.BootOrderDisabledMarker, &Offset, &Size, &Out), EFI_SUCCESS);
  EXPECT_EQ(Offset, 0u);
  EXPECT_EQ(Bytes(Out, Out + Size), LegacyOrder({{kHdd, {2, 3, gSetupTables.BootOrderDisabledMarker}}}));
  FreePool(Out);
  // There is one group, so index 1 is out of range. That clears the current group and does not
  // keep the earlier choice.
  SelectLegacyGroup(1);
  EXPECT_EQ(GetCurrentLegacyGroup(), nullptr);
}

// The text menu's group row: its group becomes the current one, and the
// priority page's template counts its devices in "LegacyGroup".
class LegacyGroupRowTest : public LegacyGroupsTest {
 protected:
  // The variable is added in the constructor because GoogleTest runs it before SetUp, so the entry
  // is there when the fixture is set up. Its two bytes match the UINT16 the test reads back.
  LegacyGroupRowTest() {
    MoreVariables[ENGINE_VARIABLE_LEGACY_GROUP] = Var(u"LegacyGroup", gLegacyDevOrderGuid, 2, VARIABLE_KIND_CACHE_ONLY);
  }
};

TEST_F(LegacyGroupRowTest, ChoosesItsGroupAndGivesItsDeviceCountToThePriorityRows) {
  StoreBoot(2, u"Two");
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {2, 1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {1, 2, 3}}}));
  Enumerate();
  // The cache is loaded after enumeration and before the row is activated, because the device
  // count is read back through it at the end.
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  CONTROL_RECORD Control = {};
  Control.DestinationPageId = 7;
  SPECIAL_ROW Row = {&Control, 0, SPECIAL_KIND_LEGACY_GROUP, SPECIAL_FLAG_ACT_BY_KIND, FALSE, {}, 1};
  UINT16 Destination = 0;
  // Activating the row has three effects, checked one by one: the destination page comes from the
  // control record, the row's group becomes the current one, and the group's device count goes to
  // "LegacyGroup".
  ActivateSpecialRow(&Row, &Destination);
  EXPECT_EQ(Destination, 7);
  EXPECT_EQ(GetCurrentLegacyGroup(), FindBootOption(1));
  UINT16 Devices = 0;
  ASSERT_EQ(GetVariableValue(ENGINE_VARIABLE_LEGACY_GROUP, 0, sizeof(Devices), &Devices, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Devices, 3);
}

TEST_F(LegacyGroupsTest, PrioritiesFollowTheGroupsAndFlagDevicesTheyDropped) {
  // Row 4 belongs to no group. Its special priority is set beforehand to show that the assignment
  // leaves such a row alone.
  Bios.Table[4].BootPriority = BBS_LOWEST_PRIORITY;
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {2, 1, 3}}}));
  Enumerate();
  BOOT_OPTION *Option = FindBootOption(1);

  // The priority is the place in the group, not the table index: the order 2, 1, 3 gives device 2
  // priority 0, device 1 priority 1 and device 3 priority 2. Device 5 is in no group and stays
  // unprioritized.
  AssignBootPriorities(Option, nullptr, 0);
  std::vector<UINT16> P = Bios.Priorities();
  EXPECT_EQ((std::vector<UINT16>{P[1], P[2], P[3], P[4]}), (std::vector<UINT16>{1, 0, 2, BBS_LOWEST_PRIORITY}));
  EXPECT_EQ(P[5], BBS_UNPRIORITIZED_ENTRY);

  // The stored group lost device 3 since the enumeration.
  StoreLegacyOrder(LegacyOrder({{kHdd, {2, 1}}}));
  // Here the boot options are passed as a list of numbers. The group is read again from the stored
  // variable, so device 3, known from the enumeration but now gone, is marked as not to be booted
  // from.
  UINT16 Entries[] = {1};
  AssignBootPriorities(Option, Entries, 1);
  P = Bios.Priorities();
  EXPECT_EQ((std::vector<UINT16>{P[1], P[2], P[3]}), (std::vector<UINT16>{1, 0, BBS_DO_NOT_BOOT_FROM}));

  // The second argument is a place in the group, not a table index. Device 1 moves to priority 0,
  // device 2 follows at 1, and the mark on device 3 stays. Place 3 lies beyond the group and is
  // refused.
  ASSERT_EQ(BootBbsDeviceFirst(Option, 1), EFI_SUCCESS);  // device 1, second in the group
  P = Bios.Priorities();
  EXPECT_EQ((std::vector<UINT16>{P[1], P[2], P[3]}), (std::vector<UINT16>{0, 1, BBS_DO_NOT_BOOT_FROM}));
  EXPECT_EQ(BootBbsDeviceFirst(Option, 3), EFI_INVALID_PARAMETER);
}

// The default image has three groups, but just the hard disk group has a boot option, so the other
// two are left out. The device order 3, 2, 1 comes from the default and not from the stored 1, 2,
// 3.
TEST_F(LegacyGroupsTest, ArrangedDefaultsHoldOnlyTheGroupsTaken) {
  StoreGroupOption(1, kHdd, "HDD");
  StoreOrder(u"BootOrder", {1});
  StoreLegacyOrder(LegacyOrder({{kHdd, {1, 2, 3}}}));
  Enumerate();
  Bytes Default = LegacyOrder({{BBS_CDROM, {5, 6}}, {kHdd, {3, 2, 1}}, {BBS_USB, {7, 8}}});
  UINT8 *Holder = static_cast<UINT8 *>(AllocateCopyPool(Default.size(), Default.data()));
  UINTN Size = Default.size();
  ASSERT_EQ(ArrangeLegacyGroups(&Holder, &Size), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Holder, Holder + Size), LegacyOrder({{kHdd, {3, 2, 1}}}));
  // The offset refers to the arranged image, where the group is now first, and not to its place
  // behind the CD-ROM group in the default.
  EXPECT_EQ(FindBootOption(1)->LegacyOrderOffset, 0);
  FreePool(Holder);
}

TEST_F(LegacyGroupsTest, DevicesAreDescribedByTheirPathNodes) {
  MAC_ADDR_DEVICE_PATH Mac = {};
  // The length of a path node is stored as two bytes, low byte first. The node is shorter than 256
  // bytes, so the high byte is 0.
  Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(Mac), 0}};
  const UINT8 Address[] = {0x52, 0x54, 0x00, 0x12, 0x34, 0xAB};
  std::memcpy(Mac.MacAddress.Addr, Address, sizeof(Address));
  // Interface type 1 is Ethernet, whose addresses use the first six bytes of the 32-byte address
  // field. The expected name has just these six.
  Mac.IfType = 1;
  std::vector<UINT8> Path = sim::DevicePathBuilder().PciRoot().Pci(3, 0).Build();
  // The node goes in front of the four-byte end node. Behind it, a walk along the path would stop
  // before reaching the new node.
  Path.insert(Path.end() - 4, reinterpret_cast<UINT8 *>(&Mac), reinterpret_cast<UINT8 *>(&Mac) + sizeof(Mac));
  TestDevice Nic(M, Path);
  CHAR16 *Text = GetBbsDeviceDescription(Nic.Handle, 5, nullptr);
  EXPECT_EQ(Narrow(Text), "Mac: 5254001234AB");
  FreePool(Text);

  // ATAPI: IDENTIFY word 76 with SATA speeds names the port.
  ATAPI_DEVICE_PATH Atapi = {};
  Atapi.Header = {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {sizeof(Atapi), 0}};
  // 1 selects the secondary channel. The master/slave field stays 0, which means master.
  Atapi.PrimarySecondary = 1;
  std::vector<UINT8> IdePath = sim::DevicePathBuilder().PciRoot().Build();
  IdePath.insert(IdePath.end() - 4, reinterpret_cast<UINT8 *>(&Atapi),
                 reinterpret_cast<UINT8 *>(&Atapi) + sizeof(Atapi));
  TestDevice Ide(M, IdePath);
  std::vector<HDD_INFO> Hdd(2);
  std::memset(Hdd.data(), 0, Hdd.size() * sizeof(HDD_INFO));
  // The HDD records are still all zero, so word 76 reports no SATA speed and the name falls back
  // to channel and drive.
  Text = GetBbsDeviceDescription(Ide.Handle, 3, Hdd.data(), Hdd.size());
  EXPECT_EQ(Narrow(Text), "Secondary Master");
  FreePool(Text);
  Hdd[1].IdentifyDrive[0][76] = 0x0004;
  Text = GetBbsDeviceDescription(Ide.Handle, 3, Hdd.data(), Hdd.size());
  EXPECT_EQ(Narrow(Text), "SATA 2");
  FreePool(Text);
  // BBS index 0 has no HDD information entry.
  Text = GetBbsDeviceDescription(Ide.Handle, 0, Hdd.data(), Hdd.size());
  // The record with the SATA word is still there, but index 0 does not reach it, so the channel
  // name comes back.
  EXPECT_EQ(Narrow(Text), "Secondary Master");
  FreePool(Text);
}

}  // namespace
}  // namespace engine::testing
