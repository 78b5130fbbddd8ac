// Simple Pointer (relative mouse) and Absolute Pointer (touch or tablet).
#pragma once

#include "platform/Uefi.h"

// Reads pointing devices of two kinds: one reports movement since the last read, the other a
// position within a fixed range. For both, the caller waits on WaitForInput or polls, calls
// GetState, and uses Mode to scale the numbers.
inline constexpr EFI_GUID gEfiSimplePointerProtocolGuid = {
    0x31878C87, 0x0B75, 0x11D5, {0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiAbsolutePointerProtocolGuid = {
    0x8D59D32B, 0xC655, 0x4AE9, {0x9B, 0x15, 0xF2, 0x59, 0x04, 0x99, 0x2A, 0x43}};

struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};

struct EFI_SIMPLE_POINTER_MODE {
  // Counts per millimetre: a movement of 50 at resolution 10 is 5 mm. 0 means the device lacks
  // that axis, so test before dividing.
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};

struct EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(IN EFI_SIMPLE_POINTER_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
  // EFI_NOT_READY when nothing changed since the last call.
  EFI_STATUS(EFIAPI *GetState)(IN EFI_SIMPLE_POINTER_PROTOCOL *This,
                               OUT EFI_SIMPLE_POINTER_STATE *State);
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};

struct EFI_ABSOLUTE_POINTER_STATE {
  // Lies between the mode's minimum and maximum, not in pixels: 250 in a range of 0 to 1000 is
  // pixel 200 on a screen 800 wide. An axis whose minimum and maximum are both 0 is not supported.
  UINT64 CurrentX;
  UINT64 CurrentY;
  UINT64 CurrentZ;
  UINT32 ActiveButtons;
};

constexpr UINT32 EFI_ABSP_TouchActive = 0x00000001;
constexpr UINT32 EFI_ABS_AltActive = 0x00000002;

struct EFI_ABSOLUTE_POINTER_MODE {
  UINT64 AbsoluteMinX;
  UINT64 AbsoluteMinY;
  UINT64 AbsoluteMinZ;
  UINT64 AbsoluteMaxX;
  UINT64 AbsoluteMaxY;
  UINT64 AbsoluteMaxZ;
  UINT32 Attributes;
};

struct EFI_ABSOLUTE_POINTER_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(IN EFI_ABSOLUTE_POINTER_PROTOCOL *This,
                            IN BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *GetState)(IN EFI_ABSOLUTE_POINTER_PROTOCOL *This,
                               OUT EFI_ABSOLUTE_POINTER_STATE *State);
  EFI_EVENT WaitForInput;
  EFI_ABSOLUTE_POINTER_MODE *Mode;
};
