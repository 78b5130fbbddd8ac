// Key names of the simulator's scripts and the records the platform's
// keyboard produces for them.
#include <gtest/gtest.h>

#include "sim/devices/KeyNames.h"

namespace sim::testing {
namespace {

// Holds the translation between key names and key records to a table of expected values.
// KeyFromName turns a name into an optional KeyPress, KeyName prints a record as a name, and the
// round-trip tests feed the output of one into the other. kNames serves both directions, so a new
// row is checked as input and again through its printed name.
constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
constexpr UINT32 kShift = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;

struct Named {
  const char *Name;
  UINT16 Scan;
  CHAR16 Char;
  // Compared as a whole, so it includes the valid bit even when no modifier is held.
  UINT32 Shift;
};

// Exactly one of Scan and Char is set in each row. A character typed with Shift carries that state
// unasked, as A, &, ? and + do. Names beyond ASCII are UTF-8: C3 A9 decodes to 0x00E9. Ctrl with a
// letter gives the control character, 0x63 & 0x1F = 0x03 for c, while Alt leaves the character as
// it is.
const Named kNames[] = {
    {"F1", SCAN_F1, 0, kValid},
    {"F2", SCAN_F2, 0, kValid},
    {"F10", SCAN_F10, 0, kValid},
    {"F12", SCAN_F12, 0, kValid},
    {"Esc", SCAN_ESC, 0, kValid},
    {"Up", SCAN_UP, 0, kValid},
    {"Down", SCAN_DOWN, 0, kValid},
    {"Left", SCAN_LEFT, 0, kValid},
    {"Right", SCAN_RIGHT, 0, kValid},
    {"Home", SCAN_HOME, 0, kValid},
    {"End", SCAN_END, 0, kValid},
    {"PageUp", SCAN_PAGE_UP, 0, kValid},
    {"PageDown", SCAN_PAGE_DOWN, 0, kValid},
    {"Insert", SCAN_INSERT, 0, kValid},
    {"Delete", SCAN_DELETE, 0, kValid},
    {"Del", SCAN_DELETE, 0, kValid},
    {"Enter", 0, CHAR_CARRIAGE_RETURN, kValid},
    {"Tab", 0, CHAR_TAB, kValid},
    {"Shift+Tab", 0, CHAR_TAB, kShift},
    {"Backspace", 0, CHAR_BACKSPACE, kValid},
    {"Space", 0, u' ', kValid},
    {"a", 0, u'a', kValid},
    {"A", 0, u'A', kShift},
    {"7", 0, u'7', kValid},
    {"&", 0, u'&', kShift},
    {"-", 0, u'-', kValid},
    {"?", 0, u'?', kShift},
    {"+", 0, u'+', kShift},
    {"\xC3\xA9", 0, 0x00E9, kValid},  // é
    {"\xE2\x82\xAC", 0, 0x20AC, kValid},  // €
    {"Ctrl+Alt+Del", SCAN_DELETE, 0, kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED},
    {"Ctrl+c", 0, 0x03, kValid | EFI_LEFT_CONTROL_PRESSED},
    {"Alt+x", 0, u'x', kValid | EFI_LEFT_ALT_PRESSED},
    {"Shift+F2", SCAN_F2, 0, kShift},
};

TEST(KeyNames, EveryNameGivesTheRecordThePlatformsKeyboardProduces) {
  for (const Named &N : kNames) {
    std::optional<KeyPress> Key = KeyFromName(N.Name);
    ASSERT_TRUE(Key.has_value()) << N.Name;
    EXPECT_EQ(Key->Scan, N.Scan) << N.Name;
    EXPECT_EQ(Key->Char, N.Char) << N.Name;
    EXPECT_EQ(Key->Shift, N.Shift) << N.Name;
    EXPECT_EQ(Key->Toggle, 0) << N.Name;
    EXPECT_EQ(Key->Time, 0u) << N.Name;
  }
}

TEST(KeyNames, NamesAreCaseInsensitiveButSingleCharactersAreNot) {
  for (const char *Name : {"enter", "ENTER", "eNtEr"}) {
    ASSERT_TRUE(KeyFromName(Name).has_value()) << Name;
    EXPECT_EQ(KeyFromName(Name)->Char, CHAR_CARRIAGE_RETURN);
  }
  EXPECT_EQ(KeyFromName("f2")->Scan, SCAN_F2);
  EXPECT_EQ(KeyFromName("shift+tab")->Shift, kShift);
  // x and X name two different characters, so folding case here would lose one of them.
  EXPECT_EQ(KeyFromName("x")->Char, u'x');
  EXPECT_EQ(KeyFromName("X")->Char, u'X');
}

TEST(KeyNames, UnknownNamesGiveNothing) {
  // "Shift+" ends in a plus with no key after it, though Shift alone is a valid name; "ab" is
  // neither a key name nor a single character.
  for (const char *Name : {"", "F13", "Enterr", "Shift+", "Ctrl+Nothing", "ab", "Hyper+a"}) {
    EXPECT_FALSE(KeyFromName(Name).has_value()) << Name;
  }
}

TEST(KeyNames, EveryKeyNameLeadsBackToItsRecord) {
  for (const Named &N : kNames) {
    KeyPress Key = *KeyFromName(N.Name);
    std::string Name = KeyName(Key);
    // Records are compared rather than names, since two names can mean one key: Del prints as
    // Delete.
    std::optional<KeyPress> Again = KeyFromName(Name);
    ASSERT_TRUE(Again.has_value()) << N.Name << " printed as " << Name;
    EXPECT_EQ(Again->Scan, Key.Scan) << Name;
    EXPECT_EQ(Again->Char, Key.Char) << Name;
    EXPECT_EQ(Again->Shift, Key.Shift) << Name;
  }
  EXPECT_EQ(KeyName(*KeyFromName("Del")), "Delete");
  // The character A already implies Shift and prints bare; Tab does not, so without the prefix its
  // Shift state would be lost on the way back.
  EXPECT_EQ(KeyName(*KeyFromName("A")), "A");
  EXPECT_EQ(KeyName(*KeyFromName("Shift+Tab")), "Shift+Tab");
}

TEST(KeyNames, AModifierAloneIsAPartialKeyWithItsShiftState) {
  const struct {
    const char *Name;
    UINT32 Shift;
    const char *Printed;
  } Cases[] = {
      {"Shift", EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED, "Shift"},
      {"ctrl", EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, "Ctrl"},
      {"Alt", EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED, "Alt"},
      {"Ctrl+Shift", EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, "Ctrl+Shift"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::optional<KeyPress> Key = KeyFromName(C.Name);
    ASSERT_TRUE(Key.has_value());
    EXPECT_TRUE(Key->IsPartial());
    EXPECT_EQ(Key->Scan, SCAN_NULL);
    EXPECT_EQ(Key->Char, CHAR_NULL);
    EXPECT_EQ(Key->Shift, C.Shift);
    EXPECT_EQ(Key->Toggle, 0) << "the console's own toggle state goes with it";
    // The printed form has a fixed spelling: ctrl comes back as Ctrl.
    EXPECT_EQ(KeyName(*Key), C.Printed);
    EXPECT_EQ(KeyFromName(KeyName(*Key))->Shift, C.Shift);
  }
}

TEST(KeyNames, AKeyWithoutANameIsDescribedByItsCodes) {
  KeyPress Pause = KeyForScan(SCAN_PAUSE);
  EXPECT_EQ(KeyName(Pause), "scan 0x48 char 0x0000");
}

}  // namespace
}  // namespace sim::testing
