// Launching load options: every boot attempt ends in LaunchBootOption,
// which hands a BBS path to the Legacy BIOS protocol or loads and starts a
// UEFI image. Also the readable text of device paths, deleting options
// from setup, and the main save of every setup variable.
#pragma once

#include "engine/core/boot/BootOptions.h"

// Report flag: a failure is reported as an error status code.
constexpr BOOLEAN LAUNCH_REPORT = TRUE;
constexpr BOOLEAN LAUNCH_QUIET = FALSE;

// Notifications (a null interface installed and uninstalled at once).
// Around a launched UEFI image:
inline constexpr EFI_GUID gNotifyBeforeImageStartGuid = {
    0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};
inline constexpr EFI_GUID gNotifyAfterImageReturnGuid = {
    0x8C12A959, 0x70BC, 0x4362, {0xB4, 0x37, 0xB8, 0x05, 0x14, 0xA1, 0x91, 0x6E}};
// Stands on a handle of its own while a boot entry launched by position
// runs.
inline constexpr EFI_GUID gBootOptionRunningGuid = {
    0xC8AC3A9A, 0x3AEA, 0x4526, {0xA2, 0xA3, 0xB5, 0x7E, 0x7F, 0x68, 0xC3, 0x7E}};
// Around the main save.
inline constexpr EFI_GUID gNotifyBeforeSaveGuid = {
    0xF7AE935C, 0xE0CF, 0x42C6, {0xA6, 0x34, 0xE9, 0x2D, 0x73, 0xAE, 0xB1, 0x07}};
inline constexpr EFI_GUID gNotifyAfterSaveGuid = {
    0xD84BEFF0, 0x159A, 0x4B60, {0x9A, 0xB9, 0xAC, 0x5C, 0x47, 0x4B, 0xD3, 0xB1}};

// The removable-media boot file, tried when a boot option's own file fails.
inline constexpr CHAR16 REMOVABLE_MEDIA_BOOT_FILE[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// The image of the last launch whose LoadImage succeeded.
extern EFI_HANDLE gLastBootImage;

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
VOID EFIAPI OnShellStart(EFI_EVENT Event, VOID *Context);
VOID ShowSecureBootViolation(EFI_STATUS Status);
VOID ShowLegacySecureBootViolation(EFI_STATUS Status);
EFI_STATUS DrawPlatformHotkeyImage(VOID *Record);
// A new text of at most 511 characters, or NULL.
CHAR16 *FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The option leaves the table and the cached order at once; its Boot####
// or Driver#### variable is deleted by the next SaveAllChanges.
EFI_STATUS DeleteBootOption(UINT16 Number);
EFI_STATUS DeleteDriverOption(UINT16 Number);
// Leaving setup without saving: the deletions are dropped with the rest.
VOID ForgetDeletedLoadOptions(VOID);
// The main save, run by the graphical front end. A holding no-submit
// condition writes nothing and answers EFI_ABORTED; otherwise the first
// write failure, or EFI_SUCCESS.
EFI_STATUS SaveAllChanges(VOID);
