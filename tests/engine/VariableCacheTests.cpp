// The value caches: byte access past an entry's end, the direct variables,
// the order masks, the language conversion, user defaults and the
// dynamic page count.
#include <ostream>
#include <tuple>

#include "engine/core/boot/BootOptions.h"
#include "tests/engine/EngineTestSupport.h"

namespace engine::testing {
namespace {

// Checks how variable values travel between storage, the caches and the setup code. The fixture
// loads a table of variable records and seeds storage; a test adds whatever stored values,
// languages or option tables it needs, and BuildCache then fills gCurrentValues (the working
// values) and gLoadedValues (the snapshot). Seeding has to come first, because the build is what
// reads storage and applies the order masks. After that, tests change values through the cache
// calls and compare whole entries (Entry), slices (Value) and storage (Stored). The user defaults
// tests at the end go one step further and carry values through a packed image.
constexpr UINT32 kAlpha = 47;    // 8 bytes, direct (an engine index of the direct range)
constexpr UINT32 kBeta = 48;     // 2 bytes
constexpr UINT32 kGamma = 49;    // attributes 0 in the record
constexpr UINT32 kAbsent = 50;   // not in storage
constexpr UINT32 kCacheOnly = 51;

class VariableCacheTest : public EngineTest {
 protected:
  void SetUp() override {
    // The number after the GUID is the record's size. It matters beyond documentation: restoring
    // user defaults matches a saved value against it, so Alpha's 8 and Beta's 2 are relied on
    // below. The order variables and UserDefaults have size 0, as their stored length differs from
    // test to test.
    LoadVariables({
        {ENGINE_VARIABLE_LANGUAGE, Var(u"PlatformLang", gEfiGlobalVariableGuid, 6)},
        {ENGINE_VARIABLE_USER_DEFAULTS, Var(u"UserDefaults", kVendorGuid, 0)},
        {ENGINE_VARIABLE_BOOT_ORDER, Var(u"BootOrder", gEfiGlobalVariableGuid, 0)},
        {ENGINE_VARIABLE_LEGACY_ORDER, Var(u"LegacyDevOrder", gLegacyDevOrderGuid, 0)},
        {ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT,
         Var(u"DynamicPageCount", kVendorGuid, 8, VARIABLE_KIND_EFI_VARSTORE, EFI_VARIABLE_BOOTSERVICE_ACCESS)},
        {ENGINE_VARIABLE_DRIVER_ORDER, Var(u"DriverOrder", gEfiGlobalVariableGuid, 0)},
        {kAlpha, Var(u"Alpha", kVendorGuid, 8)},
        {kBeta, Var(u"Beta", kVendorGuid, 2)},
        {kGamma, Var(u"Gamma", kVendorGuid, 1, 0, 0)},
        {kAbsent, Var(u"Absent", kVendorGuid, 4)},
        {kCacheOnly, Var(u"CacheOnly", kVendorGuid, 2, VARIABLE_KIND_CACHE_ONLY)},
    });
    // Absent and CacheOnly are deliberately not stored here; tests depend on their entries
    // starting out empty.
    Store(u"Alpha", kVendorGuid, {1, 2, 3, 4, 5, 6, 7, 8});
    Store(u"Beta", kVendorGuid, {0xB0, 0xB1});
    Store(u"Gamma", kVendorGuid, {0x60});
  }
  // Reloads both global caches from storage. Template, if given, supplies values for variables
  // that storage lacks; it stays the caller's to free.
  void BuildCache(const VARIABLE_CACHE *Template = nullptr) { ASSERT_EQ(ReloadVariableCache(Template), EFI_SUCCESS); }
};

struct ByteAccess {
  // Also becomes the test name's suffix, so it has to be unique and made of characters that
  // GoogleTest accepts in a name.
  const char *What;
  bool Write;
  UINT32 Index;
  UINTN Offset;
  Bytes Data;            // written, or the width of a read (its size)
  EFI_STATUS Status;
  Bytes Read;            // what a read gives
  Bytes EntryAfter;      // the cache entry afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ByteAccess. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ByteAccess &C, std::ostream *Out) { *Out << C.What; }

class ByteAccessTest : public VariableCacheTest, public ::testing::WithParamInterface<ByteAccess> {};

TEST_P(ByteAccessTest, StaysInsideTheEntryAndFollowsTheRules) {
  const ByteAccess &C = GetParam();
  BuildCache();
  // A copy, because the parameter is const and a read overwrites the buffer. Reads start from 0xEE
  // bytes, so a zero in the result was put there by the call, and a remaining 0xEE means the
  // buffer was left alone.
  Bytes Buffer = C.Data;
  EXPECT_EQ(CopyCacheBytes(C.Write, &gCurrentValues, C.Index, C.Offset, Buffer.size(), Buffer.data()), C.Status);
  if (!C.Write) {
    EXPECT_EQ(Buffer, C.Read);
  }
  EXPECT_EQ(Entry(gCurrentValues, C.Index), C.EntryAfter);
}

// Must equal the bytes SetUp stores for Alpha.
const Bytes kAlphaValue = {1, 2, 3, 4, 5, 6, 7, 8};

// Reads past the end succeed and are padded with zeros: offset 6, width 4 in an 8-byte entry gives
// 7, 8, 0, 0. The two failing reads differ: an absent variable still zeroes the buffer, while
// index 400 leaves it untouched. Writes grow the entry and zero the gap: offset 10, width 2 makes
// 12 bytes, with bytes 8 and 9 zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteAccessTest,
    ::testing::Values(
        ByteAccess{"ReadInside", false, kAlpha, 2, Bytes(3, 0xEE), EFI_SUCCESS, {3, 4, 5}, kAlphaValue},
        ByteAccess{"ReadOverTheEnd", false, kAlpha, 6, Bytes(4, 0xEE), EFI_SUCCESS, {7, 8, 0, 0}, kAlphaValue},
        ByteAccess{"ReadAtTheEnd", false, kAlpha, 8, Bytes(4, 0xEE), EFI_SUCCESS, {0, 0, 0, 0}, kAlphaValue},
        ByteAccess{"ReadFarPastTheEnd", false, kAlpha, 0x10000, Bytes(2, 0xEE), EFI_SUCCESS, {0, 0}, kAlphaValue},
        ByteAccess{"ReadOfAnAbsentVariable", false, kAbsent, 0, Bytes(4, 0xEE), EFI_INVALID_PARAMETER, {0, 0, 0, 0}, {}},
        ByteAccess{"ReadOfAnIndexOutOfRange", false, 400, 0, Bytes(2, 0xEE), EFI_INVALID_PARAMETER, Bytes(2, 0xEE), {}},
        ByteAccess{"WriteInside", true, kAlpha, 1, {0xAA}, EFI_SUCCESS, {}, {1, 0xAA, 3, 4, 5, 6, 7, 8}},
        ByteAccess{"WritePastTheEndGrowsTheEntry", true, kAlpha, 10, {0xAA, 0xBB}, EFI_SUCCESS, {},
                   {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0xAA, 0xBB}},
        ByteAccess{"WriteToAnAbsentVariableCreatesIt", true, kAbsent, 2, {0xCC}, EFI_SUCCESS, {}, {0, 0, 0xCC}},
        ByteAccess{"WriteOfWidthZero", true, kAlpha, 0, {}, EFI_INVALID_PARAMETER, {}, kAlphaValue}),
    [](const ::testing::TestParamInfo<ByteAccess> &Info) { return std::string(Info.param.What); });

// Seven is non-volatile (1), boot service (2) and runtime (4) access together. The write must use
// these attributes too, not the record's original 0.
TEST_F(VariableCacheTest, AttributesZeroReadAsSevenAndStaySo) {
  BuildCache();
  EXPECT_EQ(GetVariableRecord(kGamma)->Attributes, kNvBsRt);

  Bytes Value = {0x61};
  ASSERT_EQ(WriteVariableByIndex(kGamma, Value.data(), Value.size()), EFI_SUCCESS);
  auto Written = M.Variables().Find(u"Gamma", kVendorGuid);
  ASSERT_TRUE(Written.has_value());
  EXPECT_EQ(Written->Attributes, kNvBsRt);
  EXPECT_EQ(Entry(gCurrentValues, kGamma), Value) << "the entry is reloaded from storage";
}

TEST_F(VariableCacheTest, CacheOnlyVariablesAreNeverReadFromStorage) {
  // Storage gets a value on purpose, so that an empty entry proves the build did not look there.
  // The later read giving 3, 0 instead of 9, 9 shows the same for ReadVariableByIndex, whose
  // result the caller frees.
  Store(u"CacheOnly", kVendorGuid, {9, 9});
  BuildCache();
  EXPECT_TRUE(Entry(gCurrentValues, kCacheOnly).empty());

  Bytes Count = {3, 0};
  ASSERT_EQ(SetVariableValue(kCacheOnly, 0, 2, Count.data()), EFI_SUCCESS);
  UINTN Size = 0;
  VOID *Copy = ReadVariableByIndex(kCacheOnly, &Size);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Copy), static_cast<UINT8 *>(Copy) + Size), Count);
  FreePool(Copy);
}

TEST_F(VariableCacheTest, OrderEntriesOfInactiveUnhiddenOptionsReadAsTheDisabledMarker) {
  // Covers the four combinations of active and hidden. Only option 2, with neither flag, is
  // masked; hidden option 3 keeps its number although it is inactive. gSetupTables points at these
  // local arrays, so they must be in scope when the cache is built.
  BOOT_OPTION Boot[] = {
      {1, LOAD_OPTION_ACTIVE, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {2, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {3, LOAD_OPTION_HIDDEN, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {4, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  BOOT_OPTION Drivers[] = {
      {0x10, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
      {0x11, LOAD_OPTION_ACTIVE, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  gSetupTables.BootOptions = Boot;
  gSetupTables.BootOptionCount = 4;
  gSetupTables.BootOrderDisabledMarker = 0xFFFF;
  gSetupTables.DriverOptions = Drivers;
  gSetupTables.DriverOptionCount = 2;
  // Differs from the boot marker, so mixing up the two would show.
  gSetupTables.DriverOrderDisabledMarker = 0xFFFE;
  // Option 9 has no record: it keeps its number.
  Store(u"BootOrder", gEfiGlobalVariableGuid, {4, 0, 2, 0, 3, 0, 1, 0, 9, 0});
  Store(u"DriverOrder", gEfiGlobalVariableGuid, {0x11, 0, 0x10, 0});
  BuildCache();

  EXPECT_EQ(Entry(gCurrentValues, ENGINE_VARIABLE_BOOT_ORDER), (Bytes{4, 0, 0xFF, 0xFF, 3, 0, 1, 0, 9, 0}));
  EXPECT_EQ(Entry(gCurrentValues, ENGINE_VARIABLE_DRIVER_ORDER), (Bytes{0x11, 0, 0xFE, 0xFF}));
  EXPECT_EQ(Entry(gLoadedValues, ENGINE_VARIABLE_BOOT_ORDER), (Bytes{4, 0, 2, 0, 3, 0, 1, 0, 9, 0}))
      << "the snapshot keeps the stored order";
}

TEST_F(VariableCacheTest, DisabledLegacyDevicesReadAsTheMarkerInsideCompleteGroupsOnly) {
  gSetupTables.BootOrderDisabledMarker = 0xFFF0;
  // Each group is a 4-byte type, a 2-byte length that counts itself, and 2-byte devices. Length 6
  // is therefore 2 + 2 devices of 2 bytes, and length 4 holds one device. A high byte of 0xFF
  // marks a device as disabled, as in 0xFF05.
  Bytes Order = {
      2, 0, 0, 0, 6, 0, 0x03, 0x00, 0x05, 0xFF,  // HDD: devices 3 and disabled 5
      3, 0, 0, 0, 4, 0, 0x07, 0xFF,              // CD: disabled 7
      5, 0, 0, 0, 0x40, 0, 0x01, 0xFF,           // its length runs past the value
  };
  Store(u"LegacyDevOrder", gLegacyDevOrderGuid, Order);
  BuildCache();

  Bytes Expected = Order;
  // Offset 8 is the second device of the first group; offset 16 is the only device of the second,
  // which starts at 10 and has a 6-byte header. The 0xFF01 in the last group stays, since its
  // length of 0x40 exceeds the bytes left.
  Expected[8] = 0xF0;
  Expected[9] = 0xFF;
  Expected[16] = 0xF0;
  Expected[17] = 0xFF;
  EXPECT_EQ(Entry(gCurrentValues, ENGINE_VARIABLE_LEGACY_ORDER), Expected);
}

TEST_F(VariableCacheTest, LanguageIndexesAreConvertedToCodesAndStoredAtOnce) {
  UseLanguages({"en-US", "fr-FR", "de-DE"});
  Store(u"PlatformLang", gEfiGlobalVariableGuid, {'f', 'r', '-', 'F', 'R', 0});
  BuildCache();
  // Storage holds the code as text with a terminating zero, but callers see its position in the
  // language table as a little-endian number: fr-FR is 1.
  EXPECT_EQ(Value(ENGINE_VARIABLE_LANGUAGE, 0, 2), (Bytes{1, 0}));

  Bytes Third = {2, 0};
  ASSERT_EQ(SetVariableValue(ENGINE_VARIABLE_LANGUAGE, 0, 2, Third.data()), EFI_SUCCESS);
  // Unlike an ordinary value, which SetVariableValue changes only in the cache, the language
  // reaches storage within the same call.
  EXPECT_EQ(Stored(u"PlatformLang", gEfiGlobalVariableGuid), (Bytes{'d', 'e', '-', 'D', 'E', 0}));
  EXPECT_EQ(Value(ENGINE_VARIABLE_LANGUAGE, 0, 2), (Bytes{2, 0}));

  // A one-byte question gets one byte.
  Bytes Narrow(1, 0xEE);
  ASSERT_EQ(GetVariableValue(ENGINE_VARIABLE_LANGUAGE, 0, 1, Narrow.data(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Narrow, Bytes{2});
  Bytes NarrowFirst = {0};
  ASSERT_EQ(SetVariableValue(ENGINE_VARIABLE_LANGUAGE, 0, 1, NarrowFirst.data()), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"PlatformLang", gEfiGlobalVariableGuid), (Bytes{'e', 'n', '-', 'U', 'S', 0}));
}

TEST_F(VariableCacheTest, ALanguageIndexBeyondTheTableIsRefusedAndNothingIsStored) {
  UseLanguages({"en-US", "fr-FR"});
  Store(u"PlatformLang", gEfiGlobalVariableGuid, {'f', 'r', '-', 'F', 'R', 0});
  BuildCache();
  // Comparing the count as well catches a rewrite of the old code, which the stored bytes alone
  // would not reveal.
  unsigned WritesBefore = M.Variables().WriteCount(u"PlatformLang");

  // With two languages the highest valid index is 1, so 2 is the first one refused.
  Bytes Beyond = {2, 0};
  EXPECT_EQ(SetVariableValue(ENGINE_VARIABLE_LANGUAGE, 0, 2, Beyond.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Stored(u"PlatformLang", gEfiGlobalVariableGuid), (Bytes{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_EQ(M.Variables().WriteCount(u"PlatformLang"), WritesBefore);
  EXPECT_EQ(Value(ENGINE_VARIABLE_LANGUAGE, 0, 2), (Bytes{1, 0}));
}

TEST_F(VariableCacheTest, WithoutAnyCacheValuesAreNotReady) {
  Bytes Buffer(2, 0);
  EXPECT_EQ(GetVariableValue(kBeta, 0, 2, Buffer.data(), FALSE), EFI_NOT_READY);
  EXPECT_EQ(SetVariableValue(kBeta, 0, 2, Buffer.data()), EFI_NOT_READY);

  BuildCache();
  EXPECT_EQ(Value(kBeta, 0, 2), (Bytes{0xB0, 0xB1}));
  // Freeing has to bring back the not-ready state seen before the first build, for reads and
  // writes alike.
  FreeAllVariableCaches();
  EXPECT_EQ(GetVariableValue(kBeta, 0, 2, Buffer.data(), TRUE), EFI_NOT_READY);
  EXPECT_EQ(SetVariableValue(kBeta, 0, 2, Buffer.data()), EFI_NOT_READY);
}

TEST_F(VariableCacheTest, VariablesStorageLacksTakeTheTemplatesValue) {
  BuildCache();
  VARIABLE_CACHE Defaults = {};
  // Builds a separate cache that the test owns. Writing kAbsent into it leaves storage and the
  // current cache alone, so the value found after the reload can only have come from the template.
  ASSERT_EQ(BuildVariableCache(&Defaults), EFI_SUCCESS);
  Bytes Fallback = {0xD1, 0xD2, 0xD3, 0xD4};
  ASSERT_EQ(CopyCacheBytes(TRUE, &Defaults, kAbsent, 0, 4, Fallback.data()), EFI_SUCCESS);

  BuildCache(&Defaults);
  EXPECT_EQ(Entry(gCurrentValues, kAbsent), Fallback);
  EXPECT_EQ(Entry(gCurrentValues, kAlpha), kAlphaValue) << "stored values win";
  FreeVariableCache(&Defaults);
}

TEST_F(VariableCacheTest, TheDynamicPageCountOfTheCurrentCacheSurvivesARebuild) {
  Store(u"DynamicPageCount", kVendorGuid, {2, 0, 0, 0, 0, 0, 0, 0}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  BuildCache();
  // Storage was seeded with 2, so 5 after the rebuild shows that the count was carried over from
  // the old current cache. The snapshot receives it too. Only the low two of the eight bytes are
  // written; the rest remain zero.
  Bytes Five = {5, 0};
  ASSERT_EQ(SetVariableValueQuiet(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, 0, 2, Five.data()), EFI_SUCCESS);

  BuildCache();
  EXPECT_EQ(Value(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, 0, 2), Five);
  EXPECT_EQ(Entry(gLoadedValues, ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
  // A second rebuild shows that the carried value is itself carried on.
  BuildCache();
  EXPECT_EQ(Value(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, 0, 2), Five);
}

TEST_F(VariableCacheTest, SetVariableValueRunsTheHookAndFlagExceptForEngineState) {
  BuildCache();
  Bytes Value = {7, 7};
  gValueWritten = FALSE;
  ASSERT_EQ(SetVariableValue(kBeta, 0, 2, Value.data()), EFI_SUCCESS);
  EXPECT_TRUE(gValueWritten);

  // Cleared by hand, because the write to Beta has just set it.
  gValueWritten = FALSE;
  ASSERT_EQ(SetVariableValue(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, 0, 2, Value.data()), EFI_SUCCESS);
  EXPECT_FALSE(gValueWritten);
  EXPECT_EQ(Stored(u"Beta", kVendorGuid), (Bytes{0xB0, 0xB1})) << "only the cache changes";
}

//
// User defaults.
//
Bytes UserDefaultsImage(const std::vector<std::tuple<UINT32, std::u16string, Bytes>> &Entries) {
  // Packs an image as RestoreUserDefaults reads it: a 4-byte entry count, then for each entry a
  // header directly followed by its value, without padding between them. Only the lowest count
  // byte is filled in, which limits the helper to 255 entries.
  Bytes Image(4, 0);
  Image[0] = static_cast<uint8_t>(Entries.size());
  for (const auto &[Index, Name, Value] : Entries) {
    // Zeroed first, so that the copied name ends in a zero; the name must be shorter than the
    // field.
    USER_DEFAULTS_ENTRY Header = {};
    Header.VariableIndex = Index;
    Header.Size = static_cast<UINT16>(Value.size());
    Header.Guid = kVendorGuid;
    std::copy(Name.begin(), Name.end(), Header.Name);
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Header);
    Image.insert(Image.end(), Raw, Raw + sizeof(Header));
    Image.insert(Image.end(), Value.begin(), Value.end());
  }
  return Image;
}

TEST_F(VariableCacheTest, UserDefaultsRoundTrip) {
  Store(u"BootOrder", gEfiGlobalVariableGuid, {1, 0});
  BuildCache();
  ASSERT_EQ(SaveUserDefaults(), EFI_SUCCESS);
  Bytes Image = Stored(u"UserDefaults", kVendorGuid);
  ASSERT_GE(Image.size(), 4u);
  UINT32 Count;
  std::memcpy(&Count, Image.data(), 4);
  EXPECT_EQ(Count, GetVariableCount() - 6) << "3, 4, 7, 8, 11 and 12 are left out";
  EXPECT_EQ(Entry(gCurrentValues, ENGINE_VARIABLE_USER_DEFAULTS), Image) << "written and reloaded";

  // Ten bytes on purpose: writing them all grows Alpha's entry from 8 to 10, so the saved size no
  // longer equals the entry's size and only the record's 8 still matches.
  Bytes Changed = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(SetVariableValue(kAlpha, 0, Changed.size(), Changed.data()), EFI_SUCCESS);
  ASSERT_EQ(SetVariableValue(kBeta, 0, 2, Changed.data()), EFI_SUCCESS);
  // Cleared after the edits, so that only the restore can account for the flag being set.
  gSettingsChanged = FALSE;
  RestoreUserDefaults();

  EXPECT_EQ(Value(kBeta, 0, 2), (Bytes{0xB0, 0xB1}));
  EXPECT_EQ(Value(kAlpha, 0, 8), kAlphaValue) << "the grown entry has a saved size of 8: found by record size";
  EXPECT_TRUE(gSettingsChanged);
}

TEST_F(VariableCacheTest, UserDefaultsFindAVariableThatMovedToAnotherIndex) {
  // Saved while "Beta" stood at index 40 (before a formset was added).
  Store(u"UserDefaults", kVendorGuid, UserDefaultsImage({{40, u"Beta", {0x12, 0x34}}, {kAlpha, u"Alpha", {9}}}));
  BuildCache();
  RestoreUserDefaults();

  // The saved index 40 is not Beta's, yet the value arrives at 48 through its name and its size of
  // 2. Alpha's entry has the right index and name, but 1 byte against a record size of 8, so it is
  // skipped.
  EXPECT_EQ(Value(kBeta, 0, 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(Value(kAlpha, 0, 8), kAlphaValue) << "a value of another size matches no variable";
}

TEST_F(VariableCacheTest, RestoringStopsAtTheFirstEntryThatDoesNotFitTheImage) {
  Bytes Image = UserDefaultsImage({{kBeta, u"Beta", {0x55, 0x66}}, {kAlpha, u"Alpha", kAlphaValue}});
  Image[0] = 9;                  // more entries than the image holds
  // Leaves 5 of Alpha's 8 value bytes. The entry before it is still restored, and nothing of the
  // cut one is applied.
  Image.resize(Image.size() - 3);  // and the last one cut short
  Store(u"UserDefaults", kVendorGuid, Image);
  BuildCache();
  // Differs from the value in the image, so that an untouched Alpha can be told from a restored
  // one.
  Bytes Changed = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(SetVariableValueQuiet(kAlpha, 0, 8, Changed.data()), EFI_SUCCESS);
  RestoreUserDefaults();

  EXPECT_EQ(Value(kBeta, 0, 2), (Bytes{0x55, 0x66}));
  EXPECT_EQ(Value(kAlpha, 0, 8), Changed);
}

TEST_F(VariableCacheTest, ValuesTooLargeForTheImageAreLeftOutAndReported) {
  BuildCache();
  // One byte more than the entry header's 16-bit size can express (0xFFFF).
  Bytes Large(0x10000, 0xAB);
  ASSERT_EQ(SetVariableValueQuiet(kAbsent, 0, Large.size(), Large.data()), EFI_SUCCESS);
  EXPECT_EQ(SaveUserDefaults(), EFI_BAD_BUFFER_SIZE);
  Bytes Image = Stored(u"UserDefaults", kVendorGuid);
  UINT32 Count;
  std::memcpy(&Count, Image.data(), 4);
  // One fewer than in the round trip: the six variables left out there, plus kAbsent. The error
  // therefore does not stop the image from being written with the values that fit.
  EXPECT_EQ(Count, GetVariableCount() - 7);
}

}  // namespace
}  // namespace engine::testing
