/*
 * Translates between the key names used in scripts and keyboard records, in both directions.
 * KeyFromName strips modifier prefixes from a name, then resolves what is left as a lone modifier,
 * a single character or a row of kNamedKeys. KeyName searches the same table by code and puts the
 * prefixes back. Both use KeyForCharacter to decide which characters imply Shift, so the two
 * directions agree on it. The only shared data are constant tables.
 */
#include "sim/devices/KeyNames.h"

#include <cstdio>
#include <cstring>

#include "sim/Text.h"

namespace sim {

namespace {

struct NamedKey {
  const char *Name;  // the first name of a key is the one KeyName prints
  UINT16 Scan;
  CHAR16 Char;
};

// Each row sets either Scan or Char and leaves the other 0; both lookups use Scan to tell the two
// kinds apart. An alias must come after the preferred name, as Escape does after Esc.
constexpr NamedKey kNamedKeys[] = {
    {"F1", SCAN_F1, 0},         {"F2", SCAN_F2, 0},
    {"F3", SCAN_F3, 0},         {"F4", SCAN_F4, 0},
    {"F5", SCAN_F5, 0},         {"F6", SCAN_F6, 0},
    {"F7", SCAN_F7, 0},         {"F8", SCAN_F8, 0},
    {"F9", SCAN_F9, 0},         {"F10", SCAN_F10, 0},
    {"F11", SCAN_F11, 0},       {"F12", SCAN_F12, 0},
    {"Esc", SCAN_ESC, 0},       {"Escape", SCAN_ESC, 0},
    {"Up", SCAN_UP, 0},         {"Down", SCAN_DOWN, 0},
    {"Left", SCAN_LEFT, 0},     {"Right", SCAN_RIGHT, 0},
    {"Home", SCAN_HOME, 0},     {"End", SCAN_END, 0},
    {"PageUp", SCAN_PAGE_UP, 0}, {"PgUp", SCAN_PAGE_UP, 0},
    {"PageDown", SCAN_PAGE_DOWN, 0}, {"PgDn", SCAN_PAGE_DOWN, 0},
    {"Insert", SCAN_INSERT, 0}, {"Ins", SCAN_INSERT, 0},
    {"Delete", SCAN_DELETE, 0}, {"Del", SCAN_DELETE, 0},
    {"Enter", 0, CHAR_CARRIAGE_RETURN}, {"Return", 0, CHAR_CARRIAGE_RETURN},
    {"Tab", 0, CHAR_TAB},
    {"Backspace", 0, CHAR_BACKSPACE},
    {"Space", 0, u' '},
};

// Symbols typed with Shift on the platform's US keyboard layout.
constexpr char kShiftedSymbols[] = "~!@#$%^&*()_+{}|:\"<>?";

// KeyFromName sets only the left-hand bits, but KeyName tests both sides, so a right-hand modifier
// prints the same way.
constexpr UINT32 kAnyShift = EFI_LEFT_SHIFT_PRESSED | EFI_RIGHT_SHIFT_PRESSED;
constexpr UINT32 kAnyControl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
constexpr UINT32 kAnyAlt = EFI_LEFT_ALT_PRESSED | EFI_RIGHT_ALT_PRESSED;

struct NamedModifier {
  const char *Name;  // lower case
  UINT32 Bit;
};
constexpr NamedModifier kModifiers[] = {
    {"shift", EFI_LEFT_SHIFT_PRESSED}, {"ctrl", EFI_LEFT_CONTROL_PRESSED}, {"alt", EFI_LEFT_ALT_PRESSED}};

std::string Lower(const std::string &Text) {
  std::string Result = Text;
  for (char &C : Result) {
    if (C >= 'A' && C <= 'Z') {
      C = static_cast<char>(C - 'A' + 'a');
    }
  }
  return Result;
}

// Prefix must be lower case, because only Name is lowered for the comparison. On a match the
// prefix is cut from Name in place; otherwise Name is untouched.
bool TakePrefix(std::string &Name, const char *Prefix) {
  size_t Length = std::strlen(Prefix);
  // The prefix must leave a key behind: "Shift+" alone names nothing.
  if (Name.size() <= Length || Lower(Name.substr(0, Length)) != Prefix) {
    return false;
  }
  Name.erase(0, Length);
  return true;
}

// The one UCS-2 character Name spells, if it spells exactly one.
std::optional<CHAR16> SingleCharacter(const std::string &Name) {
  // A UCS-2 character takes at most 3 bytes in UTF-8, so a longer name cannot be a single one.
  if (Name.empty() || Name.size() > 3) {
    return std::nullopt;
  }
  std::u16string Wide = FromUtf8(Name);
  // Encoding back must give the same bytes, which rejects malformed input that decodes to some
  // other character.
  if (Wide.size() != 1 || ToUtf8(Wide) != Name) {
    return std::nullopt;
  }
  return Wide[0];
}

bool IsLetter(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z'); }

}  // namespace

KeyPress KeyForCharacter(CHAR16 Char) {
  KeyPress Key;
  Key.Char = Char;
  Key.Shift = EFI_SHIFT_STATE_VALID;
  // Both bounds guard strchr: it would match the string's terminating zero for Char 0, and the
  // cast to char would cut 0x0121 down to 0x21, which is '!'.
  bool Shifted = (Char >= u'A' && Char <= u'Z') ||
                 (Char < 0x80 && Char != 0 && std::strchr(kShiftedSymbols, static_cast<char>(Char)));
  if (Shifted) {
    Key.Shift |= EFI_LEFT_SHIFT_PRESSED;
  }
  return Key;
}

KeyPress KeyForScan(UINT16 Scan) {
  KeyPress Key;
  Key.Scan = Scan;
  Key.Shift = EFI_SHIFT_STATE_VALID;
  return Key;
}

std::optional<KeyPress> KeyFromName(const std::string &Name) {
  if (std::optional<CHAR16> Char = SingleCharacter(Name)) {
    return KeyForCharacter(*Char);
  }

  std::string Rest = Name;
  UINT32 Modifiers = 0;
  // Prefixes may come in any order and may repeat. "Ctrl+Alt+Del" leaves "Del" with two bits set,
  // and "Shift++" leaves "+" as the key.
  for (bool Taken = true; Taken;) {
    Taken = true;
    if (TakePrefix(Rest, "shift+")) {
      Modifiers |= EFI_LEFT_SHIFT_PRESSED;
    } else if (TakePrefix(Rest, "ctrl+")) {
      Modifiers |= EFI_LEFT_CONTROL_PRESSED;
    } else if (TakePrefix(Rest, "alt+")) {
      Modifiers |= EFI_LEFT_ALT_PRESSED;
    } else {
      Taken = false;
    }
  }

  KeyPress Key;
  // A modifier alone: only the shift state changes (a partial key).
  for (const NamedModifier &Named : kModifiers) {
    // "Ctrl+Alt" arrives here as "Alt" with the control bit already collected, so the record
    // carries both bits and no key.
    if (Lower(Rest) == Named.Name) {
      Key.Shift = EFI_SHIFT_STATE_VALID | Modifiers | Named.Bit;
      return Key;
    }
  }
  if (std::optional<CHAR16> Char = SingleCharacter(Rest)) {
    CHAR16 C = *Char;
    // Tested before Shift, so Ctrl+Shift+c gives the control code too: 'c' is 0x63, and 0x63 &
    // 0x1F is 0x03.
    if ((Modifiers & EFI_LEFT_CONTROL_PRESSED) && IsLetter(C)) {
      // Control letters arrive as their control codes, whatever the case.
      Key = KeyForCharacter(C & 0x1F);
    } else if ((Modifiers & EFI_LEFT_SHIFT_PRESSED) && C >= u'a' && C <= u'z') {
      // Shift converts only a to z. "Shift+1" keeps the character '1' and just gains the shift bit
      // below.
      Key = KeyForCharacter(C - u'a' + u'A');
    } else {
      Key = KeyForCharacter(C);
    }
  } else {
    std::string Wanted = Lower(Rest);
    const NamedKey *Found = nullptr;
    for (const NamedKey &Named : kNamedKeys) {
      if (Lower(Named.Name) == Wanted) {
        Found = &Named;
        break;
      }
    }
    if (Found == nullptr) {
      return std::nullopt;
    }
    Key = Found->Scan != SCAN_NULL ? KeyForScan(Found->Scan) : KeyForCharacter(Found->Char);
  }
  // Or-ing keeps the valid bit and any Shift the character itself implied.
  Key.Shift |= Modifiers;
  return Key;
}

std::string KeyName(const KeyPress &Key) {
  // Without the valid bit the other shift bits mean nothing.
  UINT32 Shift = (Key.Shift & EFI_SHIFT_STATE_VALID) ? Key.Shift : 0;
  std::string Base;
  UINT32 Implied = 0;
  if (Key.Scan != SCAN_NULL) {
    for (const NamedKey &Named : kNamedKeys) {
      if (Named.Scan == Key.Scan) {
        Base = Named.Name;
        break;
      }
    }
  } else if (Key.Char != CHAR_NULL) {
    for (const NamedKey &Named : kNamedKeys) {
      if (Named.Scan == SCAN_NULL && Named.Char == Key.Char) {
        Base = Named.Name;
        break;
      }
    }
    // Reached only when the table gave no name, so 0x09 stays Tab. Otherwise 0x03 with a control
    // bit becomes 'C'.
    if (Base.empty() && (Shift & kAnyControl) && Key.Char >= 0x01 && Key.Char <= 0x1A) {
      Base = std::string(1, static_cast<char>('A' + Key.Char - 1));
    } else if (Base.empty() && Key.Char > 0x20 && Key.Char != 0x7F) {
      Base = ToUtf8(std::u16string(1, Key.Char));
      // Remembers that the character already tells of Shift, so 'A' prints as "A" and not
      // "Shift+A".
      Implied = KeyForCharacter(Key.Char).Shift & kAnyShift;
    }
  }
  if (Base.empty() && Key.IsPartial() && (Shift & (kAnyShift | kAnyControl | kAnyAlt)) != 0) {
    // The modifiers alone, the last one as the key: "Shift", "Ctrl+Alt".
    std::string Names;
    // The fixed order makes the text independent of the order in which the keys went down, and
    // KeyFromName can read the result back.
    for (UINT32 Any : {kAnyControl, kAnyAlt, kAnyShift}) {
      if (Shift & Any) {
        const char *Name = Any == kAnyControl ? "Ctrl" : Any == kAnyAlt ? "Alt" : "Shift";
        Names += (Names.empty() ? "" : "+") + std::string(Name);
      }
    }
    return Names;
  }
  if (Base.empty()) {
    // The longest text, with four hex digits in both codes, is 23 characters plus the terminating
    // zero.
    char Text[40];
    std::snprintf(Text, sizeof(Text), "scan 0x%02X char 0x%04X", Key.Scan, Key.Char);
    return Text;
  }

  std::string Prefix;
  if (Shift & kAnyControl) {
    Prefix += "Ctrl+";
  }
  if (Shift & kAnyAlt) {
    Prefix += "Alt+";
  }
  if ((Shift & kAnyShift) && !Implied) {
    Prefix += "Shift+";
  }
  return Prefix + Base;
}

}  // namespace sim
