// The board descriptor: one static record of the board's counts and the
// callbacks behind every hardware reading and text the setup pages show.
// Texts carry colour escapes: a warning value follows ESC "[;42;m", the
// value colour of the DIMM and storage texts is ESC "[;45;m", the normal
// colour ESC "[;37;m".
#pragma once

#include "platform/Uefi.h"

typedef EFI_STATUS(EFIAPI *BOARD_GET_HARDWARE_VALUE)(UINTN Index, UINT64 *Value);
typedef EFI_STATUS(EFIAPI *BOARD_GET_DIMM_TEXT)(UINTN Slot, CHAR16 **Text);
typedef EFI_STATUS(EFIAPI *BOARD_GET_SYSTEM_INFO_TEXT)(UINTN Index, CHAR16 **Text, UINT64 *RawValue);
typedef EFI_STATUS(EFIAPI *BOARD_GET_TUNING_MODE)(UINT8 *Mode, UINT8 *Count);
typedef EFI_STATUS(EFIAPI *BOARD_SET_TUNING_MODE)(UINT8 Mode);
typedef EFI_STATUS(EFIAPI *BOARD_GET_STORAGE_TEXT)(UINTN Entry, CHAR16 **Text);
typedef BOOLEAN(EFIAPI *BOARD_OPTIONAL_ITEM_VALUE)(VOID);
typedef UINTN(EFIAPI *BOARD_BYTE_SETTER)(UINT8 Value);
typedef BOOLEAN(EFIAPI *BOARD_HAS_CURRENT_VALUE_TEXT)(UINT16 QuestionId, UINT8 *Kind);
typedef EFI_STATUS(EFIAPI *BOARD_GET_CURRENT_VALUE_TEXT)(UINT16 QuestionId, UINT8 Type, CHAR16 **Text);

struct BOARD_DESCRIPTOR {
  UINT64 ProcessorRowCount;
  UINT64 MemoryRowCount;
  UINT64 VoltageRowCount;
  BOARD_GET_HARDWARE_VALUE GetHardwareValue;
  UINT64 FanCount;
  UINT64 DimmSlotCount;
  BOARD_GET_DIMM_TEXT GetDimmText;
  BOARD_GET_SYSTEM_INFO_TEXT GetSystemInfoText;
  UINT64 LumoFanRowCount;
  BOARD_GET_TUNING_MODE GetSystemTuningMode;
  BOARD_SET_TUNING_MODE SetSystemTuningMode;
  UINT64 StorageEntryCount;
  BOARD_GET_STORAGE_TEXT GetStorageText;
  UINT64 OptionalItem;
  BOARD_OPTIONAL_ITEM_VALUE OptionalItemValue;
  BOARD_BYTE_SETTER ByteSetter;
  BOARD_HAS_CURRENT_VALUE_TEXT HasCurrentValueText;
  BOARD_GET_CURRENT_VALUE_TEXT GetCurrentValueText;
};
static_assert(sizeof(BOARD_DESCRIPTOR) == 18 * 8, "board descriptor: 18 fields of 64 bits");

extern BOARD_DESCRIPTOR gBoardDescriptor;

// Characters of an information or DIMM text, terminator included.
constexpr UINTN INFO_TEXT_CHARS = 81;
constexpr UINTN INFO_TEXT_COUNT = 22;

// Hardware value indexes.
constexpr UINTN HW_PROCESSOR_MHZ = 0;
constexpr UINTN HW_REFERENCE_CLOCK = 1;
constexpr UINTN HW_RATIO = 2;
constexpr UINTN HW_VCORE = 3;
constexpr UINTN HW_CPU_TEMPERATURE = 4;
constexpr UINTN HW_BOARD_TEMPERATURE = 5;
constexpr UINTN HW_MEMORY_MHZ = 7;
constexpr UINTN HW_MEMORY_VOLTAGE = 8;
constexpr UINTN HW_MEMORY_MB = 10;
constexpr UINTN HW_12V = 11;
constexpr UINTN HW_5V = 12;
constexpr UINTN HW_3V3 = 13;
constexpr UINTN HW_CPU_FAN = 14;
constexpr UINTN HW_CHASSIS_FAN = 15;
constexpr UINTN HW_FAN_LAST = 19;

#define HWMON_ESC u"\x1b"
#define HWMON_WARN HWMON_ESC u"[;42;m"
#define HWMON_VALUE HWMON_ESC u"[;45;m"
#define HWMON_NORMAL HWMON_ESC u"[;37;m"

EFI_STATUS EFIAPI GetHardwareValue(UINTN Index, UINT64 *Value);
// Replaces *Text (freeing it) with a new text of the index; a null text for
// an index without one. Leaves *Text alone and answers 0 when the cached
// "Setup" or "Turvo" cannot be had.
EFI_STATUS EFIAPI GetSystemInfoText(UINTN Index, CHAR16 **Text, UINT64 *RawValue);
// Makes the text of DIMM slot 0 or 1 when *Text is still null.
EFI_STATUS EFIAPI GetDimmText(UINTN Slot, CHAR16 **Text);
// TRUE when pages slide in; without the cached "Setup" they do.
BOOLEAN IsPageAnimationEnabled(VOID);
