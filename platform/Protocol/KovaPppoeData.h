// The PPPoE session record the update client publishes for the platform's
// network driver, which carries IP traffic over the session with it. An
// outside interface: 22 bytes at fixed offsets.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gKovaPppoeDataGuid = {
    0xA9ED37BF, 0x4A20, 0x469B, {0x86, 0xC2, 0xB9, 0x0F, 0xB6, 0xF3, 0xF7, 0xF4}};

constexpr UINTN kPppoeDataActive = 0;
constexpr UINTN kPppoeDataClientAddress = 1;
constexpr UINTN kPppoeDataServerAddress = 7;
constexpr UINTN kPppoeDataReserved = 13;
constexpr UINTN kPppoeDataEtherType = 14;    // little-endian
constexpr UINTN kPppoeDataVersionType = 16;
constexpr UINTN kPppoeDataCode = 17;
constexpr UINTN kPppoeDataSessionId = 18;    // as on the wire
constexpr UINTN kPppoeDataPppProtocol = 20;  // little-endian
constexpr UINTN kPppoeDataSize = 22;

#pragma pack(push, 1)
struct PPPOE_SESSION_DATA {
  UINT8 Active;
  UINT8 ClientAddress[6];
  UINT8 ServerAddress[6];
  UINT8 Reserved;
  UINT16 EtherType;
  UINT8 VersionType;
  UINT8 Code;
  UINT8 SessionId[2];
  UINT16 PppProtocol;
};
#pragma pack(pop)

static_assert(sizeof(PPPOE_SESSION_DATA) == kPppoeDataSize, "KovaPppoeData is 22 bytes");
