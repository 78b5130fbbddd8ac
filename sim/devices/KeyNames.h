// The key names of the simulator's scripts, and the key records the
// platform's keyboard produces for them.
//
// Names: F1..F12, Enter, Esc, Up, Down, Left, Right, Home, End, PageUp,
// PageDown, Insert, Delete (Del), Tab, Backspace, Space, or one character
// (UTF-8) standing for itself. Names are case-insensitive; a single
// character is not. Any name may carry "Shift+", "Ctrl+" and "Alt+"
// prefixes ("Shift+Tab", "Ctrl+Alt+Del"). "Shift", "Ctrl" and "Alt" alone
// name a modifier pressed by itself: a partial key, with neither scan code
// nor character.
#pragma once

#include <optional>
#include <string>

#include "sim/devices/KeyQueue.h"

namespace sim {

// Every record has EFI_SHIFT_STATE_VALID in Shift and Time 0.
std::optional<KeyPress> KeyFromName(const std::string &Name);

// A character as typed on the platform's (US) keyboard: upper-case letters
// and shifted symbols carry EFI_LEFT_SHIFT_PRESSED.
KeyPress KeyForCharacter(CHAR16 Char);
// A key without a character (SCAN_F2, SCAN_UP, ...).
KeyPress KeyForScan(UINT16 Scan);

// The script name of a key ("F2", "Shift+Tab", "a"), or a description of
// its codes ("scan 0x48 char 0x0000") when it has none.
std::string KeyName(const KeyPress &Key);

}  // namespace sim
