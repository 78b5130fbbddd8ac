// Simple Network: only its mode data, which the other network protocols
// hand back from their GetModeData.
#pragma once

#include "platform/Uefi.h"

// Describes a network card's state, frame limits, receive filters and addresses as one plain
// record.
inline constexpr EFI_GUID gEfiSimpleNetworkProtocolGuid = {
    0xA19832B9, 0xAC25, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

constexpr UINTN MAX_MCAST_FILTER_CNT = 16;

enum EFI_SIMPLE_NETWORK_STATE { EfiSimpleNetworkStopped, EfiSimpleNetworkStarted, EfiSimpleNetworkInitialized };

struct EFI_SIMPLE_NETWORK_MODE {
  // Holds an EFI_SIMPLE_NETWORK_STATE value.
  UINT32 State;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  // Only the first MCastFilterCount entries are in use.
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  // Means something only if MediaPresentSupported is TRUE; otherwise a FALSE here does not prove
  // that the cable is unplugged.
  BOOLEAN MediaPresent;
};
