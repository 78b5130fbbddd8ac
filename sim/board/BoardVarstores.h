// The sample board's setup varstores and the fields of them that the setup
// driver and the board's own code read by byte offset. The board's forms
// (BoardForms) lay their questions out so that each field listed here is
// held by the question named in its row, in the varstore and at the width
// the row gives.
#pragma once

#include <cstddef>

#include "platform/Uefi.h"

namespace sim {

inline constexpr EFI_GUID gBoardSetupVarstoreGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// The main setup formset's GUID; its Secure Boot varstores use it too.
inline constexpr EFI_GUID gBoardMainFormsetGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
inline constexpr EFI_GUID gBoardCnfgVarstoreGuid = {
    0x91B89306, 0x5BAC, 0x4AE0, {0xAA, 0xB3, 0x20, 0x7E, 0xC1, 0x2E, 0x98, 0x9B}};
inline constexpr EFI_GUID gBoardProcessorVarstoreGuid = {
    0x3A6C0E52, 0x91D7, 0x4B28, {0x8F, 0x43, 0x6E, 0x05, 0xB9, 0x7C, 0x21, 0xDA}};
inline constexpr EFI_GUID gBoardMemoryTuningVarstoreGuid = {
    0xC05FBA7D, 0x7A92, 0x49E0, {0xBC, 0xEE, 0x23, 0x3B, 0x14, 0xDC, 0xA8, 0x03}};
// The name/value varstore of the boot page.
inline constexpr EFI_GUID gBoardBootValuesGuid = {
    0x5E2D8B71, 0x0C4A, 0x4F96, {0xB3, 0x1E, 0x78, 0xA2, 0x9D, 0x54, 0x06, 0xC3}};

// Varstore ids of the main setup formset.
enum BoardVarstoreId : UINT16 {
  kVarstoreSetup = 1,
  kVarstoreSecureBootSetup = 2,
  kVarstoreCnfg = 3,
  kVarstoreProcessor = 4,
  kVarstoreTurvo = 5,
  kVarstoreTurvoConfig = 6,
  kVarstoreHwmFeatures = 7,
  kVarstoreMemoryTuning = 8,
  kVarstoreSecureVarPresent = 9,
  // EFI varstores of the Secure Boot state variables (1 byte each).
  kVarstoreSetupMode = 10,
  kVarstoreSecureBoot = 11,
  kVarstoreVendorKeys = 12,
  kVarstoreAuditMode = 13,
  kVarstoreDeployedMode = 14,
  // EFI varstores of the platform's language and its list of languages.
  kVarstoreLanguage = 34,
  kVarstoreLanguageCodes = 35,
  kVarstoreBootValues = 15,
  // The engine's own variables, read and written as the engine does: the
  // number of boot options and "BootOrder".
  kVarstoreBootManager = 16,
  kVarstoreBootOrder = 17,
  // And the number of driver options and "DriverOrder".
  kVarstoreDriverManager = 18,
  kVarstoreDriverOrder = 19,
  // And the number of boot entries.
  kVarstoreBootNowCount = 20,
  // And the legacy groups: how many there are, the device count of the
  // group chosen, and "LegacyDevOrder".
  kVarstoreLegacyDev = 30,
  kVarstoreLegacyGroup = 31,
  kVarstoreLegacyDevOrder = 32,
  // And "IDESecDev": the drive count and the chosen drive's security.
  kVarstoreDriveSecurity = 33,
};

// A buffer varstore of the main setup formset.
struct BoardBufferVarstore {
  UINT16 Id;
  const char *Name;
  const EFI_GUID *Guid;
  UINT16 Size;
};

// One field: Count fields of Width bytes back to back from Offset, held
// by the questions QuestionId, QuestionId + 1, ... in that order.
struct BoardVarstoreField {
  UINT16 VarstoreId;
  UINT16 Offset;
  UINT8 Width;
  UINT8 Count;
  // What the reader of the field takes it for.
  const char *Meaning;
  UINT16 QuestionId;
};

const BoardBufferVarstore *BoardBufferVarstores(size_t *Count);
const BoardBufferVarstore *FindBoardBufferVarstore(UINT16 Id);
const BoardVarstoreField *BoardVarstoreFields(size_t *Count);

}  // namespace sim
