// What the platform's keyboard reports for the keys typed into kova-sim's
// window: key records with the shift state's valid bit and the toggle
// state, and partial records for a modifier pressed alone.
#include <gtest/gtest.h>

#include "sim/host/SdlWindow.h"

#if KOVA_SIM_HAVE_SDL
#include <SDL_keycode.h>
#endif

namespace sim::testing {
namespace {

#if KOVA_SIM_HAVE_SDL

// Keys typed on the host are turned into firmware key records, and the window's start is tried
// without a display. KeyFromHostKey works from its arguments, so the first two tests need no
// window: they pass a key code and the modifiers held and compare the record. Its second argument
// is true where a modifier is pressed alone and false elsewhere. The last test builds a real
// SdlWindow on a Machine and changes the process environment, which it puts back at the end.
TEST(SdlWindowKeys, HostKeysBecomeKeyRecordsWithTheirShiftAndToggleStates) {
  HostModifiers None;
  HostModifiers Shift;
  Shift.LeftShift = true;
  HostModifiers RightCtrl;
  RightCtrl.RightCtrl = true;
  HostModifiers Caps;
  Caps.CapsLock = true;
  // Shift and Caps Lock cancel out for a letter: the a key with both gives a small 'a', though
  // both still show in the record's state.
  HostModifiers CapsShift = Caps;
  CapsShift.RightShift = true;
  HostModifiers AltNum;
  AltNum.LeftAlt = true;
  AltNum.NumLock = true;
  // Both valid bits are expected in each row, even with nothing held, since a UEFI reader may
  // trust the other bits only when these are set.
  constexpr UINT32 V = EFI_SHIFT_STATE_VALID;
  constexpr UINT8 T = EFI_TOGGLE_STATE_VALID;
  const struct {
    const char *What;
    int32_t Key;
    HostModifiers Held;
    UINT16 Scan;
    // Each row has either a scan code or a character, with the other at zero. Ctrl+c gives the
    // control character 0x03, as c is the third letter.
    CHAR16 Char;
    UINT32 ShiftState;
    UINT8 Toggle;
  } Cases[] = {
      {"F2", SDLK_F2, None, SCAN_F2, 0, V, T},
      {"Esc", SDLK_ESCAPE, None, SCAN_ESC, 0, V, T},
      {"Right", SDLK_RIGHT, None, SCAN_RIGHT, 0, V, T},
      {"Delete", SDLK_DELETE, None, SCAN_DELETE, 0, V, T},
      {"Enter", SDLK_RETURN, None, 0, CHAR_CARRIAGE_RETURN, V, T},
      {"Shift+Tab", SDLK_TAB, Shift, 0, CHAR_TAB, V | EFI_LEFT_SHIFT_PRESSED, T},
      {"a", SDLK_a, None, 0, u'a', V, T},
      {"Shift+a", SDLK_a, Shift, 0, u'A', V | EFI_LEFT_SHIFT_PRESSED, T},
      {"a with Caps Lock", SDLK_a, Caps, 0, u'A', V, T | EFI_CAPS_LOCK_ACTIVE},
      {"Shift+a with Caps Lock", SDLK_a, CapsShift, 0, u'a', V | EFI_RIGHT_SHIFT_PRESSED, T | EFI_CAPS_LOCK_ACTIVE},
      {"Shift+1", SDLK_1, Shift, 0, u'!', V | EFI_LEFT_SHIFT_PRESSED, T},
      {"Shift+/", SDLK_SLASH, Shift, 0, u'?', V | EFI_LEFT_SHIFT_PRESSED, T},
      {"Ctrl+c", SDLK_c, RightCtrl, 0, 0x03, V | EFI_RIGHT_CONTROL_PRESSED, T},
      {"Alt+x with Num Lock", SDLK_x, AltNum, 0, u'x', V | EFI_LEFT_ALT_PRESSED, T | EFI_NUM_LOCK_ACTIVE},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    std::optional<KeyPress> Key = KeyFromHostKey(C.Key, false, C.Held);
    ASSERT_TRUE(Key.has_value());
    EXPECT_EQ(Key->Scan, C.Scan);
    EXPECT_EQ(Key->Char, C.Char);
    EXPECT_EQ(Key->Shift, C.ShiftState);
    EXPECT_EQ(Key->Toggle, C.Toggle);
    EXPECT_FALSE(Key->IsPartial());
  }
}

TEST(SdlWindowKeys, AModifierAloneIsAPartialRecordAndKeysTheKeyboardLacksAreNone) {
  HostModifiers Held;
  Held.LeftShift = true;
  // Held already includes the modifier whose key is going down.
  std::optional<KeyPress> Shift = KeyFromHostKey(SDLK_LSHIFT, true, Held);
  ASSERT_TRUE(Shift.has_value());
  EXPECT_TRUE(Shift->IsPartial());
  EXPECT_EQ(Shift->Shift, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  EXPECT_EQ(Shift->Toggle, EFI_TOGGLE_STATE_VALID);

  // Cleared first, so that the left Shift does not leak into the second record.
  Held = HostModifiers();
  Held.RightAlt = true;
  Held.CapsLock = true;
  std::optional<KeyPress> Alt = KeyFromHostKey(SDLK_RALT, true, Held);
  ASSERT_TRUE(Alt.has_value());
  EXPECT_TRUE(Alt->IsPartial());
  EXPECT_EQ(Alt->Shift, EFI_SHIFT_STATE_VALID | EFI_RIGHT_ALT_PRESSED);
  EXPECT_EQ(Alt->Toggle, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);

  EXPECT_FALSE(KeyFromHostKey(SDLK_VOLUMEUP, false, HostModifiers()).has_value());
  // Caps Lock gives no record of its own; it is seen through the toggle bit of other keys'
  // records, as above.
  EXPECT_FALSE(KeyFromHostKey(SDLK_CAPSLOCK, false, HostModifiers()).has_value());
}

TEST(SdlWindowStart, WithoutADisplayTheWindowDoesNotOpenAndSaysWhy) {
  const char *Saved = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may not outlive the unsetenv below. Saved itself is
  // later only compared with null, to tell an unset variable from an empty one.
  std::string Display = Saved != nullptr ? Saved : "";
  const char *SavedWayland = std::getenv("WAYLAND_DISPLAY");
  std::string Wayland = SavedWayland != nullptr ? SavedWayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Machine M;
  KeyQueue Keys;
  PointerFeed Pointer;
  SdlWindow Window(M, Keys, Pointer, [] { return nullptr; });
  std::string Error;
  EXPECT_FALSE(Window.Start(&Error));
  EXPECT_NE(Error.find("no display"), std::string::npos) << Error;
  EXPECT_FALSE(Window.Active());
  // A variable that was unset stays unset. The checks above are EXPECTs, which do not leave the
  // test when they fail, so the environment is still restored.
  if (Saved != nullptr) {
    setenv("DISPLAY", Display.c_str(), 1);
  }
  if (SavedWayland != nullptr) {
    setenv("WAYLAND_DISPLAY", Wayland.c_str(), 1);
  }
}

#endif

}  // namespace
}  // namespace sim::testing
