// Number parsing: one table of cases, run for UCS-2 and ASCII, for the
// "S" forms and the convenience forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Library/BaseLib.h"
#include "tests/platform/TestText.h"

namespace {

// Feeds one shared table of inputs to the decimal and hex parsers, once as UCS-2 and once as
// ASCII, so that both widths must agree on status, value and stopping point. Each form test picks
// the parser by the row's Base, labels failures through Describe, and then checks the convenience
// form, which returns only a number, against the same Value. Adding a row to ParseCases therefore
// extends both form tests. Null arguments and single hex digits do not fit the table and have
// tests of their own.
enum Radix { Decimal, Hex };

struct ParseCase {
  Radix Base;
  std::string Input;
  EFI_STATUS Status;
  // Expected on failure too: 0 when no number was found and MAX_UINT64 when the number is too
  // large.
  UINT64 Value;
  // Leading blanks and a hex prefix count as consumed: two spaces, a tab and "42" give 5. An
  // overflowing number is still consumed to its last digit, but when there is no number End stays
  // at 0, even if blanks came first.
  size_t End;  // characters consumed, from the start of Input
};

const std::vector<ParseCase> &ParseCases() {
  // Spaces and tabs are skipped, while a newline or a sign is rejected. 18446744073709551615 is
  // the largest 64-bit value, so one more overflows. Overflow depends on the value and not on the
  // digit count: twenty hex digits that are zeros up to a final 1 still parse as 1.
  static const std::vector<ParseCase> Cases = {
      {Decimal, "0", EFI_SUCCESS, 0, 1},
      {Decimal, "42", EFI_SUCCESS, 42, 2},
      {Decimal, "  \t42abc", EFI_SUCCESS, 42, 5},
      {Decimal, "007", EFI_SUCCESS, 7, 3},
      {Decimal, "12 34", EFI_SUCCESS, 12, 2},
      {Decimal, "18446744073709551615", EFI_SUCCESS, MAX_UINT64, 20},
      {Decimal, "18446744073709551616", EFI_UNSUPPORTED, MAX_UINT64, 20},
      {Decimal, "99999999999999999999999x", EFI_UNSUPPORTED, MAX_UINT64, 23},
      {Decimal, "", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "   ", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "abc", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "-1", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "+1", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "\n1", EFI_INVALID_PARAMETER, 0, 0},
      {Decimal, "1f", EFI_SUCCESS, 1, 1},
      {Hex, "1F", EFI_SUCCESS, 0x1F, 2},
      {Hex, "0x1F", EFI_SUCCESS, 0x1F, 4},
      {Hex, "0X1f", EFI_SUCCESS, 0x1F, 4},
      {Hex, " \t0xdeadBEEF;", EFI_SUCCESS, 0xDEADBEEF, 12},
      {Hex, "ffffffffffffffff", EFI_SUCCESS, MAX_UINT64, 16},
      {Hex, "0xffffffffffffffff", EFI_SUCCESS, MAX_UINT64, 18},
      {Hex, "10000000000000000", EFI_UNSUPPORTED, MAX_UINT64, 17},
      {Hex, "0x00000000000000000001", EFI_SUCCESS, 1, 22},
      // "0x" with no digit after it: the zero is the number.
      {Hex, "0x", EFI_SUCCESS, 0, 1},
      {Hex, "0xg", EFI_SUCCESS, 0, 1},
      {Hex, "x12", EFI_INVALID_PARAMETER, 0, 0},
      {Hex, "", EFI_INVALID_PARAMETER, 0, 0},
      {Hex, "  g", EFI_INVALID_PARAMETER, 0, 0},
  };
  return Cases;
}

// Puts the input in quotes so that empty and blank inputs can be told apart in a failure message.
std::string Describe(const ParseCase &Case) {
  return std::string(Case.Base == Hex ? "hex" : "decimal") + " \"" + Case.Input + "\"";
}

TEST(NumberParsing, Ucs2Forms) {
  for (const ParseCase &Case : ParseCases()) {
    SCOPED_TRACE(Describe(Case));
    // Kept in a named variable because End points into this buffer and is measured against it
    // below.
    std::u16string Input = fake::Widen(Case.Input);
    CHAR16 *End = nullptr;
    // No row expects 12345, so a parser that returns without storing a value is caught, on the
    // failure rows as well.
    UINT64 Value = 12345;
    EFI_STATUS Status = Case.Base == Hex ? StrHexToUint64S(Input.c_str(), &End, &Value)
                                         : StrDecimalToUint64S(Input.c_str(), &End, &Value);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Value, Case.Value);
    // Pointer subtraction counts CHAR16 units, not bytes, so the same End column serves both
    // character widths.
    EXPECT_EQ(End - Input.c_str(), static_cast<ptrdiff_t>(Case.End));
    UINT64 Plain =
        Case.Base == Hex ? StrHexToUint64(Input.c_str()) : StrDecimalToUint64(Input.c_str());
    EXPECT_EQ(Plain, Case.Value);
  }
}

TEST(NumberParsing, AsciiForms) {
  for (const ParseCase &Case : ParseCases()) {
    SCOPED_TRACE(Describe(Case));
    CHAR8 *End = nullptr;
    UINT64 Value = 12345;
    EFI_STATUS Status = Case.Base == Hex
                            ? AsciiStrHexToUint64S(Case.Input.c_str(), &End, &Value)
                            : AsciiStrDecimalToUint64S(Case.Input.c_str(), &End, &Value);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Value, Case.Value);
    EXPECT_EQ(End - Case.Input.c_str(), static_cast<ptrdiff_t>(Case.End));
    // The plain form reports no status: "abc" and "0" both give 0, and an overflow gives
    // MAX_UINT64.
    UINT64 Plain = Case.Base == Hex ? AsciiStrHexToUint64(Case.Input.c_str())
                                    : AsciiStrDecimalToUint64(Case.Input.c_str());
    EXPECT_EQ(Plain, Case.Value);
  }
}

TEST(NumberParsing, EndPointerIsOptionalAndNullInputIsRejected) {
  UINT64 Value = 1;
  EXPECT_EQ(StrDecimalToUint64S(u"15", nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 15u);
  // The same digits as above read as hex give 0x15, which is 21, so a mix-up of the two radices
  // would show.
  EXPECT_EQ(AsciiStrHexToUint64S("15", nullptr, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x15u);
  EXPECT_EQ(StrDecimalToUint64S(nullptr, nullptr, &Value), EFI_INVALID_PARAMETER);
  // Value held 0x15 before the call, so the zero proves that a null input still writes the result.
  EXPECT_EQ(Value, 0u);
  // Unlike the end pointer, the pointer to the value is required.
  EXPECT_EQ(AsciiStrDecimalToUint64S("1", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrHexToUint64(nullptr), 0u);
}

TEST(NumberParsing, HexDigits) {
  struct DigitCase {
    CHAR16 Char;
    INTN Value;
  };
  // Most of the rejected characters border an accepted range: '/' and ':' around the digits, '@'
  // and 'G' around A-F, '`' and 'g' around a-f. The low byte of 0x0661 is 'a', so cutting the
  // character to 8 bits would wrongly yield 10.
  const std::vector<DigitCase> Cases = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
      {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {0x0661, -1},
  };
  for (const DigitCase &Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Char));
    EXPECT_EQ(HexCharValue(Case.Char), Case.Value);
    // Zero is a valid digit value, hence the test for >= 0; only -1 marks a character that is no
    // digit.
    EXPECT_EQ(IsHexDigitChar(Case.Char), Case.Value >= 0 ? TRUE : FALSE);
  }
}

}  // namespace
