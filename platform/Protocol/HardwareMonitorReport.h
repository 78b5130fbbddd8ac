// The setup driver's hardware-monitor report (an interface of the driver's
// own, read-only for others): the texts the board descriptor gives.
//
// The driver installs the interface at the first setup entry and signals
// the event group gHardwareMonitorReportedGuid after the setup entry has
// built the storage texts and the fan tables, after each profile applied
// and before setup ends. The members answer inside a notification of that
// group; each copies a text into the caller's buffer (cut to fit).
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gHardwareMonitorReportGuid = {
    0x3D7B1C52, 0x6E0A, 0x4F28, {0x9B, 0x41, 0x5A, 0xC2, 0x07, 0xE8, 0x13, 0x6F}};
inline constexpr EFI_GUID gHardwareMonitorReportedGuid = {
    0xA4F2610E, 0x2B97, 0x4C5D, {0x86, 0x3E, 0x1F, 0x70, 0xB9, 0x4D, 0x25, 0xC8}};

// Why the group was signalled.
constexpr UINT32 HWMON_REPORT_SETUP_ENTERED = 1;
constexpr UINT32 HWMON_REPORT_PROFILE_APPLIED = 2;
constexpr UINT32 HWMON_REPORT_SETUP_ENDING = 3;

constexpr UINTN HWMON_REPORT_INFO_TEXTS = 22;
constexpr UINTN HWMON_REPORT_DIMM_SLOTS = 2;
constexpr UINTN HWMON_REPORT_STORAGE_ENTRIES = 5;

struct HARDWARE_MONITOR_REPORT_INTERFACE {
  UINT32 Reason;
  UINT32 Reports;  // signalled so far
  // EFI_NOT_FOUND for an index without a text.
  EFI_STATUS(EFIAPI *GetInfoText)(UINTN Index, CHAR16 *Text, UINTN Chars);
  EFI_STATUS(EFIAPI *GetDimmText)(UINTN Slot, CHAR16 *Text, UINTN Chars);
  EFI_STATUS(EFIAPI *GetStorageText)(UINTN Entry, CHAR16 *Text, UINTN Chars);
  BOOLEAN(EFIAPI *HasCurrentValueText)(UINT16 QuestionId, UINT8 *Kind);
  EFI_STATUS(EFIAPI *GetCurrentValueText)(UINT16 QuestionId, UINT8 Type, CHAR16 *Text, UINTN Chars);
};
