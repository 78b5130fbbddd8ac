// The update client's stand-in entry (an interface of the driver's own):
// until the Internet update pages exist, it runs the controller's calling
// order for the DHCP and PPPoE roads and reports what each call did.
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
  InternetUpdateStepDiscovery,
  InternetUpdateStepSession,
  InternetUpdateStepAccount,  // an account or password the PPPoE config cannot hold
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
  // PPPoE connect: the DNS server the session named, the session id as on
  // the wire and the access concentrator's MAC address.
  EFI_IPv4_ADDRESS DnsServer;
  UINT8 SessionId[2];
  UINT8 ConcentratorMac[6];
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
  // The PPPoE road on the first card: discovery and session with the
  // account and password (ASCII, at most 40 characters each), then the
  // resolver and the connection over the session's address.
  EFI_STATUS(EFIAPI *ConnectPppoe)(INTERNET_UPDATE_STAND_IN_PROTOCOL *This, const CHAR8 *Host,
                                   EFI_IPv4_ADDRESS Resolver, const CHAR8 *Account, const CHAR8 *Password,
                                   INTERNET_UPDATE_RESULT *Result);
};
