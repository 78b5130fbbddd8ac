// The fan controller's byte registers, by bank and register number. Only
// the read and write members are called; neither takes an interface
// pointer.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gFanRegisterInterfaceGuid = {
    0x6903637D, 0xEDB3, 0x4B98, {0xA0, 0xC3, 0xD4, 0xAC, 0x7E, 0x87, 0x8B, 0xC3}};

constexpr UINTN FAN_REGISTER_RESERVED_MEMBERS = 5;

struct FAN_REGISTER_INTERFACE {
  VOID *Reserved[FAN_REGISTER_RESERVED_MEMBERS];
  EFI_STATUS(EFIAPI *Read)(UINT8 Bank, UINT8 Register, UINT8 *Value);
  EFI_STATUS(EFIAPI *Write)(UINT8 Bank, UINT8 Register, UINT8 Value);
};

// The chipset's drive-select registers of the chassis fan: bit 3.
constexpr UINTN FAN_DRIVE_SELECT_REGISTER = 0xFEC30000;
constexpr UINTN FAN_DRIVE_SELECT_REGISTER_2 = 0xFEC30008;
constexpr UINT32 FAN_DRIVE_SELECT_BIT = 1u << 3;
