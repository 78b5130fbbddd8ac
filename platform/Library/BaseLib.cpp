/*
 * Measures, compares, copies, joins, searches and converts zero-terminated strings, and parses
 * numbers from them. Shared templates do the work, while public wrappers fix the character type,
 * the length limit and the case handling or radix. Bounded copies and appends first measure the
 * source, reading no further than the destination could hold, then either place the whole result
 * or empty the destination and return an error. Number parsing skips blanks and a hex prefix, then
 * collects digits; its convenience forms drop the status. No state is kept between calls.
 */
#include "platform/Library/BaseLib.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

// UCS-2 and ASCII share one implementation: each routine is written once
// over the character type.
namespace {

constexpr UINT32 kDecimalRadix = 10;
constexpr UINT32 kHexRadix = 16;
// Larger than both radixes, so the single test "value < Radix" rejects non-digits as well as
// digits too high for the radix.
constexpr UINT32 kNotADigit = 0xFF;
constexpr CHAR16 kUnmappableChar = '?';
constexpr UINT32 kHighestAsciiChar = 0x7F;

// Character codes without the sign extension plain char would bring.
UINT32 CodeOf(CHAR8 Char) { return (UINT8)Char; }
UINT32 CodeOf(CHAR16 Char) { return Char; }

// Folds a-z to upper case, which also decides the order in case-insensitive comparisons: 'a'
// becomes 0x41 and so sorts before '_' (0x5F).
UINT32 FoldCase(UINT32 Code) { return (Code >= 'a' && Code <= 'z') ? Code - ('a' - 'A') : Code; }

template <typename CharT>
UINTN LengthOf(const CharT *String) {
  // NULL counts as an empty string.
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Characters before the terminator, but at most MaxLength.
template <typename CharT>
UINTN BoundedLengthOf(const CharT *String, UINTN MaxLength) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxLength && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Returns the difference of the first unequal codes, or 0 when both strings end together or Length
// characters match. A NULL string takes part as an empty one, so it equals "" and sorts before any
// longer text.
template <typename CharT>
INTN Compare(const CharT *First, const CharT *Second, UINTN Length, BOOLEAN IgnoreCase) {
  static constexpr CharT kEmpty[1] = {0};
  const CharT *Left = First != NULL ? First : kEmpty;
  const CharT *Right = Second != NULL ? Second : kEmpty;
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT32 L = CodeOf(Left[Index]);
    UINT32 R = CodeOf(Right[Index]);
    if (IgnoreCase) {
      L = FoldCase(L);
      R = FoldCase(R);
    }
    // Equal codes that are 0 mean both strings ended. Stopping here also keeps the loop from
    // reading past either terminator, including that of the one-element kEmpty.
    if (L != R || L == 0) {
      return (INTN)L - (INTN)R;
    }
  }
  return 0;
}

// Empties the destination after a failure, when there is one to empty.
template <typename CharT>
EFI_STATUS FailEmpty(CharT *Destination, UINTN DestMax, EFI_STATUS Status) {
  if (Destination != NULL && DestMax != 0) {
    Destination[0] = 0;
  }
  return Status;
}

// Writes Length characters of Source at Destination[Offset] and
// terminates; the caller has checked that they fit. CopyMem keeps
// overlapping source and destination intact.
template <typename CharT>
EFI_STATUS PlaceString(CharT *Destination, UINTN Offset, const CharT *Source, UINTN Length) {
  CopyMem(Destination + Offset, Source, Length * sizeof(CharT));
  Destination[Offset + Length] = 0;
  return EFI_SUCCESS;
}

// Length caps how much of Source is taken, and cutting the text there is a success; a result that
// does not fit DestMax is a failure. With DestMax 4, "abcd" without a cap fails, while Length 3
// stores "abc".
template <typename CharT>
EFI_STATUS CopyBounded(CharT *Destination, UINTN DestMax, const CharT *Source, UINTN Length) {
  if (Destination == NULL || DestMax == 0 || Source == NULL) {
    return FailEmpty(Destination, DestMax, EFI_INVALID_PARAMETER);
  }
  // Scanning at most DestMax characters is enough to detect a misfit and avoids walking the rest
  // of a long source.
  UINTN SourceLength = BoundedLengthOf(Source, Length < DestMax ? Length : DestMax);
  if (SourceLength >= DestMax) {
    return FailEmpty(Destination, DestMax, EFI_BUFFER_TOO_SMALL);
  }
  return PlaceString(Destination, 0, Source, SourceLength);
}

// A failure empties the destination, so the text it held before the call is lost as well.
template <typename CharT>
EFI_STATUS AppendBounded(CharT *Destination, UINTN DestMax, const CharT *Source, UINTN Length) {
  if (Destination == NULL || DestMax == 0 || Source == NULL) {
    return FailEmpty(Destination, DestMax, EFI_INVALID_PARAMETER);
  }
  UINTN DestLength = BoundedLengthOf(Destination, DestMax);
  // No terminator was found within DestMax characters, so there is no valid string to append to.
  if (DestLength == DestMax) {
    return FailEmpty(Destination, DestMax, EFI_BAD_BUFFER_SIZE);
  }
  // Room counts the terminator: with DestMax 8 and "abc" in place it is 5, so at most 4 characters
  // can be added.
  UINTN Room = DestMax - DestLength;
  UINTN SourceLength = BoundedLengthOf(Source, Length < Room ? Length : Room);
  if (SourceLength >= Room) {
    return FailEmpty(Destination, DestMax, EFI_BUFFER_TOO_SMALL);
  }
  return PlaceString(Destination, DestLength, Source, SourceLength);
}

// Each source character yields exactly one destination character, so the source length alone
// decides whether the result fits.
template <typename FromT, typename ToT>
EFI_STATUS ConvertString(const FromT *Source, ToT *Destination, UINTN DestMax, UINT32 HighestCode) {
  if (Destination == NULL || DestMax == 0 || Source == NULL) {
    return FailEmpty(Destination, DestMax, EFI_INVALID_PARAMETER);
  }
  UINTN Length = BoundedLengthOf(Source, DestMax);
  if (Length >= DestMax) {
    return FailEmpty(Destination, DestMax, EFI_BUFFER_TOO_SMALL);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT32 Code = CodeOf(Source[Index]);
    Destination[Index] = (ToT)(Code <= HighestCode ? Code : kUnmappableChar);
  }
  Destination[Length] = 0;
  return EFI_SUCCESS;
}

template <typename CharT>
CharT *FindString(const CharT *String, const CharT *SearchString) {
  if (String == NULL || SearchString == NULL) {
    return NULL;
  }
  UINTN SearchLength = LengthOf(SearchString);
  for (const CharT *Start = String;; Start++) {
    // Compare stops at String's terminator, so a tail shorter than the search text is a mismatch
    // and is not read past its end. Comparing before the end check lets an empty search text match
    // even an empty String.
    if (Compare(Start, SearchString, SearchLength, FALSE) == 0) {
      return const_cast<CharT *>(Start);
    }
    if (*Start == 0) {
      return NULL;
    }
  }
}

// Recognises hex digits of both cases whatever the radix; the caller compares the result with its
// own radix, so 'a' gives 10 and is not a decimal digit.
UINT32 DigitValue(UINT32 Code) {
  if (Code >= '0' && Code <= '9') {
    return Code - '0';
  }
  if (Code >= 'a' && Code <= 'f') {
    return Code - 'a' + 10;
  }
  if (Code >= 'A' && Code <= 'F') {
    return Code - 'A' + 10;
  }
  return kNotADigit;
}

template <typename CharT>
BOOLEAN IsDigitOf(CharT Char, UINT32 Radix) {
  return DigitValue(CodeOf(Char)) < Radix;
}

template <typename CharT>
const CharT *SkipBlanks(const CharT *String) {
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  return String;
}

// A "0x" only counts as a prefix when a digit follows; otherwise the
// leading zero is the whole number.
template <typename CharT>
const CharT *SkipHexPrefix(const CharT *String) {
  // The tests run left to right and stop at a terminator, so String[2] is read only after two
  // characters were found. For "0xg" nothing is skipped, and parsing gives 0 with the end at 'x'.
  if (String[0] == '0' && (String[1] == 'x' || String[1] == 'X') &&
      IsDigitOf(String[2], kHexRadix)) {
    return String + 2;
  }
  return String;
}

template <typename CharT>
EFI_STATUS ParseNumber(const CharT *String, CharT **EndPointer, UINT64 *Value, UINT32 Radix) {
  // Both outputs get their failure values first, so the early returns leave Value at 0 and
  // EndPointer at the original String, before any blanks.
  if (Value != NULL) {
    *Value = 0;
  }
  if (EndPointer != NULL) {
    *EndPointer = const_cast<CharT *>(String);
  }
  if (String == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CharT *Cursor = SkipBlanks(String);
  if (Radix == kHexRadix) {
    Cursor = SkipHexPrefix(Cursor);
  }
  const CharT *Digits = Cursor;
  UINT64 Result = 0;
  BOOLEAN Overflow = FALSE;
  for (; IsDigitOf(*Cursor, Radix); Cursor++) {
    UINT32 Digit = DigitValue(CodeOf(*Cursor));
    // Checks the next step without performing it, as Result * Radix + Digit could wrap. In
    // decimal, 1844674407370955161 followed by 5 gives exactly MAX_UINT64 and passes; followed by
    // 6 the limit drops to 1844674407370955160 and the number overflows.
    if (Overflow || Result > (MAX_UINT64 - Digit) / Radix) {
      Overflow = TRUE;
      // Further digits are still consumed, so EndPointer lands after the whole number.
      continue;
    }
    Result = Result * Radix + Digit;
  }
  // No digit was consumed. A leading sign also ends up here, since '+' and '-' are not digits.
  if (Cursor == Digits) {
    return EFI_INVALID_PARAMETER;
  }
  if (EndPointer != NULL) {
    *EndPointer = const_cast<CharT *>(Cursor);
  }
  *Value = Overflow ? MAX_UINT64 : Result;
  return Overflow ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// The status is dropped, so an overflow shows as MAX_UINT64 and cannot be told from that number
// itself.
template <typename CharT>
UINT64 ParseNumberOrZero(const CharT *String, UINT32 Radix) {
  UINT64 Value = 0;
  // The template argument is explicit because NULL offers no CharT to deduce from.
  ParseNumber<CharT>(String, NULL, &Value, Radix);
  return Value;
}

}  // namespace

//
// UCS-2 strings.
//
UINTN StrLen(const CHAR16 *String) { return LengthOf(String); }
// NULL gives 0 bytes, while an empty string gives 2 for its terminator.
UINTN StrSize(const CHAR16 *String) {
  return String == NULL ? 0 : (LengthOf(String) + 1) * sizeof(CHAR16);
}
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) { return BoundedLengthOf(String, MaxSize); }

// MAX_UINTN stands for no limit: a difference or the terminators end the comparison.
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second) {
  return Compare(First, Second, MAX_UINTN, FALSE);
}
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  return Compare(First, Second, Length, FALSE);
}
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second) {
  return Compare(First, Second, MAX_UINTN, TRUE);
}

EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN);
}
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length);
}
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return AppendBounded(Destination, DestMax, Source, MAX_UINTN);
}
EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return AppendBounded(Destination, DestMax, Source, Length);
}

CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  return FindString(String, SearchString);
}

CHAR16 *StrDup(const CHAR16 *String) {
  if (String == NULL) {
    return NULL;
  }
  // StrSize counts bytes with the terminator, so the copy is complete. The caller owns the new
  // pool block.
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(String), String));
}

CHAR16 CharToUpper(CHAR16 Char) { return (CHAR16)FoldCase(Char); }
CHAR16 CharToLower(CHAR16 Char) {
  return (Char >= 'A' && Char <= 'Z') ? (CHAR16)(Char + ('a' - 'A')) : Char;
}

// Works in place; a NULL string simply fails the loop condition.
VOID StrUpr(CHAR16 *String) {
  for (; String != NULL && *String != 0; String++) {
    *String = CharToUpper(*String);
  }
}

VOID StrLwr(CHAR16 *String) {
  for (; String != NULL && *String != 0; String++) {
    *String = CharToLower(*String);
  }
}

//
// ASCII strings.
//
UINTN AsciiStrLen(const CHAR8 *String) { return LengthOf(String); }
UINTN AsciiStrSize(const CHAR8 *String) { return String == NULL ? 0 : LengthOf(String) + 1; }
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) { return BoundedLengthOf(String, MaxSize); }

INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) {
  return Compare(First, Second, MAX_UINTN, FALSE);
}
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return Compare(First, Second, Length, FALSE);
}
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second) {
  return Compare(First, Second, MAX_UINTN, TRUE);
}
INTN AsciiStrniCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return Compare(First, Second, Length, TRUE);
}

EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN);
}
EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length);
}
EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return AppendBounded(Destination, DestMax, Source, MAX_UINTN);
}

CHAR8 *AsciiStrStr(const CHAR8 *String, const CHAR8 *SearchString) {
  return FindString(String, SearchString);
}

// CodeOf keeps a byte above 0x7F from being sign-extended before the fold.
CHAR8 AsciiCharToUpper(CHAR8 Char) { return (CHAR8)FoldCase(CodeOf(Char)); }

EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  // No 8-bit code exceeds MAX_UINT8, so bytes 0x80-0xFF are carried over unchanged and '?' is not
  // substituted.
  return ConvertString(Source, Destination, DestMax, MAX_UINT8);
}

EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  return ConvertString(Source, Destination, DestMax, kHighestAsciiChar);
}

//
// Numbers.
//
EFI_STATUS StrDecimalToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Value) {
  return ParseNumber(String, EndPointer, Value, kDecimalRadix);
}
EFI_STATUS StrHexToUint64S(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Value) {
  return ParseNumber(String, EndPointer, Value, kHexRadix);
}
EFI_STATUS AsciiStrDecimalToUint64S(const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Value) {
  return ParseNumber(String, EndPointer, Value, kDecimalRadix);
}
EFI_STATUS AsciiStrHexToUint64S(const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Value) {
  return ParseNumber(String, EndPointer, Value, kHexRadix);
}

UINT64 StrDecimalToUint64(const CHAR16 *String) { return ParseNumberOrZero(String, kDecimalRadix); }
UINT64 StrHexToUint64(const CHAR16 *String) { return ParseNumberOrZero(String, kHexRadix); }
UINT64 AsciiStrDecimalToUint64(const CHAR8 *String) {
  return ParseNumberOrZero(String, kDecimalRadix);
}
UINT64 AsciiStrHexToUint64(const CHAR8 *String) { return ParseNumberOrZero(String, kHexRadix); }

BOOLEAN IsHexDigitChar(CHAR16 Char) { return DigitValue(Char) < kHexRadix; }

// DigitValue's 0xFF marker fails the radix test and turns into -1.
INTN HexCharValue(CHAR16 Char) {
  UINT32 Value = DigitValue(Char);
  return Value < kHexRadix ? (INTN)Value : -1;
}
