// The setup forms of the sample board's other drivers, registered at
// every power-on, each by a driver of its own (HiiFormsDriver) on a handle
// with a vendor device path:
//   - the main setup driver: the "Setup" formset (platform-setup class,
//     GUID-op class 1) over the board's varstores (BoardVarstores), with
//     a root form 10001 linking the tab forms 10004 (main), 10009, 10010,
//     10003, 10013, 10015, 10017, 10018 and their sub-pages;
//   - a driver-health driver: a formset of the driver-health class;
//   - the front page: a formset of a class of its own, which setup does
//     not take.
// The buffer varstores start with the defaults the forms declare and
// persist in UEFI variables of their names; the boot page's name/value
// varstore lives in the main driver only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/drivers/HiiFormsDriver.h"
#include "sim/board/BoardVarstores.h"

namespace sim {

inline constexpr EFI_GUID gBoardPlatformSetupClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
inline constexpr EFI_GUID gBoardDriverHealthClassGuid = {
    0xF22FC20C, 0x8CF4, 0x45EB, {0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}};
inline constexpr EFI_GUID gBoardDriverHealthFormsetGuid = {
    0x4C7E2A19, 0xD36B, 0x4E05, {0x9A, 0x82, 0x1F, 0x6D, 0xB0, 0x37, 0xC4, 0x58}};
// The driver-health formset's varstores: the number of Driver Health
// drivers (the form driver keeps it at offset 0) and the engine's count of
// the selected driver's controllers.
inline constexpr EFI_GUID gBoardDriverHealthCountGuid = {
    0x3F6B81D2, 0x7C04, 0x4A9E, {0xB3, 0x58, 0x0E, 0x91, 0xD4, 0x27, 0x6A, 0xC5}};
inline constexpr EFI_GUID gBoardDriverHealthControllerCountGuid = {
    0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
inline constexpr UINT16 kVarstoreDriverHealthCount = 1;
inline constexpr UINT16 kVarstoreControllerCount = 2;
inline constexpr EFI_FORM_ID kFormDriverHealth = 1;
inline constexpr EFI_FORM_ID kFormDriverHealthControllers = 2;
inline constexpr EFI_GUID gBoardFrontPageFormsetGuid = {
    0x8D21F6C3, 0x5A0E, 0x47B9, {0xA4, 0x6D, 0x03, 0xE8, 0x72, 0x9B, 0x1C, 0x65}};
inline constexpr EFI_GUID gBoardFrontPageClassGuid = {
    0x2B94D0E7, 0x6C13, 0x4A58, {0x8E, 0x21, 0xD5, 0x7A, 0x40, 0x9F, 0x63, 0xB2}};
// The vendor device path nodes of the three drivers' handles.
inline constexpr EFI_GUID gBoardSetupDriverPathGuid = {
    0x1E4F9A60, 0x27C3, 0x4D8B, {0xB5, 0x10, 0x6A, 0x93, 0xE2, 0x0C, 0x7D, 0x41}};
inline constexpr EFI_GUID gBoardDriverHealthPathGuid = {
    0x6A0B3D85, 0x4E71, 0x4C2F, {0x92, 0xD4, 0x58, 0x1B, 0xA6, 0xF0, 0x3E, 0x97}};
inline constexpr EFI_GUID gBoardFrontPagePathGuid = {
    0x9F36C2B1, 0x80D5, 0x4A74, {0xAE, 0x0B, 0x2C, 0x65, 0x1D, 0x98, 0x4F, 0x33}};

inline constexpr UINT16 kBoardMainFormsetClass = 1;
// Forms of the main formset.
enum BoardFormId : UINT16 {
  kFormRoot = 10001,
  kFormTool = 10003,
  kFormMain = 10004,
  kFormTuning = 10009,
  kFormAdvanced = 10010,
  kFormHardwareMonitor = 10013,
  kFormSecurity = 10015,
  kFormBoot = 10017,
  kFormExit = 10018,
  kFormProcessor = 10020,
  kFormStorage = 10021,
  kFormTrustedComputing = 10022,
  kFormCsm = 10023,
  kFormBootFailureGuard = 10024,
  kFormFanConfiguration = 10025,
  kFormFanCurves = 10026,
  kFormSecureBoot = 10027,
  kFormKeyManagement = 10028,
  kFormLegacyPriorities = 10040,
  kFormDriveSecurity = 10041,
};

// The question of a varstore byte: "Setup" questions are 0x1000 plus the
// offset, the other buffer varstores have 0x100 ids each from 0x2000.
constexpr UINT16 BoardQuestionId(UINT16 VarstoreId, UINT16 Offset) {
  return VarstoreId == kVarstoreSetup ? static_cast<UINT16>(0x1000 + Offset)
                                      : static_cast<UINT16>(0x2000 + (VarstoreId - 2) * 0x100 + Offset);
}
// Questions that hold no listed field.
enum BoardQuestion : UINT16 {
  kQuestionStoragePassword = 0x3000,
  kQuestionBootPriority = 0x3001,
  kQuestionSaveAndReset = 0x3100,
  kQuestionReloadPreset = 0x3101,
  kQuestionDiscardAndExit = 0x3102,
  kQuestionBootBeepCount = 0x3200,
  kQuestionNumLock = 0x3201,
  kQuestionSetupMode = 0x3300,  // then SecureBoot, VendorKeys, AuditMode, DeployedMode
  kQuestionLanguageCodes = 0x3600,
  kQuestionLanguage = 0x3601,
  kQuestionDriverHealthLink = 0x3602,
  kQuestionFirstRef = 0x3400,
  kQuestionBootOptionCount = 0x3500,
  kQuestionBootOption = 0x3501,
  kQuestionDriverOptionCount = 0x3502,
  kQuestionDriverOption = 0x3503,
  kQuestionBootNowCount = 0x3504,
  kQuestionBootOverride = 0x3505,
  kQuestionLegacyGroupCount = 0x3510,
  kQuestionLegacyGroup = 0x3511,
  kQuestionLegacyDeviceCount = 0x3512,
  kQuestionLegacyPriority = 0x3513,
  // The Driver Health formset's.
  kQuestionDriverHealthCount = 1,
  kQuestionDriverHealthDriver = 2,
  kQuestionControllerCount = 3,
  kQuestionDriverHealthController = 4,
};
// "Setup" bytes of questions that hold no listed field.
inline constexpr UINT16 kSetupStoragePasswordOffset = 120;  // 20 characters
inline constexpr UINT16 kSetupAssetTagOffset = 200;         // 16 characters
inline constexpr UINT16 kSetupAlarmDateOffset = 232;
inline constexpr UINT16 kSetupAlarmTimeOffset = 236;
inline constexpr UINT16 kSetupAlarmOffset = 240;
inline constexpr UINT16 kSetupBootPriorityOffset = 300;  // 4 entries

// A formset as its driver registers it.
struct BoardFormset {
  std::string Label;
  std::vector<uint8_t> PackageList;
  std::vector<uint8_t> DevicePath;
  // Buffer varstore id to its starting contents (the forms' defaults).
  std::map<UINT16, std::vector<uint8_t>> Defaults;
  // Name/value varstore id to its named values.
  std::map<UINT16, std::map<std::u16string, std::vector<uint8_t>>> NameValues;
};

// The main setup formset, the driver-health one and the front page.
std::vector<BoardFormset> BuildBoardFormsets();

// The drivers of one power-on.
class BoardForms {
 public:
  BoardForms(Machine &M, HiiDatabase &Database);
  // Every driver installs; the first failure is returned after all tried.
  EFI_STATUS Install();
  HiiFormsDriver &MainSetup() { return *m_drivers[0]; }
  HiiFormsDriver &DriverHealth() { return *m_drivers[1]; }
  HiiFormsDriver &FrontPage() { return *m_drivers[2]; }
  const std::vector<std::unique_ptr<HiiFormsDriver>> &Drivers() const { return m_drivers; }

 private:
  std::vector<std::unique_ptr<HiiFormsDriver>> m_drivers;
};

}  // namespace sim
