// Simple Text Input: the console's key source.
#pragma once

#include "platform/Uefi.h"

// Declares the binary interface through which the console hands over keys one at a time. A caller
// locates the protocol by this GUID, waits on WaitForKey or polls, then calls ReadKeyStroke, which
// fills in an EFI_INPUT_KEY. The SCAN_ constants are values for its ScanCode and the CHAR_
// constants are values for its UnicodeChar.
inline constexpr EFI_GUID gEfiSimpleTextInProtocolGuid = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A key is told by both fields together: Up arrives as {0x01, 0}, while Enter arrives as {0,
// 0x0D}.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

// Scan codes of keys that have no character.
constexpr UINT16 SCAN_NULL = 0x00;
constexpr UINT16 SCAN_UP = 0x01;
constexpr UINT16 SCAN_DOWN = 0x02;
constexpr UINT16 SCAN_RIGHT = 0x03;
constexpr UINT16 SCAN_LEFT = 0x04;
constexpr UINT16 SCAN_HOME = 0x05;
constexpr UINT16 SCAN_END = 0x06;
constexpr UINT16 SCAN_INSERT = 0x07;
constexpr UINT16 SCAN_DELETE = 0x08;
constexpr UINT16 SCAN_PAGE_UP = 0x09;
constexpr UINT16 SCAN_PAGE_DOWN = 0x0A;
constexpr UINT16 SCAN_F1 = 0x0B;
constexpr UINT16 SCAN_F2 = 0x0C;
constexpr UINT16 SCAN_F3 = 0x0D;
constexpr UINT16 SCAN_F4 = 0x0E;
constexpr UINT16 SCAN_F5 = 0x0F;
constexpr UINT16 SCAN_F6 = 0x10;
constexpr UINT16 SCAN_F7 = 0x11;
constexpr UINT16 SCAN_F8 = 0x12;
constexpr UINT16 SCAN_F9 = 0x13;
constexpr UINT16 SCAN_F10 = 0x14;
constexpr UINT16 SCAN_F11 = 0x15;
constexpr UINT16 SCAN_F12 = 0x16;
constexpr UINT16 SCAN_ESC = 0x17;
constexpr UINT16 SCAN_PAUSE = 0x48;
// The extended function keys do not follow F12 (0x16), because 0x17 is Esc. F13 to F24 are
// consecutive, so F24 is 0x68 + 11 = 0x73.
constexpr UINT16 SCAN_F13 = 0x68;
constexpr UINT16 SCAN_F24 = 0x73;
constexpr UINT16 SCAN_MUTE = 0x7F;
constexpr UINT16 SCAN_VOLUME_UP = 0x80;
constexpr UINT16 SCAN_VOLUME_DOWN = 0x81;

// These belong in UnicodeChar. Backspace is character 0x08 and Delete is scan code 0x08, so
// testing the wrong field confuses the two.
constexpr CHAR16 CHAR_NULL = 0x0000;
constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
constexpr CHAR16 CHAR_TAB = 0x0009;
constexpr CHAR16 CHAR_LINEFEED = 0x000A;
constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                            IN BOOLEAN ExtendedVerification);
  // EFI_NOT_READY when no key is waiting.
  EFI_STATUS(EFIAPI *ReadKeyStroke)(IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, OUT EFI_INPUT_KEY *Key);
  // To be waited on, not signaled by the caller; ReadKeyStroke itself returns at once.
  EFI_EVENT WaitForKey;
};
