// Driver Health: the drivers' health pages in setup and the repair of a
// boot device before its launch.
#pragma once

#include "engine/forms/SetupRecords.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/DriverHealth.h"

// One controller, or controller and child, of the selected driver.
struct DRIVER_HEALTH_ENTRY {
  EFI_HANDLE Controller;
  EFI_HANDLE Child;  // NULL for the controller itself
  EFI_DRIVER_HEALTH_STATUS Status;
  DRIVER_HEALTH_ENTRY *Next;
};

// "DrvHealthCtrlCnt": the entry count of the selected driver, a u64.
inline constexpr EFI_GUID gDriverHealthCountGuid = {
    0x58279C2D, 0xFB19, 0x466E, {0xB4, 0x2E, 0xCD, 0x43, 0x70, 0x16, 0xDC, 0x25}};
inline constexpr const CHAR16 *DRIVER_HEALTH_COUNT_NAME = u"DrvHealthCtrlCnt";

// Most messages one box shows.
constexpr UINTN MAX_DRIVER_HEALTH_MESSAGES = 15;
// Most characters of the fallback names.
constexpr UINTN DRIVER_HEALTH_DRIVER_NAME_CHARS = 60;
constexpr UINTN DRIVER_HEALTH_CONTROLLER_NAME_CHARS = 100;
// How deep the open-protocol entries are followed from a handle.
constexpr UINTN MAX_DRIVER_HEALTH_CHILD_DEPTH = 8;

// A new line for the n-th Driver Health driver, or NULL when there is none.
CHAR16 *GetDriverHealthDriverText(UINTN Position);
// Selects driver n, rebuilds its entries and writes "DrvHealthCtrlCnt";
// the SetVariable status.
EFI_STATUS UpdateDriverHealthControllerCount(UINTN Position);
// Selects driver n and rebuilds its entries; the number appended.
UINTN BuildDriverHealthList(UINTN Position);
// Appended at the end of the list; NULL when out of memory.
DRIVER_HEALTH_ENTRY *AddDriverHealthEntry(EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status);
// The entry at the position, or NULL.
DRIVER_HEALTH_ENTRY *GetDriverHealthEntry(UINTN Position);
VOID FreeDriverHealthList(VOID);
// A new line for the entry (its status asked again), or NULL.
CHAR16 *GetDriverHealthControllerText(DRIVER_HEALTH_ENTRY *Entry);
// One box under "Driver Health" with the first messages, one per line.
VOID ShowDriverHealthMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE *Messages);
// Carries out what the stored status of the entry at the position asks
// for; a configuration form becomes the control's destination.
VOID ProcessDriverHealthEntry(CONTROL_RECORD *Control, UINTN Position);
// Whether a Driver Health driver has a hold on the controller.
BOOLEAN IsManagedByDriverHealth(EFI_HANDLE Controller);
// Whether the target is reached through the open-protocol entries of the
// handle (each handle visited once, at most MAX_DRIVER_HEALTH_CHILD_DEPTH
// deep).
BOOLEAN IsChildOfHandle(EFI_HANDLE Handle, EFI_HANDLE Target);

// Success when the device of the path is, or is made, healthy;
// EFI_UNSUPPORTED otherwise.
EFI_STATUS RepairBootDevice(const EFI_DEVICE_PATH_PROTOCOL *Path);
