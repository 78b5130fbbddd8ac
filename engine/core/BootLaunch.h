// Launching load options: every boot attempt ends in LaunchBootOption,
// which hands a BBS path to the Legacy BIOS protocol or loads and starts a
// UEFI image. Also the readable text of device paths, deleting options
// from setup, and the main save of every setup variable.
#pragma once

#include "engine/core/BootOptions.h"

// Report flag: a failure is reported as an error status code.
constexpr BOOLEAN LAUNCH_REPORT = TRUE;
constexpr BOOLEAN LAUNCH_QUIET = FALSE;

EFI_STATUS LaunchBootOption(EFI_DEVICE_PATH_PROTOCOL *Path, VOID *LoadOptions, UINTN LoadOptionsSize,
                            BOOLEAN Report);
// EFI_NOT_FOUND without a record of the number.
EFI_STATUS BootWithBootCurrent(UINT16 Number, const UINT16 *Entries, UINTN EntryCount);
EFI_STATUS BootEntryAtPosition(UINTN Index, BOOLEAN Report);
EFI_STATUS BootFirmwareVolumeFile(const EFI_GUID *FileGuid);
EFI_STATUS BootFilePathOnAnyVolume(const CHAR16 *FilePath);
// From *VolumeIndex on: the next Simple File System volume's path to the
// file (a new path, or NULL at the end); *VolumeIndex becomes the index of
// the following volume, or -1.
EFI_DEVICE_PATH_PROTOCOL *FindFilePathOnVolumes(INTN *VolumeIndex, const CHAR16 *FilePath);
// New paths or handles, or NULL.
EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *ShortPath);
EFI_HANDLE FindUsbBootFileSystem(const EFI_DEVICE_PATH_PROTOCOL *ShortPath);
VOID WatchShellStart(VOID);
VOID ShowSecureBootViolation(EFI_STATUS Status);
VOID ShowLegacySecureBootViolation(EFI_STATUS Status);
EFI_STATUS DrawPlatformHotkeyImage(VOID *Record);
// A new text of at most 511 characters, or NULL.
CHAR16 *FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS DeleteBootOption(UINT16 Number);
EFI_STATUS DeleteDriverOption(UINT16 Number);
// The main save, run by the graphical front end. A holding no-submit
// condition writes nothing and answers EFI_ABORTED; otherwise the first
// write failure, or EFI_SUCCESS.
EFI_STATUS SaveAllChanges(VOID);
