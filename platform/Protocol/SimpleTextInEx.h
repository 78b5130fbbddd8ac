// Simple Text Input Ex: keys with their shift and toggle state.
#pragma once

#include "platform/Protocol/SimpleTextIn.h"

// Extends key input with modifier and lock state, and with callbacks for chosen keys.
// ReadKeyStrokeEx returns an EFI_KEY_DATA, which wraps the plain EFI_INPUT_KEY with two sets of
// flags, each having its own valid bit. SetState changes the toggles, and RegisterKeyNotify yields
// a handle that must be kept for UnregisterKeyNotify.
inline constexpr EFI_GUID gEfiSimpleTextInputExProtocolGuid = {
    0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

typedef UINT8 EFI_KEY_TOGGLE_STATE;

struct EFI_KEY_STATE {
  // Tells nothing unless EFI_SHIFT_STATE_VALID is set. Left Ctrl held reads as 0x80000008, so test
  // single bits rather than comparing the whole value.
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};

// Separates "no modifier is down" (0x80000000) from "the device cannot tell" (bit clear).
constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
// Set through SetState to ask for partial keystrokes as well, such as a modifier pressed alone.
// Such a key has both ScanCode and UnicodeChar zero.
constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;

// Called by the firmware, so an implementation must be declared EFIAPI or its argument arrives in
// the wrong register on the host.
typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(IN EFI_KEY_DATA *KeyData);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                            IN BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStrokeEx)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                      OUT EFI_KEY_DATA *KeyData);
  EFI_EVENT WaitForKeyEx;
  EFI_STATUS(EFIAPI *SetState)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                               IN EFI_KEY_TOGGLE_STATE *KeyToggleState);
  // KeyData is the pattern to match, not an output.
  EFI_STATUS(EFIAPI *RegisterKeyNotify)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                        IN EFI_KEY_DATA *KeyData,
                                        IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                        OUT VOID **NotifyHandle);
  // Takes the handle from RegisterKeyNotify, not the function pointer.
  EFI_STATUS(EFIAPI *UnregisterKeyNotify)(IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          IN VOID *NotificationHandle);
};
