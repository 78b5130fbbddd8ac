// The default caches: stored values, then each control's built-in
// defaults, then the "StdDefaults" and "MfgDefaults" images.
#include "engine/core/defaults/DefaultImages.h"

#include <ostream>

#include "tests/engine/EngineTestSupport.h"
#include "tools/setupdata/NvarImageBuilder.h"

namespace engine::testing {
namespace {

constexpr EFI_GUID kPasswordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
// Both indexes share one table with the ENGINE_VARIABLE_ constants listed in SetUp, so a new one
// must not repeat a number already used there.
constexpr UINT32 kWide = 47;    // 100 bytes
constexpr UINT32 kOptions = 48; // 4 bytes, set by the controls of a page

// Byte Index holds From + Index, wrapping after 255. Filled(100, 0) gives 0, 1, up to 99, so a
// shifted or cut copy cannot compare equal.
Bytes Filled(size_t Size, uint8_t From) {
  Bytes Out(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Out[Index] = static_cast<uint8_t>(From + Index);
  }
  return Out;
}

class DefaultImagesTest : public EngineTest {
 protected:
  // The last argument of Var is the size in bytes: 6 holds "en-US" with its zero, 81 the password
  // record. The two orders are declared with 0 and still expected at their stored length, such as
  // four bytes for two entries.
  void SetUp() override {
    LoadVariables({
        {ENGINE_VARIABLE_LANGUAGE, Var(u"PlatformLang", gEfiGlobalVariableGuid, 6)},
        {ENGINE_VARIABLE_PASSWORDS, Var(u"ZORVLOSetup", kPasswordGuid, 81)},
        {ENGINE_VARIABLE_BOOT_ORDER, Var(u"BootOrder", gEfiGlobalVariableGuid, 0)},
        {ENGINE_VARIABLE_DRIVER_ORDER, Var(u"DriverOrder", gEfiGlobalVariableGuid, 0)},
        {kWide, Var(u"Wide", kVendorGuid, 100)},
        {kOptions, Var(u"Options", kVendorGuid, 4)},
    });
  }
  // The name picks the cache the image is meant for: "StdDefaults" goes to gStandardDefaults,
  // "MfgDefaults" to gManufacturingDefaults. Call it before LoadDefaultCaches, which reads the
  // stored image.
  void StoreImage(const char16_t *Name, const setupdata::NvarImageBuilder &Builder) {
    Store(Name, gDefaultsImageGuid, Builder.build(1024), EFI_VARIABLE_BOOTSERVICE_ACCESS);
  }
};

// Expected is for the manufacturing cache, which gets the image. The standard cache has no image
// in these cases and is compared with Stored.
struct PasswordCase {
  const char *What;
  Bytes Stored;  // empty: no record stored
  Bytes Expected;
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the raw
// bytes, so it has to stay in the namespace of PasswordCase.
void PrintTo(const PasswordCase &C, std::ostream *Out) { *Out << C.What; }

class PasswordDefaultsTest : public DefaultImagesTest, public ::testing::WithParamInterface<PasswordCase> {};

// Fills 80 bytes with one value and puts QuietBoot in byte 80. PasswordRecord(0x11, 1) is 80 times
// 0x11, then 1.
Bytes PasswordRecord(uint8_t Password, uint8_t QuietBoot) {
  Bytes Record(81, Password);
  Record[80] = QuietBoot;
  return Record;
}

// The image has 0x99 in bytes 0 to 79 and 1 in byte 80. Just byte 80 may come through: a stored
// record of 0x11 bytes ending in 0 becomes the same 0x11 bytes ending in 1.
TEST_P(PasswordDefaultsTest, ADefaultsImageNeverChangesThePasswords) {
  const PasswordCase &C = GetParam();
  if (!C.Stored.empty()) {
    Store(u"ZORVLOSetup", kPasswordGuid, C.Stored);
  }
  setupdata::NvarImageBuilder Image;
  Image.add(u"ZORVLOSetup", kPasswordGuid, PasswordRecord(0x99, 1));
  StoreImage(u"MfgDefaults", Image);

  ASSERT_EQ(LoadDefaultCaches(), EFI_SUCCESS);
  EXPECT_EQ(Entry(gManufacturingDefaults, ENGINE_VARIABLE_PASSWORDS), C.Expected);
  EXPECT_EQ(Entry(gStandardDefaults, ENGINE_VARIABLE_PASSWORDS), C.Stored) << "no StdDefaults image";
}

Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// In ShortStoredRecord the 40 stored bytes of 0x22 stay, the 40 missing password bytes become zero
// and not the image's 0x99, and byte 80 is the image's 1: 40 + 40 + 1 = 81. Without a record all
// 80 password bytes are zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordDefaultsTest,
    ::testing::Values(PasswordCase{"StoredRecord", PasswordRecord(0x11, 0), PasswordRecord(0x11, 1)},
                      PasswordCase{"NoStoredRecord", {}, PasswordRecord(0x00, 1)},
                      PasswordCase{"ShortStoredRecord", Bytes(40, 0x22),
                                   Concat(Concat(Bytes(40, 0x22), Bytes(40, 0)), Bytes{1})}),
    [](const ::testing::TestParamInfo<PasswordCase> &Info) { return std::string(Info.param.What); });

// 60 bytes of image data lie over a stored run of 0 to 99. Bytes 0 to 59 become 0xD0, bytes 60 to
// 99 keep their own numbers, and the size stays 100.
TEST_F(DefaultImagesTest, AnEntryLongerThanTheImagesDataKeepsItsSizeAndItsTail) {
  Bytes Stored = Filled(100, 0);
  Store(u"Wide", kVendorGuid, Stored);
  setupdata::NvarImageBuilder Image;
  Image.add(u"Wide", kVendorGuid, Bytes(60, 0xD0));
  StoreImage(u"StdDefaults", Image);

  ASSERT_EQ(LoadDefaultCaches(), EFI_SUCCESS);
  Bytes Expected = Stored;
  std::fill(Expected.begin(), Expected.begin() + 60, 0xD0);
  EXPECT_EQ(Entry(gStandardDefaults, kWide), Expected);
  EXPECT_EQ(Entry(gManufacturingDefaults, kWide), Stored) << "the images fill their own caches";
}

// The stored value has two bytes and the image four, so the entry has to grow to four with nothing
// left of {1, 2}.
TEST_F(DefaultImagesTest, AnImageLongerThanTheEntryReplacesIt) {
  Store(u"Options", kVendorGuid, {1, 2});
  setupdata::NvarImageBuilder Image;
  Image.add(u"Options", kVendorGuid, {7, 7, 7, 7});
  StoreImage(u"StdDefaults", Image);

  ASSERT_EQ(LoadDefaultCaches(), EFI_SUCCESS);
  EXPECT_EQ(Entry(gStandardDefaults, kOptions), (Bytes{7, 7, 7, 7}));
}

// A parsed page of one formset: a one-of question at offset 3 of
// "Options", a question on the boot order and a text without width.
class PageDefaultsTest : public DefaultImagesTest {
 protected:
  void SetUp() override {
    DefaultImagesTest::SetUp();
    Store(u"Options", kVendorGuid, {0, 0, 0, 0});
    Store(u"BootOrder", gEfiGlobalVariableGuid, {1, 0});
    // ONE_OF: header, prompt, help, question id, varstore id, offset 3, flags.
    m_opcode = {0x05, 0x0F, 1, 0, 2, 0, 0x21, 0, 1, 0, 3, 0, 0, 0, 0};
    // The first list is the manufacturing default, the second the standard one. The last control
    // has neither, so its width is 0 and it must change nothing.
    AddControl(kOptions, {0x11}, {0x22});
    AddControl(ENGINE_VARIABLE_BOOT_ORDER, {0x33, 0}, {0x44, 0});
    AddControl(kOptions, {}, {});

    // An 8-byte table with one offset, the page record at 8, and 8 spare bytes for control offsets
    // that run past the record. One offset is copied per control, so more controls need more room.
    m_pages.assign(8 + sizeof(PAGE_RECORD) + 8, 0);
    ENGINE_TABLE *Table = reinterpret_cast<ENGINE_TABLE *>(m_pages.data());
    Table->Count = 1;
    Table->Offsets[0] = 8;
    PAGE_RECORD *Page = reinterpret_cast<PAGE_RECORD *>(m_pages.data() + 8);
    Page->HiiHandle = 0x1234;
    Page->ControlCount = static_cast<UINT32>(m_offsets.size());
    std::copy(m_offsets.begin(), m_offsets.end(), Page->ControlOffsets);
    // These are raw pointers into the vectors. They are set last because another AddControl could
    // move m_blob and leave ControlBlob dangling.
    gSetupTables.PageTable = Table;
    gSetupTables.PageBase = m_pages.data();
    gSetupTables.ControlBlob = m_blob.data();
  }
  const PAGE_RECORD *Page() const { return reinterpret_cast<const PAGE_RECORD *>(m_pages.data() + 8); }

 private:
  // Appends the record, then the manufacturing bytes, then the standard bytes. The width comes
  // from Standard alone, so both lists must be equally long. Padding to a multiple of 8 aligns the
  // next record: a size of 9 becomes (9 + 7) & ~7 = 16.
  void AddControl(UINT32 Variable, Bytes Manufacturing, Bytes Standard) {
    size_t Offset = m_blob.size();
    CONTROL_RECORD Record = {};
    Record.HiiHandle = 0x1234;
    Record.VariableIndex = Variable;
    Record.QuestionId = 0x21;
    Record.Width = Record.Width2 = static_cast<UINT16>(Standard.size());
    // The controls share one opcode by address, so m_opcode must be filled before the first
    // AddControl and left alone afterwards.
    Record.Opcode = reinterpret_cast<UINT64>(m_opcode.data());
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
    m_blob.insert(m_blob.end(), Raw, Raw + sizeof(Record));
    m_blob.insert(m_blob.end(), Manufacturing.begin(), Manufacturing.end());
    m_blob.insert(m_blob.end(), Standard.begin(), Standard.end());
    m_blob.resize((m_blob.size() + 7) & ~size_t{7}, 0);
    m_offsets.push_back(static_cast<UINT32>(Offset));
  }

  Bytes m_opcode;
  std::vector<UINT32> m_offsets;
  std::vector<uint8_t> m_blob;
  std::vector<uint8_t> m_pages;
};

TEST_F(PageDefaultsTest, EachControlsDefaultsAreLaidOverTheStoredValuesAtItsOffset) {
  ASSERT_EQ(LoadDefaultCaches(), EFI_SUCCESS);
  EXPECT_EQ(Entry(gManufacturingDefaults, kOptions), (Bytes{0, 0, 0, 0x11}));
  EXPECT_EQ(Entry(gStandardDefaults, kOptions), (Bytes{0, 0, 0, 0x22}));
  EXPECT_EQ(Entry(gStandardDefaults, ENGINE_VARIABLE_BOOT_ORDER), (Bytes{1, 0})) << "orders have defaults of their own";
  EXPECT_EQ(gCurrentPageIndex, 0u);
}

// The second argument is a threshold on the variable index. With 48 the variable 48 is not above
// it and keeps its zeros; with 47 it is, and the standard default 0x22 lands at offset 3.
TEST_F(PageDefaultsTest, APageThatArrivesLaterAlsoSetsTheCurrentValuesAboveTheThreshold) {
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  ASSERT_EQ(LoadDefaultCaches(), EFI_SUCCESS);
  ApplyPageDefaults(Page(), kOptions);
  EXPECT_EQ(Entry(gCurrentValues, kOptions), (Bytes{0, 0, 0, 0}));
  ApplyPageDefaults(Page(), kOptions - 1);
  EXPECT_EQ(Entry(gCurrentValues, kOptions), (Bytes{0, 0, 0, 0x22}));
}

// The standard boot order comes from "DefaultBootOrder" and not from the stored "BootOrder".
// "DriverOrder" has a stored value but no default variable, so its entry ends up empty.
TEST_F(DefaultImagesTest, PreparedDefaultsTakeTheOrdersFromTheDefaultOrderVariables) {
  Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
  Store(u"BootOrder", gEfiGlobalVariableGuid, {2, 0, 1, 0});
  Store(u"DriverOrder", gEfiGlobalVariableGuid, {5, 0});
  Store(u"DefaultBootOrder", gDefaultBootOrderGuid, {1, 0, 2, 0});

  ASSERT_EQ(PrepareDefaults(), EFI_SUCCESS);
  EXPECT_EQ(Entry(gStandardDefaults, ENGINE_VARIABLE_BOOT_ORDER), (Bytes{1, 0, 2, 0}));
  EXPECT_TRUE(Entry(gManufacturingDefaults, ENGINE_VARIABLE_BOOT_ORDER).empty());
  EXPECT_TRUE(Entry(gStandardDefaults, ENGINE_VARIABLE_DRIVER_ORDER).empty()) << "no DefaultDriverOrder";
  EXPECT_TRUE(Entry(gStandardDefaults, ENGINE_VARIABLE_LEGACY_ORDER).empty());
  ASSERT_EQ(gSetupTables.LanguageAsLoadedSize, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(gSetupTables.LanguageAsLoaded)), "en-US");
}

// Takes away the table the fixture loaded; the call must report this and not succeed with empty
// caches.
TEST_F(DefaultImagesTest, WithoutAVariableTableThereAreNoDefaults) {
  gSetupTables.VariableTable = nullptr;
  EXPECT_EQ(LoadDefaultCaches(), EFI_NOT_READY);
}

}  // namespace
}  // namespace engine::testing
