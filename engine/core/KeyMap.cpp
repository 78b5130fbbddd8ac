// The key and pointer maps and the post hot keys.
#include "engine/core/KeyMap.h"

#include "engine/core/HookImplementations.h"
#include "platform/Protocol/SimpleTextIn.h"

namespace {

// Attributes of the engine's popups and controls, in argument order.
constexpr UINT8 kDefaultControlColors[15] = {0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01,
                                             0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10};

// Each mask joins the left and right bits of one modifier, and MatchKeyShiftState reads a full
// pair as "either side will do".
constexpr UINT32 kShiftPair = 0x03;
constexpr UINT32 kControlPair = 0x0C;
constexpr UINT32 kAltPair = 0x30;
constexpr UINT32 kLogoPair = 0xC0;

// A row matches only when character, scan code and shift state all agree, so printable keys carry
// scan code 0 and cursor keys carry character 0.
struct DEFAULT_KEY_MAPPING {
  UINT16 Action;
  CHAR16 Char;
  UINT32 ScanCode;  // compared as 16 bits
  UINT32 ShiftState;
};

// Searched in order; the first row that matches wins.
constexpr DEFAULT_KEY_MAPPING kDefaultKeyMap[] = {
    {ACTION_SELECT, CHAR_CARRIAGE_RETURN, 0, 0},
    {ACTION_NEXT, CHAR_TAB, 0, 0},
    {ACTION_PREVIOUS, CHAR_TAB, 0, KEY_SHIFT_STATE_VALID | kShiftPair},
    {ACTION_BACKSPACE, CHAR_BACKSPACE, 0, 0},
    {ACTION_DECREASE, u'-', 0, 0},
    {ACTION_SPACE, u' ', 0, 0},
    {ACTION_INCREASE, u'+', 0, 0},
    {ACTION_LEFT, 0, KEY_SCAN_LEFT, 0},
    {ACTION_RIGHT, 0, KEY_SCAN_RIGHT, 0},
    {ACTION_UP, 0, KEY_SCAN_UP, 0},
    {ACTION_DOWN, 0, KEY_SCAN_DOWN, 0},
    {ACTION_ESCAPE, 0, KEY_SCAN_ESCAPE, 0},
    {ACTION_PAGE_UP, 0, KEY_SCAN_PAGE_UP, 0},
    {ACTION_PAGE_DOWN, 0, KEY_SCAN_PAGE_DOWN, 0},
    {ACTION_KEY_K, u'k', 0, 0},
    {ACTION_KEY_M, u'm', 0, 0},
    {ACTION_HOME, 0, KEY_SCAN_HOME, 0},
    {ACTION_END, 0, KEY_SCAN_END, 0},
};
static_assert(ARRAY_SIZE(kDefaultKeyMap) == 18, "eighteen rows");

}  // namespace

// A full pair in Wanted needs at least one of its bits in KeyState, and both sides then drop that
// pair. Wanted 0x03 with KeyState 0x01 leaves 0 and 0, a match; KeyState 0x05 leaves 0x04 and
// fails. What remains must be equal, so extra modifiers are refused.
BOOLEAN MatchKeyShiftState(UINT32 KeyState, UINT32 Wanted) {
  KeyState &= ~KEY_SHIFT_STATE_VALID;
  Wanted &= ~KEY_SHIFT_STATE_VALID;
  if (KeyState == Wanted) {
    return TRUE;
  }
  constexpr UINT32 kModifierPairs[] = {kShiftPair, kControlPair, kAltPair};
  for (UINT32 Pair : kModifierPairs) {
    if ((Wanted & Pair) == Pair) {
      if ((KeyState & Pair) == 0) {
        return FALSE;
      }
      KeyState &= ~Pair;
      Wanted &= ~Pair;
    }
  }
  // The logo pair is settled last, when the other full pairs are already stripped from both
  // values.
  if ((Wanted & kLogoPair) == kLogoPair) {
    return (KeyState & kLogoPair) != 0 && (KeyState & ~kLogoPair) == (Wanted & ~kLogoPair);
  }
  return KeyState == Wanted;
}

// The table goes first so that a plain 'k' gives ACTION_KEY_K, not ACTION_LETTER. Shifted Tab
// misses the ACTION_NEXT row, which wants no modifiers, and reaches ACTION_PREVIOUS.
UINT32 MapDefaultKey(KEY_RECORD *Key) {
  for (const DEFAULT_KEY_MAPPING &Row : kDefaultKeyMap) {
    if (MatchKeyShiftState(Key->ShiftState, Row.ShiftState) && Key->UnicodeChar == Row.Char &&
        Key->ScanCode == static_cast<UINT16>(Row.ScanCode)) {
      return Row.Action;
    }
  }
  CHAR16 Char = Key->UnicodeChar;
  // The letter and digit fallbacks ignore the shift state and the scan code.
  if ((Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z')) {
    return ACTION_LETTER;
  }
  if (Char >= u'0' && Char <= u'9') {
    return ACTION_DIGIT;
  }
  return ACTION_NONE;
}

// Colors must have 15 readable slots, one for each entry of kDefaultControlColors and in the same
// order.
EFI_STATUS GetDefaultControlColors(UINT8 **Colors) {
  for (UINTN K = 0; K < ARRAY_SIZE(kDefaultControlColors); K++) {
    // A caller passes NULL for a colour it does not want.
    if (Colors[K] != NULL) {
      *Colors[K] = kDefaultControlColors[K];
    }
  }
  return EFI_SUCCESS;
}

// Boot hot keys come with the post hot keys; none are loaded yet.
VOID LoadBootHotkeys(VOID) {}
VOID EmptyBootHotkeys(VOID) {}
VOID ParseBootHotkey(const CHAR16 *Name) {}
VOID ShrinkBootHotkeys(VOID) {}
