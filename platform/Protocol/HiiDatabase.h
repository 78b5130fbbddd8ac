// HII Database: the package lists of every driver, and notifications of
// packages coming and going.
#pragma once

#include "platform/Protocol/HiiPackages.h"

// Declares the store in which drivers register their forms, strings, fonts and keyboard layouts.
// NewPackageList adds a list and yields the handle that the later update, export and remove calls
// take. Drivers that follow such changes register a function for one package type and are called
// back as packages come and go. Keyboard layouts are looked up by their own GUID instead of a list
// handle.
inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
// Sent for packages that arrive in a new list; packages put into an existing list by
// UpdatePackageList are announced as ADD_PACK instead.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

// PackageGuid has a meaning only for GUID packages. Handle names the list that Package belongs to.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(IN UINT8 PackageType, IN const EFI_GUID *PackageGuid,
                                                    IN const EFI_HII_PACKAGE_HEADER *Package,
                                                    IN EFI_HII_HANDLE Handle,
                                                    IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI *NewPackageList)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                     IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                     IN EFI_HANDLE DriverHandle OPTIONAL, OUT EFI_HII_HANDLE *Handle);
  // The handle is dead after this call, and strings or forms can no longer be reached through it.
  EFI_STATUS(EFIAPI *RemovePackageList)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle);
  // Keeps the handle valid while the contents change, so holders of the handle need not be told a
  // new one.
  EFI_STATUS(EFIAPI *UpdatePackageList)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN EFI_HII_HANDLE Handle,
                                        IN const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength in bytes; EFI_BUFFER_TOO_SMALL reports the need.
  EFI_STATUS(EFIAPI *ListPackageLists)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType,
                                       IN const EFI_GUID *PackageGuid OPTIONAL,
                                       IN OUT UINTN *HandleBufferLength, OUT EFI_HII_HANDLE *Handle);
  // A NULL Handle exports every list, one after another. BufferSize is in bytes and returns the
  // size needed when the buffer is too small, so a caller can ask first with 0.
  EFI_STATUS(EFIAPI *ExportPackageLists)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                         IN EFI_HII_HANDLE Handle OPTIONAL, IN OUT UINTN *BufferSize,
                                         OUT EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  // PackageGuid must be NULL unless PackageType is the GUID package type. Keep *NotifyHandle:
  // UnregisterPackageNotify needs it.
  EFI_STATUS(EFIAPI *RegisterPackageNotify)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN UINT8 PackageType,
                                            IN const EFI_GUID *PackageGuid OPTIONAL,
                                            IN EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                            IN EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                            OUT EFI_HANDLE *NotifyHandle);
  EFI_STATUS(EFIAPI *UnregisterPackageNotify)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                              IN EFI_HANDLE NotificationHandle);
  // The length is a UINT16 count of bytes, not of GUIDs: two layouts need 32.
  EFI_STATUS(EFIAPI *FindKeyboardLayouts)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN OUT UINT16 *KeyGuidBufferLength,
                                          OUT EFI_GUID *KeyGuidBuffer);
  EFI_STATUS(EFIAPI *GetKeyboardLayout)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN const EFI_GUID *KeyGuid,
                                        IN OUT UINT16 *KeyboardLayoutLength, OUT VOID *KeyboardLayout);
  EFI_STATUS(EFIAPI *SetKeyboardLayout)(IN const EFI_HII_DATABASE_PROTOCOL *This, IN const EFI_GUID *KeyGuid);
  // Gives back the driver handle that was passed to NewPackageList.
  EFI_STATUS(EFIAPI *GetPackageListHandle)(IN const EFI_HII_DATABASE_PROTOCOL *This,
                                           IN EFI_HII_HANDLE PackageListHandle, OUT EFI_HANDLE *DriverHandle);
};
