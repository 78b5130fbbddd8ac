// The platform's key-code input interface (an outside interface on the
// system table's console-input handle): key records with their shift and
// toggle states and the keyboard's own key code. Partial records (a shift
// or toggle change without a key) come with toggle bit 0x40 and neither
// scan code nor character.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gKeyCodeInputInterfaceGuid = {
    0x0ADFB62D, 0xFF74, 0x484C, {0x89, 0x44, 0xF8, 0x5C, 0x4B, 0xEA, 0x87, 0xA8}};

// The toggle bit that marks a record as exposing the key state.
constexpr UINT8 KEY_TOGGLE_STATE_EXPOSED = 0x40;
// The shift state's valid bit.
constexpr UINT32 KEY_SHIFT_STATE_VALID = 0x80000000;

// The 20-byte key record. Engine code copies it whole.
struct KEY_RECORD {
  UINT16 ScanCode;     // 0
  CHAR16 UnicodeChar;  // 2
  UINT32 ShiftState;   // 4: bit 31 the state is valid
  UINT8 ToggleState;   // 8: 0x40 the key state is exposed
  UINT8 Reserved9[3];  // 9
  UINT32 KeyCode;      // 12: the keyboard's code of the key
  UINT8 Reserved16[4]; // 16
};
static_assert(sizeof(KEY_RECORD) == 20, "key record");
static_assert(OFFSET_OF(KEY_RECORD, ToggleState) == 8, "toggle state at 8");
static_assert(OFFSET_OF(KEY_RECORD, KeyCode) == 12, "key code at 12");

struct KEY_CODE_INPUT_INTERFACE {
  EFI_STATUS(EFIAPI *Reset)(IN KEY_CODE_INPUT_INTERFACE *This, IN BOOLEAN ExtendedVerification);
  // One record; EFI_NOT_READY when none is waiting.
  EFI_STATUS(EFIAPI *ReadKey)(IN KEY_CODE_INPUT_INTERFACE *This, OUT KEY_RECORD *Key);
  // Signalled while records are waiting.
  EFI_EVENT WaitForKey;
};
