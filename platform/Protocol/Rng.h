// The random number generator protocol: where firmware gets salts from.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiRngProtocolGuid = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI *GetInfo)(IN EFI_RNG_PROTOCOL *This, IN OUT UINTN *RNGAlgorithmListSize,
                              OUT EFI_RNG_ALGORITHM *RNGAlgorithmList);
  // Algorithm NULL: the driver's default.
  EFI_STATUS(EFIAPI *GetRNG)(IN EFI_RNG_PROTOCOL *This, IN const EFI_RNG_ALGORITHM *RNGAlgorithm,
                             IN UINTN RNGValueLength, OUT UINT8 *RNGValue);
};
