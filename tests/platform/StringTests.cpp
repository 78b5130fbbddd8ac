// UCS-2 and ASCII string routines. The bounded copies run the same cases
// for both character types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/platform/FakeFirmware.h"
#include "tests/platform/TestText.h"

namespace {

using fake::FirmwareTest;

// Runs one set of string tests over both the UCS-2 and the ASCII routines. Ucs2Strings and
// AsciiStrings give the two families the same static names, and gtest builds StringTest once for
// each. Cases are written as narrow text, converted with Text, and run on buffers from
// Destination, whose tail is filled with this guard character; ExpectGuardIntact then shows
// whether a call wrote past its limit. Conversions between the families, case changes and StrDup
// are tested separately, as they do not fit the shared interface.
constexpr char kGuard = 'G';
// Counted in characters, so the guard is 8 bytes wide for UCS-2 and 4 for ASCII. An overrun is
// noticed only if it changes one of these positions.
constexpr size_t kGuardChars = 4;

// The two families behind one interface, so each case runs for both.
struct Ucs2Strings {
  using Char = CHAR16;
  static std::basic_string<Char> Text(const std::string &S) { return fake::Widen(S); }
  // Max counts characters, not bytes, and includes room for the terminator.
  static EFI_STATUS Copy(Char *D, UINTN Max, const Char *S) { return StrCpyS(D, Max, S); }
  static EFI_STATUS CopyN(Char *D, UINTN Max, const Char *S, UINTN N) {
    return StrnCpyS(D, Max, S, N);
  }
  static EFI_STATUS Append(Char *D, UINTN Max, const Char *S) { return StrCatS(D, Max, S); }
  static UINTN Length(const Char *S) { return StrLen(S); }
  static UINTN Size(const Char *S) { return StrSize(S); }
  static UINTN BoundedLength(const Char *S, UINTN Max) { return StrnLenS(S, Max); }
  static INTN Compare(const Char *A, const Char *B) { return StrCmp(A, B); }
  static INTN CompareN(const Char *A, const Char *B, UINTN N) { return StrnCmp(A, B, N); }
  static INTN CompareNoCase(const Char *A, const Char *B) { return StriCmp(A, B); }
  static Char *Find(const Char *S, const Char *Search) { return StrStr(S, Search); }
};

struct AsciiStrings {
  using Char = CHAR8;
  // No conversion is needed, since CHAR8 strings and std::string share one character type.
  static std::basic_string<Char> Text(const std::string &S) { return S; }
  static EFI_STATUS Copy(Char *D, UINTN Max, const Char *S) { return AsciiStrCpyS(D, Max, S); }
  static EFI_STATUS CopyN(Char *D, UINTN Max, const Char *S, UINTN N) {
    return AsciiStrnCpyS(D, Max, S, N);
  }
  static EFI_STATUS Append(Char *D, UINTN Max, const Char *S) { return AsciiStrCatS(D, Max, S); }
  static UINTN Length(const Char *S) { return AsciiStrLen(S); }
  static UINTN Size(const Char *S) { return AsciiStrSize(S); }
  static UINTN BoundedLength(const Char *S, UINTN Max) { return AsciiStrnLenS(S, Max); }
  static INTN Compare(const Char *A, const Char *B) { return AsciiStrCmp(A, B); }
  static INTN CompareN(const Char *A, const Char *B, UINTN N) { return AsciiStrnCmp(A, B, N); }
  static INTN CompareNoCase(const Char *A, const Char *B) { return AsciiStriCmp(A, B); }
  static Char *Find(const Char *S, const Char *Search) { return AsciiStrStr(S, Search); }
};

template <typename Strings>
class StringTest : public FirmwareTest {
 protected:
  using Char = typename Strings::Char;
  using Text = std::basic_string<Char>;

  // A destination of DestMax characters holding Initial, followed by a
  // guard area.
  std::vector<Char> Destination(UINTN DestMax, const std::string &Initial = "") {
    // The guard fills the whole buffer first, so whatever the text does not cover, inside DestMax
    // or after it, holds 'G'.
    std::vector<Char> Buffer(DestMax + kGuardChars, static_cast<Char>(kGuard));
    Text Start = Strings::Text(Initial);
    for (size_t Index = 0; Index < Start.size() && Index < DestMax; Index++) {
      Buffer[Index] = Start[Index];
    }
    // The terminator is written only if it fits. "abc" with a DestMax of 4 ends at index 3, while
    // "abcdefg" stores just "abcd" and stays unterminated. With a DestMax of 0 nothing is written
    // and the buffer is all guard.
    if (Start.size() < DestMax) {
      Buffer[Start.size()] = 0;
    }
    return Buffer;
  }

  void ExpectGuardIntact(const std::vector<Char> &Buffer, UINTN DestMax) {
    // Looks only from DestMax onward; what a call leaves inside the destination is for the test
    // itself to check.
    for (size_t Index = DestMax; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], static_cast<Char>(kGuard)) << "written past DestMax at " << Index;
    }
  }
};

using StringFamilies = ::testing::Types<Ucs2Strings, AsciiStrings>;
// Has to come before the TYPED_TESTs, which gtest instantiates for each type in the list.
TYPED_TEST_SUITE(StringTest, StringFamilies);

struct CopyCase {
  const char *Name;
  UINTN DestMax;
  std::string Source;
  UINTN Length;  // for the n-forms; ~0 for the plain forms
  EFI_STATUS Status;
  // Empty for the failing rows: a copy that does not fit leaves an empty string, not a shortened
  // one.
  std::string Result;
};

TYPED_TEST(StringTest, BoundedCopies) {
  // Marks the rows that use the plain copy. Zero could not serve, because copying zero characters
  // is a case of its own.
  const UINTN All = MAX_UINTN;
  const std::vector<CopyCase> Cases = {
      {"fits with room", 8, "abc", All, EFI_SUCCESS, "abc"},
      {"fits exactly", 4, "abc", All, EFI_SUCCESS, "abc"},
      {"one too long", 3, "abc", All, EFI_BUFFER_TOO_SMALL, ""},
      {"empty source", 1, "", All, EFI_SUCCESS, ""},
      {"n-copy takes a prefix", 8, "abcdef", 3, EFI_SUCCESS, "abc"},
      {"n-copy of a prefix that fits exactly", 4, "abcdef", 3, EFI_SUCCESS, "abc"},
      {"n-copy of a prefix too long", 3, "abcdef", 3, EFI_BUFFER_TOO_SMALL, ""},
      {"n-copy longer than the source", 8, "ab", 5, EFI_SUCCESS, "ab"},
      {"n-copy of nothing", 8, "abc", 0, EFI_SUCCESS, ""},
  };
  for (const CopyCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The filler is longer than each DestMax in the table, so the destination starts without a
    // terminator and the one found afterwards must come from the call.
    auto Buffer = this->Destination(Case.DestMax, "zzzzzzzzzzzzzzzz");
    auto Source = TypeParam::Text(Case.Source);
    EFI_STATUS Status =
        Case.Length == All
            ? TypeParam::Copy(Buffer.data(), Case.DestMax, Source.c_str())
            : TypeParam::CopyN(Buffer.data(), Case.DestMax, Source.c_str(), Case.Length);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(typename TestFixture::Text(Buffer.data()), TypeParam::Text(Case.Result));
    this->ExpectGuardIntact(Buffer, Case.DestMax);
  }
}

TYPED_TEST(StringTest, BoundedAppends) {
  struct AppendCase {
    const char *Name;
    UINTN DestMax;
    std::string Initial;
    std::string Source;
    EFI_STATUS Status;
    std::string Result;
  };
  // The existing text, the new text and the terminator must fit together: 2 + 2 + 1 = 5. With a
  // DestMax of 4 the append fails and the "ab" already there is lost too.
  const std::vector<AppendCase> Cases = {
      {"fits", 8, "ab", "cd", EFI_SUCCESS, "abcd"},
      {"fits exactly", 5, "ab", "cd", EFI_SUCCESS, "abcd"},
      {"one too long", 4, "ab", "cd", EFI_BUFFER_TOO_SMALL, ""},
      {"onto empty", 3, "", "cd", EFI_SUCCESS, "cd"},
      {"nothing appended", 3, "ab", "", EFI_SUCCESS, "ab"},
  };
  for (const AppendCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Buffer = this->Destination(Case.DestMax, Case.Initial);
    auto Source = TypeParam::Text(Case.Source);
    EXPECT_EQ(TypeParam::Append(Buffer.data(), Case.DestMax, Source.c_str()), Case.Status);
    EXPECT_EQ(typename TestFixture::Text(Buffer.data()), TypeParam::Text(Case.Result));
    this->ExpectGuardIntact(Buffer, Case.DestMax);
  }
}

TYPED_TEST(StringTest, AppendToUnterminatedDestinationFails) {
  auto Buffer = this->Destination(4, "abcdefg");  // no terminator inside DestMax
  auto Source = TypeParam::Text("x");
  EXPECT_EQ(TypeParam::Append(Buffer.data(), 4, Source.c_str()), EFI_BAD_BUFFER_SIZE);
  // The destination is cut to an empty string, so it is terminated again even though the append
  // failed.
  EXPECT_EQ(Buffer[0], 0);
  this->ExpectGuardIntact(Buffer, 4);
}

TYPED_TEST(StringTest, InvalidArgumentsWriteNothingOutsideTheDestination) {
  auto Source = TypeParam::Text("abc");
  // With no room at all the buffer is nothing but guard, so even a lone terminator written on the
  // error path would be noticed.
  auto Buffer = this->Destination(0);
  EXPECT_EQ(TypeParam::Copy(Buffer.data(), 0, Source.c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TypeParam::Append(Buffer.data(), 0, Source.c_str()), EFI_INVALID_PARAMETER);
  this->ExpectGuardIntact(Buffer, 0);
  EXPECT_EQ(TypeParam::Copy(nullptr, 8, Source.c_str()), EFI_INVALID_PARAMETER);

  auto Filled = this->Destination(4, "abc");
  EXPECT_EQ(TypeParam::Copy(Filled.data(), 4, nullptr), EFI_INVALID_PARAMETER);
  // The destination itself is usable here, so it is emptied and the old "abc" cannot be mistaken
  // for a result.
  EXPECT_EQ(Filled[0], 0);
  this->ExpectGuardIntact(Filled, 4);
}

TYPED_TEST(StringTest, OverlappingCopyKeepsTheText) {
  // The copy reads indexes 2 to 6, with the terminator, and writes 0 to 4. Copying from the end
  // backwards would overwrite characters not yet read.
  auto Buffer = this->Destination(12, "abcdef");
  // Moves "cdef" two characters left, within one buffer.
  EXPECT_EQ(TypeParam::Copy(Buffer.data(), 12, Buffer.data() + 2), EFI_SUCCESS);
  EXPECT_EQ(typename TestFixture::Text(Buffer.data()), TypeParam::Text("cdef"));
}

TYPED_TEST(StringTest, LengthsAndSizes) {
  auto Hello = TypeParam::Text("hello");
  EXPECT_EQ(TypeParam::Length(Hello.c_str()), 5u);
  // Size is in bytes and includes the terminator: 12 for UCS-2 and 6 for ASCII.
  EXPECT_EQ(TypeParam::Size(Hello.c_str()), 6 * sizeof(typename TypeParam::Char));
  // With no terminator among the first Max characters, the result is Max itself.
  EXPECT_EQ(TypeParam::BoundedLength(Hello.c_str(), 3), 3u);
  EXPECT_EQ(TypeParam::BoundedLength(Hello.c_str(), 5), 5u);
  EXPECT_EQ(TypeParam::BoundedLength(Hello.c_str(), 99), 5u);
  EXPECT_EQ(TypeParam::BoundedLength(Hello.c_str(), 0), 0u);
  EXPECT_EQ(TypeParam::BoundedLength(nullptr, 8), 0u);
  EXPECT_EQ(TypeParam::Length(nullptr), 0u);
  // Null gives 0 bytes, which differs from an empty string, whose terminator still counts.
  EXPECT_EQ(TypeParam::Size(nullptr), 0u);
}

TYPED_TEST(StringTest, Comparisons) {
  // Returns a temporary string that lives to the end of the full expression, long enough for the
  // c_str() pointers passed below.
  auto T = [](const char *S) { return TypeParam::Text(S); };
  EXPECT_EQ(TypeParam::Compare(T("abc").c_str(), T("abc").c_str()), 0);
  EXPECT_LT(TypeParam::Compare(T("abc").c_str(), T("abd").c_str()), 0);
  EXPECT_GT(TypeParam::Compare(T("abd").c_str(), T("abc").c_str()), 0);
  // The terminator compares lower than any letter, so a prefix sorts before the longer string.
  EXPECT_LT(TypeParam::Compare(T("ab").c_str(), T("abc").c_str()), 0);
  EXPECT_GT(TypeParam::Compare(T("abc").c_str(), T("ab").c_str()), 0);
  EXPECT_EQ(TypeParam::CompareN(T("abcX").c_str(), T("abcY").c_str(), 3), 0);
  EXPECT_NE(TypeParam::CompareN(T("abcX").c_str(), T("abcY").c_str(), 4), 0);
  EXPECT_EQ(TypeParam::CompareN(T("a").c_str(), T("b").c_str(), 0), 0);
  // The count runs past both strings, so the comparison has to stop at the terminators.
  EXPECT_EQ(TypeParam::CompareN(T("ab").c_str(), T("ab").c_str(), 10), 0);
  EXPECT_EQ(TypeParam::CompareNoCase(T("Boot0001").c_str(), T("BOOT0001").c_str()), 0);
  // Without folding, 'a' (0x61) would sort after 'B' (0x42) and the sign would be reversed.
  EXPECT_LT(TypeParam::CompareNoCase(T("a").c_str(), T("B").c_str()), 0);
  // Only A-Z fold: '[' sits between 'Z' and 'a'.
  EXPECT_NE(TypeParam::CompareNoCase(T("[").c_str(), T("{").c_str()), 0);
}

TYPED_TEST(StringTest, Search) {
  // "BOOT" occurs at index 5 and again at 10, and ".EFI" at 17. A search for "BOOTX" matches four
  // characters at 5, fails on the backslash and must go on to 10.
  auto Haystack = TypeParam::Text("\\EFI\\BOOT\\BOOTX64.EFI");
  auto Empty = TypeParam::Text("");
  EXPECT_EQ(TypeParam::Find(Haystack.c_str(), TypeParam::Text("BOOTX").c_str()),
            Haystack.c_str() + 10);
  EXPECT_EQ(TypeParam::Find(Haystack.c_str(), TypeParam::Text("BOOT").c_str()),
            Haystack.c_str() + 5);
  EXPECT_EQ(TypeParam::Find(Haystack.c_str(), TypeParam::Text(".EFI").c_str()),
            Haystack.c_str() + 17);
  // The match runs to the end of the haystack and then fails on its terminator; the search must
  // not read on from there.
  EXPECT_EQ(TypeParam::Find(Haystack.c_str(), TypeParam::Text(".EFIX").c_str()), nullptr);
  // An empty search string matches at the start.
  EXPECT_EQ(TypeParam::Find(Haystack.c_str(), Empty.c_str()), Haystack.c_str());
  EXPECT_EQ(TypeParam::Find(Empty.c_str(), TypeParam::Text("a").c_str()), nullptr);
}

class StringConversionTest : public FirmwareTest {};

TEST_F(StringConversionTest, WidensAndNarrows) {
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToUnicodeStrS("Setup", Wide, ARRAY_SIZE(Wide)), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), u"Setup");

  CHAR8 Narrow[8];
  // Each character outside ASCII becomes one '?', so the length does not change. U+00E9 would fit
  // in a byte but is replaced as well.
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"a\u00E9\u263Ab", Narrow, ARRAY_SIZE(Narrow)), EFI_SUCCESS);
  EXPECT_STREQ(Narrow, "a??b");

  // Seven letters need eight places. The array has eight, but the limit passed is 7, so the call
  // must go by the limit and empty the destination.
  EXPECT_EQ(AsciiStrToUnicodeStrS("toolong", Wide, 7), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Wide[0], 0);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"toolong", Narrow, 7), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow[0], 0);
}

TEST_F(StringConversionTest, CaseChangesTouchOnlyAsciiLetters) {
  // A writable array, because both case functions change the text in place.
  CHAR16 Text[] = u"Boot\u00E9z[]09";
  StrUpr(Text);
  EXPECT_EQ(std::u16string(Text), u"BOOT\u00E9Z[]09");
  StrLwr(Text);
  EXPECT_EQ(std::u16string(Text), u"boot\u00E9z[]09");
  EXPECT_EQ(CharToUpper(u'\u00E9'), u'\u00E9');
  EXPECT_EQ(AsciiCharToUpper('q'), 'Q');
  EXPECT_EQ(AsciiCharToUpper('@'), '@');
}

TEST_F(StringConversionTest, StrDupCopiesIntoThePool) {
  CHAR16 *Copy = StrDup(u"PlatformLang");
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(std::u16string(Copy), u"PlatformLang");
  // The block is exactly 13 CHAR16 units, 26 bytes with the terminator.
  EXPECT_EQ(Firmware().AllocationSize(Copy), sizeof(u"PlatformLang"));
  FreePool(Copy);

  Firmware().FailNextAllocation();
  EXPECT_EQ(StrDup(u"x"), nullptr);
  // Null input and a failed allocation look the same to the caller.
  EXPECT_EQ(StrDup(nullptr), nullptr);
}

}  // namespace
