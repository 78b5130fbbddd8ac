/*
 * Turns the text of a language file into string ids, UCS-2 texts and optional names, and stops at
 * the first error. ParseStringSource walks the lines in order: the language line must come first,
 * while the name line and the id lines may follow in either order. The words of a line go to one
 * LineReader, which answers false and leaves its reason in a shared string; ParseStringSource then
 * adds the line number. Out is filled along the way, so after a failure it holds whatever came
 * before the bad line.
 */
#include "tools/hii/StringSourceFile.h"

#include <algorithm>
#include <vector>

namespace hiibuild {

namespace {

constexpr unsigned long kMaxStringId = 0xFFFF;
const std::string kNamePrefix = "STR_";
constexpr const char *kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

bool IsBlank(char C) { return C == ' ' || C == '\t'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
  if (IsDigit(C)) {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

// One line's work, reporting into Why.
class LineReader {
 public:
  explicit LineReader(std::string &Why) : m_why(Why) {}

  // Decimal id 1..65535; Digits is the whole word.
  bool Id(const std::string &Digits, EFI_STRING_ID &Out) {
    if (Digits.empty() || Digits.find_first_not_of("0123456789") != std::string::npos) {
      return Fail("'" + Digits + "' is not a string id");
    }
    // Value sticks at 65536 instead of growing, so a digit string of any length cannot overflow
    // and still fails the range check. For 70000 it runs 7, 70, 700, 7000, 65536. Leading zeros
    // are harmless: 007 is id 7.
    unsigned long Value = 0;
    for (char C : Digits) {
      Value = std::min(Value * 10 + static_cast<unsigned long>(C - '0'), kMaxStringId + 1);
    }
    if (Value == 0 || Value > kMaxStringId) {
      return Fail("string id " + Digits + " is out of range (1-65535)");
    }
    Out = static_cast<EFI_STRING_ID>(Value);
    return true;
  }

  // A name in front of the text ("STR_SAVE_AND_EXIT Save & Exit Setup")
  // is taken off Rest; a text without one leaves Name empty.
  bool Name(std::string &Rest, std::string &Out) {
    Out.clear();
    if (Rest.compare(0, kNamePrefix.size(), kNamePrefix) != 0) {
      return true;
    }
    size_t End = 0;
    while (End < Rest.size() && !IsBlank(Rest[End])) {
      End++;
    }
    std::string Word = Rest.substr(0, End);
    // Once the prefix matches, a bad word is an error and not a fallback to plain text: both STR_
    // alone and STR_Save are refused.
    if (Word.size() == kNamePrefix.size() || Word.find_first_not_of(kNameCharacters) != std::string::npos) {
      return Fail("'" + Word + "' is not a string name (STR_ and then upper-case letters, digits and _)");
    }
    Out = Word;
    // Exactly one blank goes with the name; further blanks belong to the text. A name that ends
    // the line leaves an empty text.
    Rest.erase(0, End < Rest.size() ? End + 1 : End);
    return true;
  }

  // UTF-8 with the escapes \n \r \t \\ \uXXXX, to UCS-2.
  bool Text(const std::string &In, std::u16string &Out) {
    Out.clear();
    for (size_t I = 0; I < In.size();) {
      unsigned char C = static_cast<unsigned char>(In[I]);
      if (C == '\\') {
        if (!Escape(In, I, Out)) {
          return false;
        }
        continue;
      }
      UINT32 Code = 0;
      if (!Utf8(In, I, Code)) {
        return false;
      }
      // The cast loses nothing, because Utf8 refuses four-byte sequences and three bytes reach
      // 0xFFFF at most.
      Out += static_cast<char16_t>(Code);
    }
    return true;
  }

 private:
  bool Fail(const std::string &Why) {
    m_why = Why;
    return false;
  }

  bool Escape(const std::string &In, size_t &I, std::u16string &Out) {
    if (I + 1 >= In.size()) {
      return Fail("a backslash ends the line");
    }
    char E = In[I + 1];
    I += 2;
    switch (E) {
      case 'n':
        Out += u'\n';
        return true;
      case 'r':
        Out += u'\r';
        return true;
      case 't':
        Out += u'\t';
        return true;
      case '\\':
        Out += u'\\';
        return true;
      case 'u': {
        UINT32 Code = 0;
        for (int K = 0; K < 4; K++, I++) {
          // Running off the end of the line counts as a bad digit, so a short escape fails the
          // same way as a wrong one. A good one shifts in four bits at a time: 00E9 gives 0, 0,
          // 0xE, 0xE9.
          int Digit = I < In.size() ? HexValue(In[I]) : -1;
          if (Digit < 0) {
            return Fail("\\u needs four hex digits");
          }
          Code = Code << 4 | static_cast<UINT32>(Digit);
        }
        if (Code == 0 || (Code >= 0xD800 && Code <= 0xDFFF)) {
          return Fail("\\u escape of a NUL or a surrogate");
        }
        Out += static_cast<char16_t>(Code);
        return true;
      }
      default:
        return Fail(std::string("unknown escape \\") + E);
    }
  }

  // Decodes one character at I. The lead byte gives the number of continuation bytes, each adding
  // six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. Min is the smallest code that
  // needs that many bytes.
  bool Utf8(const std::string &In, size_t &I, UINT32 &Code) {
    unsigned char Lead = static_cast<unsigned char>(In[I]);
    size_t Extra = 0;
    UINT32 Min = 0;
    if (Lead < 0x80) {
      Code = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Code = Lead & 0x1F;
      Extra = 1;
      Min = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Code = Lead & 0x0F;
      Extra = 2;
      Min = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      return Fail("a character outside the Basic Multilingual Plane (UCS-2 has none)");
    } else {
      return Fail("invalid UTF-8");
    }
    I++;
    for (size_t K = 0; K < Extra; K++, I++) {
      if (I >= In.size() || (static_cast<unsigned char>(In[I]) & 0xC0) != 0x80) {
        return Fail("invalid UTF-8");
      }
      Code = Code << 6 | (static_cast<unsigned char>(In[I]) & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 for 0, and surrogates encoded as three bytes.
    if (Code < Min || (Code >= 0xD800 && Code <= 0xDFFF)) {
      return Fail("invalid UTF-8");
    }
    return true;
  }

  // A reference to the caller's string, which must outlive the reader.
  std::string &m_why;
};

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  // With <=, the piece after the last line feed is also produced, even when empty. "a\r\nb\n"
  // gives "a", "b" and "", and the last is dropped below. Blank lines stay in the list so that
  // line numbers match the file.
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines.push_back(Line);
    Start = End + 1;
  }
  // A final line feed ends the last line rather than starting another.
  if (!Text.empty() && Text.back() == '\n') {
    Lines.pop_back();
  }
  return Lines;
}

// The word after a keyword and one blank, or false when Line is not that
// keyword's line.
bool KeywordLine(const std::string &Line, const std::string &Keyword, std::string &Rest) {
  // The blank after the keyword is required, so "names 3" is no name line. Only one blank is
  // skipped: a second one stays at the front of Rest, where the language and id checks refuse it.
  if (Line.compare(0, Keyword.size(), Keyword) != 0 || Line.size() <= Keyword.size() ||
      !IsBlank(Line[Keyword.size()])) {
    return false;
  }
  Rest = Line.substr(Keyword.size() + 1);
  while (!Rest.empty() && IsBlank(Rest.back())) {
    Rest.pop_back();
  }
  return true;
}

}  // namespace

bool ParseStringSource(const std::string &Text, const std::string &FileName, StringSource &Out, SourceError &Error) {
  Out = StringSource();
  Error = {FileName, 0, ""};
  std::string Why;
  LineReader Reader(Why);
  bool HaveName = false;
  std::vector<std::string> Lines = SplitLines(Text);
  if (!Lines.empty() && Lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
    Lines[0].erase(0, 3);  // a byte-order mark
  }
  unsigned Number = 0;
  // Number is captured by reference, so the error carries the line being read, or the last line
  // once the loop is over.
  auto Fail = [&](const std::string &Message) {
    Error.Line = Number;
    Error.Message = Message;
    return false;
  };
  for (const std::string &Line : Lines) {
    Number++;
    // Skipped lines have already been counted. A # starts a comment only in the first column, and
    // Line[0] is read only after the first test has ruled out an empty line.
    if (Line.find_first_not_of(" \t") == std::string::npos || Line[0] == '#') {
      continue;
    }
    std::string Rest;
    // An empty Language doubles as the mark that no language line was seen, which works because an
    // empty code is refused. A second language line falls through to the id branch and fails
    // there.
    if (Out.Language.empty()) {
      if (!KeywordLine(Line, "language", Rest) || Rest.empty() ||
          Rest.find_first_of(" \t") != std::string::npos) {
        return Fail("expected 'language <code>' first");
      }
      for (char C : Rest) {
        if (static_cast<unsigned char>(C) < 0x21 || static_cast<unsigned char>(C) > 0x7E) {
          return Fail("the language code must be printable ASCII");
        }
      }
      Out.Language = Rest;
      continue;
    }
    if (KeywordLine(Line, "name", Rest)) {
      if (HaveName) {
        return Fail("a second 'name' line");
      }
      if (!Reader.Id(Rest, Out.LanguageName)) {
        return Fail(Why);
      }
      HaveName = true;
      continue;
    }
    size_t Digits = 0;
    while (Digits < Line.size() && IsDigit(Line[Digits])) {
      Digits++;
    }
    // "12abc" is refused, while a bare "12" defines an empty text.
    if (Digits == 0 || (Digits < Line.size() && !IsBlank(Line[Digits]))) {
      return Fail("expected '<id> <text>'");
    }
    EFI_STRING_ID Id = 0;
    std::string Name;
    std::u16string Value;
    Rest = Digits < Line.size() ? Line.substr(Digits + 1) : std::string();
    // The order matters: Name must cut the name off Rest before Text decodes what remains.
    // Trailing blanks are kept here, unlike on keyword lines.
    if (!Reader.Id(Line.substr(0, Digits), Id) || !Reader.Name(Rest, Name) || !Reader.Text(Rest, Value)) {
      return Fail(Why);
    }
    auto Earlier = Out.Lines.find(Id);
    if (Earlier != Out.Lines.end()) {
      return Fail("string id " + std::to_string(Id) + " is defined twice (first at line " +
                  std::to_string(Earlier->second) + ")");
    }
    Out.Strings[Id] = Value;
    Out.Lines[Id] = Number;
    if (!Name.empty()) {
      Out.Names[Id] = Name;
    }
  }
  if (Out.Language.empty()) {
    return Fail("no 'language <code>' line");
  }
  if (!HaveName) {
    return Fail("no 'name <string id>' line");
  }
  return true;
}

}  // namespace hiibuild
