// The board register interface: byte registers of the board's controller,
// read by 16-bit register number.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gBoardRegisterInterfaceGuid = {
    0x9851740C, 0x22E0, 0x440D, {0x90, 0x90, 0xEF, 0x2D, 0x71, 0xC2, 0x51, 0xC9}};

// Low nibble: the platform kind; bit 7 a board status flag.
constexpr UINT16 BOARD_REGISTER_STATUS = 0x83B0;
// The CPU temperature offset the fan curves subtract, in degrees C.
constexpr UINT16 BOARD_REGISTER_CPU_TEMPERATURE_OFFSET = 0x8290;

struct BOARD_REGISTER_INTERFACE;

struct BOARD_REGISTER_INTERFACE {
  // Succeeds when the registers can be read.
  EFI_STATUS(EFIAPI *IsAvailable)(BOARD_REGISTER_INTERFACE *This);
  EFI_STATUS(EFIAPI *Read)(BOARD_REGISTER_INTERFACE *This, UINT16 Register, UINT8 *Value);
};
