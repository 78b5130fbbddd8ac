// The key and pointer maps, the post hot keys and the boot hot keys.
#pragma once

#include "engine/core/hooks/HookTable.h"

// Engine action codes of the default key map (0: no action).
constexpr UINT32 ACTION_NONE = 0;
constexpr UINT32 ACTION_LEFT = 1;
constexpr UINT32 ACTION_RIGHT = 2;
constexpr UINT32 ACTION_UP = 3;
constexpr UINT32 ACTION_DOWN = 4;
constexpr UINT32 ACTION_PAGE_UP = 5;
constexpr UINT32 ACTION_PAGE_DOWN = 6;
constexpr UINT32 ACTION_NEXT = 7;
constexpr UINT32 ACTION_PREVIOUS = 8;
constexpr UINT32 ACTION_SELECT = 9;
constexpr UINT32 ACTION_INCREASE = 10;
constexpr UINT32 ACTION_DECREASE = 11;
constexpr UINT32 ACTION_BACKSPACE = 12;
constexpr UINT32 ACTION_ESCAPE = 13;
constexpr UINT32 ACTION_LETTER = 14;
constexpr UINT32 ACTION_DIGIT = 15;
constexpr UINT32 ACTION_KEY_K = 16;
constexpr UINT32 ACTION_KEY_M = 17;
constexpr UINT32 ACTION_HOME = 18;
constexpr UINT32 ACTION_END = 19;
constexpr UINT32 ACTION_SPACE = 24;

// UEFI scan codes the engine reads.
constexpr UINT16 KEY_SCAN_UP = 0x01;
constexpr UINT16 KEY_SCAN_DOWN = 0x02;
constexpr UINT16 KEY_SCAN_RIGHT = 0x03;
constexpr UINT16 KEY_SCAN_LEFT = 0x04;
constexpr UINT16 KEY_SCAN_HOME = 0x05;
constexpr UINT16 KEY_SCAN_END = 0x06;
constexpr UINT16 KEY_SCAN_DELETE = 0x08;
constexpr UINT16 KEY_SCAN_PAGE_UP = 0x09;
constexpr UINT16 KEY_SCAN_PAGE_DOWN = 0x0A;
constexpr UINT16 KEY_SCAN_ESCAPE = 0x17;

// True when a key pressed with KeyState counts as one pressed with
// Wanted: a wanted pair of both shift (control, alt, logo) bits takes
// either of them, and the valid bit never counts.
BOOLEAN MatchKeyShiftState(UINT32 KeyState, UINT32 Wanted);

// One accepted Key#### variable: the key (scan and character of all its
// keys together) and the Boot#### it boots.
struct BOOT_HOTKEY_ENTRY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;  // the valid bit always set
  UINT16 OptionNumber;
  UINT32 BootOptionCrc;
};
extern BOOT_HOTKEY_ENTRY *gBootHotkeys;
extern UINTN gBootHotkeyCount;
// The option of the last boot hot key pressed; all ones before one is.
extern UINT16 gHotkeyOption;

// A pointer event of the toolkit's pointer reads.
struct POINTER_EVENT_RECORD {
  UINT32 Code;
};

// "BbsPopupCalled": the boot menu chose a device.
inline constexpr EFI_GUID gBbsPopupCalledGuid = {
    0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};

// Reads the Key#### boot hot keys.
VOID LoadBootHotkeys(VOID);
// The same list as the load-option enumeration rebuilds it: emptied, one
// Key#### variable parsed at a time, then shrunk to its count.
VOID EmptyBootHotkeys(VOID);
VOID ParseBootHotkey(const CHAR16 *Name);
VOID ShrinkBootHotkeys(VOID);

// Callbacks of boot-flow records: boot the option of the hot key pressed;
// boot the first option once.
EFI_STATUS BootHotkeyOption(VOID *Record);
EFI_STATUS SetBootFlowOnce(VOID *Record);

// Hooks: the default key and pointer maps, the post hot keys, the control
// colours, the boot popup's mark and defaults on request.
UINT32 MapDefaultKey(KEY_RECORD *Key);
UINT32 MapDefaultPointer(POINTER_EVENT_RECORD *Event);
UINTN PollPostHotkeys(VOID *Event, VOID *Context);
VOID CancelPendingBootEvent(VOID);
EFI_STATUS GetDefaultControlColors(UINT8 **Colors);
VOID WriteBbsPopupCalled(VOID);
UINTN LoadDefaultsOnRequest(VOID *Object, VOID *Value);
