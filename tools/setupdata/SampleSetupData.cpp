#include "tools/setupdata/SampleSetupData.h"

#include "platform/Guid/GlobalVariable.h"
#include "tools/setupdata/SetupDataBuilder.h"

namespace setupdata {

namespace {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kPasswordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr EFI_GUID kDriveSecurityGuid = {0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
constexpr EFI_GUID kLegacyDevOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr EFI_GUID kBootManagerGuid = {0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};
constexpr EFI_GUID kBootNowCountGuid = {0x052E6EB0, 0xF240, 0x42C5, {0x83, 0x09, 0x45, 0x87, 0x45, 0x45, 0xC6, 0xB4}};
constexpr EFI_GUID kDriverManagerGuid = {0xC0B4FB05, 0x15E5, 0x4588, {0x9F, 0xE9, 0xB3, 0xD3, 0x9C, 0x06, 0x77, 0x15}};
constexpr EFI_GUID kDynamicPageCountGuid = {0xB63BF800, 0xF267, 0x4F55, {0x92, 0x17, 0xE9, 0x7F, 0xB3, 0xB6, 0x98, 0x46}};
// The engine's root formset: the root menu the parser builds links every
// top-level page.
constexpr EFI_GUID kRootFormsetGuid = {0x6B3E1A94, 0x2C57, 0x4D81, {0xA6, 0x0F, 0x93, 0x5E, 0x7B, 0x24, 0xC1, 0x8D}};

// The board's main setup formset (class 1): its form 10004 is the page a
// boot to the firmware user interface opens.
constexpr EFI_GUID kMainFormsetGuid = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr uint16_t kMainFormsetClass = 1;
constexpr uint16_t kFirmwareUiFormId = 10004;

constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint16_t kSetupTitleString = 3;
// The special-control kind of rows over the boot options.
constexpr uint32_t kSpecialKindBootOptions = 1;
constexpr uint32_t kSpecialKindDriverHealthDriver = 16;
constexpr uint32_t kSpecialKindDriverOptions = 18;
constexpr uint32_t kSpecialKindDriverHealthEntry = 17;
constexpr uint32_t kSpecialKindDriveSecurity = 8;
constexpr uint8_t kSpecialActByKind = 0x01;
constexpr uint32_t kSpecialKindLegacyGroup = 7;
constexpr uint32_t kSpecialKindLanguage = 5;
// The board's count of Driver Health drivers and the engine's
// "DrvHealthCtrlCnt".
constexpr EFI_GUID kDriverHealthCountGuid = {
    0x3F6B81D2, 0x7C04, 0x4A9E, {0xB3, 0x58, 0x0E, 0x91, 0xD4, 0x27, 0x6A, 0xC5}};
constexpr EFI_GUID kDriverHealthControllerCountGuid = {
    0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
constexpr uint16_t kVersionLineString = 4;

struct FixedVariable {
  uint32_t Index;
  const char16_t *Name;
  const EFI_GUID *Guid;
  uint32_t Attributes;
  uint16_t Size;
  uint32_t Kind;
};

// The engine names these by index. The counts are read from the variables
// the boot code writes and never written back; the current legacy group
// lives only in the cache; the dynamic page count is an EFI variable of its
// own (it is no direct index).
const FixedVariable kFixedVariables[] = {
    {0, u"Setup", &kSetupGuid, kNvBsRt, 462, 0},
    {1, u"PlatformLang", &gEfiGlobalVariableGuid, kNvBsRt, 6, 0},
    {2, u"Timeout", &gEfiGlobalVariableGuid, kNvBsRt, 2, 0},
    {3, u"UserDefaults", &kSetupGuid, kNvBsRt, 0, 0},
    {5, u"ZORVLOSetup", &kPasswordGuid, kNvBsRt, 81, 0},
    {6, u"IDESecDev", &kDriveSecurityGuid, kBs, 146, 0},
    {7, u"BootOrder", &gEfiGlobalVariableGuid, kNvBsRt, 0, 0},
    {8, u"LegacyDevOrder", &kLegacyDevOrderGuid, kNvBsRt, 0, 0},
    {11, u"BootManager", &kBootManagerGuid, kBs, 2, VARIABLE_KIND_NEVER_WRITTEN},
    {12, u"BootNowCount", &kBootNowCountGuid, kBs, 2, VARIABLE_KIND_NEVER_WRITTEN},
    {15, u"LegacyGroup", &kLegacyDevOrderGuid, kBs, 2, VARIABLE_KIND_CACHE_ONLY},
    {18, u"DynamicPageCount", &kDynamicPageCountGuid, kBs, 8, VARIABLE_KIND_EFI_VARSTORE},
    {22, u"DriverManager", &kDriverManagerGuid, kBs, 2, VARIABLE_KIND_NEVER_WRITTEN},
    {23, u"DriverOrder", &gEfiGlobalVariableGuid, kNvBsRt, 0, 0},
};

VARIABLE_RECORD FixedOrPlaceholder(uint32_t Index) {
  for (const FixedVariable &V : kFixedVariables) {
    if (V.Index == Index) {
      return SetupDataBuilder::Variable(V.Name, *V.Guid, V.Attributes, V.Size, V.Kind);
    }
  }
  // Indexes the board does not use: never read from storage, never written.
  return SetupDataBuilder::Variable(u"", EFI_GUID{}, 0, 0, VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY);
}

}  // namespace

SetupDataBase SampleSetupBase() {
  SetupDataBase Base;
  Base.RootFormset = kRootFormsetGuid;
  Base.Title = kSetupTitleString;
  Base.Version = kVersionLineString;
  Base.RootPageTitle = kSetupTitleString;
  for (uint32_t Index = 0; Index < kSampleVariableCount; Index++) {
    Base.Variables.push_back(FixedOrPlaceholder(Index));
  }
  // The board's special items, one record per tested varstore GUID; all
  // act by their kind.
  struct SpecialItem {
    const EFI_GUID *Guid;
    uint32_t Kind;
  };
  const SpecialItem Specials[] = {
      {&kBootManagerGuid, kSpecialKindBootOptions},        // boot-order rows: the boot option count
      {&kBootNowCountGuid, kSpecialKindBootOptions},       // Boot Override rows: the boot entry count
      {&kDriverManagerGuid, kSpecialKindDriverOptions},    // driver-order rows
      {&kDriverHealthCountGuid, kSpecialKindDriverHealthDriver},
      {&kDriverHealthControllerCountGuid, kSpecialKindDriverHealthEntry},
      {&kDriveSecurityGuid, kSpecialKindDriveSecurity},    // drive rows: the drive count of "IDESecDev"
      // The legacy group rows (testing "LegacyDev") and their priority rows
      // (testing "LegacyGroup") share one GUID.
      {&kLegacyDevOrderGuid, kSpecialKindLegacyGroup},
      // The language row tests "PlatformLangCodes": this record stands for
      // every global variable.
      {&gEfiGlobalVariableGuid, kSpecialKindLanguage},
  };
  for (const SpecialItem &Item : Specials) {
    SPECIAL_CONTROL_RECORD Record = {};
    Record.VarStoreGuid = *Item.Guid;
    Record.Flags = kSpecialActByKind;
    Record.Kind = Item.Kind;
    Base.SpecialControls.push_back(Record);
  }
  return Base;
}

std::vector<uint8_t> BuildSampleSetupSection() {
  SetupDataBuilder Builder;
  Builder.setRootFormset(kRootFormsetGuid).setTitle(kSetupTitleString, kVersionLineString);
  for (uint32_t Index = 0; Index < kSampleVariableCount; Index++) {
    Builder.addVariable(FixedOrPlaceholder(Index));
  }
  uint16_t RootFormset = static_cast<uint16_t>(Builder.addFormset(kRootFormsetGuid));
  // Record 0 of the control data: what a page without controls is given.
  Builder.addControl(SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
  PageInput Root = SetupDataBuilder::Page(0, RootFormset, {});
  Root.Record.TitleStringId = kSetupTitleString;
  Builder.addPage(Root);
  uint16_t MainFormset = static_cast<uint16_t>(Builder.addFormset(kMainFormsetGuid, kMainFormsetClass, 0));
  // Its forms package is not compiled in: no length to match.
  Builder.addLengthRecord(0);
  PageInput FirmwareUi = SetupDataBuilder::Page(1, MainFormset, {});
  FirmwareUi.Record.FormId = kFirmwareUiFormId;
  FirmwareUi.Record.TitleStringId = kSetupTitleString;
  Builder.addPage(FirmwareUi);
  return Builder.buildSection();
}

}  // namespace setupdata
