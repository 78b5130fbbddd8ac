// The update client's stand-in entry (an interface of the driver's own):
// until the Internet update pages exist, it runs the controller's calling
// order for the DHCP road and reports what each call did.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gInternetUpdateStandInGuid = {
    0x6B3D90E4, 0x27A1, 0x4C5F, {0x9E, 0x08, 0x5D, 0xC2, 0x71, 0x4A, 0xB3, 0x6F}};

// The step of a call that failed.
enum INTERNET_UPDATE_STEP {
  InternetUpdateStepNone,
  InternetUpdateStepInstall,
  InternetUpdateStepLink,
  InternetUpdateStepDns,
  InternetUpdateStepHttp,
  InternetUpdateStepIndex,
  InternetUpdateStepDownload,
  InternetUpdateStepDisconnect,
};

constexpr UINTN INTERNET_UPDATE_TEXT_UNITS = 128;

struct INTERNET_UPDATE_RESULT {
  EFI_STATUS Status;
  UINT32 FailedStep;  // INTERNET_UPDATE_STEP
  // Connect: the link record and the resolved server.
  EFI_IPv4_ADDRESS Station;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Router;
  EFI_IPv4_ADDRESS Server;
  // Index: the entry count and entry 0.
  UINT32 Entries;
  UINT64 Version;
  CHAR16 Folder[INTERNET_UPDATE_TEXT_UNITS];
  CHAR16 Name[INTERNET_UPDATE_TEXT_UNITS];
  // Download: the image (or the archive without unzip).
  UINT64 Size;
  UINT32 Crc32;
};

struct INTERNET_UPDATE_STAND_IN_PROTOCOL {
  // The link by DHCP on the first card, the server's name through the
  // resolver, the connection.
  EFI_STATUS(EFIAPI *ConnectDhcp)(INTERNET_UPDATE_STAND_IN_PROTOCOL *This, const CHAR8 *Host,
                                  EFI_IPv4_ADDRESS Resolver, INTERNET_UPDATE_RESULT *Result);
  EFI_STATUS(EFIAPI *Index)(INTERNET_UPDATE_STAND_IN_PROTOCOL *This, const CHAR8 *Path, INTERNET_UPDATE_RESULT *Result);
  EFI_STATUS(EFIAPI *Download)(INTERNET_UPDATE_STAND_IN_PROTOCOL *This, const CHAR8 *Path, BOOLEAN Unzip,
                               BOOLEAN CopyToUsb, INTERNET_UPDATE_RESULT *Result);
  EFI_STATUS(EFIAPI *Disconnect)(INTERNET_UPDATE_STAND_IN_PROTOCOL *This, INTERNET_UPDATE_RESULT *Result);
};
