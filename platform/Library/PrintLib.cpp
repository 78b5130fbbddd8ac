/*
 * Formats printf-style text into wide or ASCII buffers, or into a new pool string. Formatter walks
 * the format string, reads arguments in order and sends every character to a FormatSink, which
 * stores what fits and counts everything. The same code therefore serves to print and, with no
 * buffer, to measure. VPoolPrint depends on this: it measures, allocates and then formats with the
 * same arguments.
 */
#include "platform/Library/PrintLib.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {

// Conversion flags.
constexpr UINT32 kLeftJustify = 0x01;
constexpr UINT32 kAlwaysSign = 0x02;
constexpr UINT32 kSpaceForSign = 0x04;
constexpr UINT32 kZeroPad = 0x08;
constexpr UINT32 kGroupDigits = 0x10;
constexpr UINT32 kLongArgument = 0x20;
constexpr UINT32 kHasPrecision = 0x40;

constexpr UINT32 kDecimalRadix = 10;
constexpr UINT32 kHexRadix = 16;
constexpr UINTN kDigitsPerGroup = 3;
// Two hex digits per byte: 16 for a 64-bit pointer.
constexpr UINTN kPointerDigits = sizeof(VOID *) * 2;
// A 64-bit number in decimal with group separators: 20 digits, 6 commas.
constexpr UINTN kNumberTextMax = 32;
// "Unknown status 0x" and up to 16 hex digits.
constexpr UINTN kStatusTextMax = 40;
// 32 hex digits, 4 dashes and the terminator.
constexpr UINTN kGuidTextMax = 37;
constexpr CHAR16 kUnmappableChar = '?';
constexpr UINT32 kHighestAsciiChar = 0x7F;

constexpr CHAR8 kNullText[] = "(null)";
constexpr CHAR8 kUnknownStatusName[] = "Unknown";
constexpr CHAR8 kUnknownStatusPrefix[] = "Unknown status 0x";
constexpr CHAR8 kLowerDigits[] = "0123456789abcdef";
constexpr CHAR8 kUpperDigits[] = "0123456789ABCDEF";

// What one conversion asks for. Precision counts only when kHasPrecision is set, so an explicit
// precision of 0 differs from none.
struct CONVERSION_FIELDS {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// Stops at MAX_UINTN instead of wrapping, so that an enormous width cannot turn into a small
// length.
UINTN SaturatingAdd(UINTN A, UINTN B) { return A > MAX_UINTN - B ? MAX_UINTN : A + B; }

// Appends Digits hex digits of Value to Text at *Length.
VOID AppendHex(CHAR8 *Text, UINTN *Length, UINT64 Value, UINTN Digits, BOOLEAN Upper) {
  const CHAR8 *Alphabet = Upper ? kUpperDigits : kLowerDigits;
  for (UINTN Index = Digits; Index > 0; Index--) {
    // Takes the highest digit first: 0x1F with Digits 4 gives 001f. Text needs room for the digits
    // and a terminator.
    Text[(*Length)++] = Alphabet[(Value >> (4 * (Index - 1))) & 0xF];
  }
  // The terminator is not counted in Length, so the next append overwrites it.
  Text[*Length] = 0;
}

UINTN HexDigitCount(UINT64 Value) {
  // Zero still takes one digit.
  UINTN Digits = 1;
  while ((Value >>= 4) != 0) {
    Digits++;
  }
  return Digits;
}

// Where the output goes: characters past the buffer are counted but not
// stored, so one pass yields both the cut output and the whole length.
template <typename CharT>
class FormatSink {
 public:
  // One place is held back for the terminator. A Count of 0 drops the buffer altogether, so that
  // Terminate does not write to it; a NULL buffer leaves no room and only counts.
  FormatSink(CharT *Buffer, UINTN Count)
      : m_buffer(Count != 0 ? Buffer : NULL),
        m_room(Buffer != NULL && Count != 0 ? Count - 1 : 0) {}

  // ASCII source text is copied byte for byte into an ASCII buffer.
  VOID PutChar(CHAR8 Char) { PutCode((UINT8)Char); }
  // A wide character bound for an ASCII buffer becomes '?' above 0x7F, where a plain cast would
  // cut it down to some unrelated character.
  VOID PutChar(CHAR16 Char) {
    if constexpr (sizeof(CharT) == sizeof(CHAR8)) {
      PutCode(Char <= kHighestAsciiChar ? Char : kUnmappableChar);
    } else {
      PutCode(Char);
    }
  }

  // Loops only over what fits, so a huge width costs no time once the buffer is full. With room
  // for 2 more, 5 repeats store 2 and add 5 to the needed length.
  VOID Repeat(CHAR8 Char, UINTN Times) {
    UINTN Fits = m_room - m_written;
    if (Times < Fits) {
      Fits = Times;
    }
    for (UINTN Index = 0; Index < Fits; Index++) {
      m_buffer[m_written++] = (CharT)Char;
    }
    m_needed = SaturatingAdd(m_needed, Times);
  }

  // Returns the characters stored, not the whole length. Output that was cut is still terminated.
  UINTN Terminate() {
    if (m_buffer != NULL) {
      m_buffer[m_written] = 0;
    }
    return m_written;
  }

  UINTN Needed() const { return m_needed; }

 private:
  VOID PutCode(UINT32 Code) {
    if (m_written < m_room) {
      m_buffer[m_written++] = (CharT)Code;
    }
    m_needed = SaturatingAdd(m_needed, 1);
  }

  CharT *m_buffer = NULL;
  UINTN m_room = 0;
  UINTN m_written = 0;
  UINTN m_needed = 0;
};

template <typename CharT>
class Formatter {
 public:
  Formatter(CharT *Buffer, UINTN Count) : m_sink(Buffer, Count) {}

  // Works on a copy of Marker, so the caller's list stays at its start and can be used for a
  // second pass. A NULL format gives empty output.
  VOID Run(const CharT *Format, VA_LIST Marker) {
    VA_COPY(m_args, Marker);
    const CharT *Cursor = Format;
    while (Cursor != NULL && *Cursor != 0) {
      if (*Cursor == '%') {
        Cursor = Convert(Cursor);
      } else {
        m_sink.PutChar(*Cursor++);
      }
    }
    VA_END(m_args);
  }

  UINTN Terminate() { return m_sink.Terminate(); }
  UINTN Needed() const { return m_sink.Needed(); }

 private:
  // Handles the conversion at Start ('%') and returns what follows it.
  const CharT *Convert(const CharT *Start) {
    CONVERSION_FIELDS Fields = {0, 0, 0};
    const CharT *Cursor = ParseFlags(Start + 1, &Fields.Flags);
    // Width is parsed before precision because either may be '*' and take an argument, and
    // arguments must be read in the order the format names them.
    Cursor = ParseCount(Cursor, &Fields.Width);
    if (*Cursor == '.') {
      Fields.Flags |= kHasPrecision;
      Cursor = ParseCount(Cursor + 1, &Fields.Precision);
    }
    // One or more of these mean the same: a 64-bit argument.
    while (*Cursor == 'l' || *Cursor == 'L') {
      Fields.Flags |= kLongArgument;
      Cursor++;
    }
    if (*Cursor == 0) {
      // The format ended inside a conversion. The fragment is printed as text, and returning the
      // terminator's position makes Run stop.
      CopyAsWritten(Start, Cursor);
      return Cursor;
    }
    if (!EmitConversion(*Cursor, Fields)) {
      // An unknown type letter is printed literally with everything from its '%'.
      CopyAsWritten(Start, Cursor + 1);
    }
    return Cursor + 1;
  }

  const CharT *ParseFlags(const CharT *Cursor, UINT32 *Flags) {
    // Flags may come in any order and repeat. A leading 0 is consumed here, so "%08x" is the
    // zero-pad flag and a width of 8.
    for (;; Cursor++) {
      switch (*Cursor) {
        case '-':
          *Flags |= kLeftJustify;
          break;
        case '+':
          *Flags |= kAlwaysSign;
          break;
        case ' ':
          *Flags |= kSpaceForSign;
          break;
        case '0':
          *Flags |= kZeroPad;
          break;
        case ',':
          *Flags |= kGroupDigits;
          break;
        default:
          return Cursor;
      }
    }
  }

  const CharT *ParseCount(const CharT *Cursor, UINTN *Count) {
    // The argument is read as a UINTN, so a caller has to pass that type and not a plain int.
    if (*Cursor == '*') {
      *Count = VA_ARG(m_args, UINTN);
      return Cursor + 1;
    }
    // With no digits the count is 0, so "%.a" has a precision of 0 and prints no text.
    UINTN Value = 0;
    for (; *Cursor >= '0' && *Cursor <= '9'; Cursor++) {
      UINTN Digit = (UINTN)(*Cursor - '0');
      // Tests before multiplying, so an overlong number sticks at MAX_UINTN instead of wrapping.
      Value =
          Value > (MAX_UINTN - Digit) / kDecimalRadix ? MAX_UINTN : Value * kDecimalRadix + Digit;
    }
    *Count = Value;
    return Cursor;
  }

  VOID CopyAsWritten(const CharT *Start, const CharT *End) {
    for (; Start < End; Start++) {
      m_sink.PutChar(*Start);
    }
  }

  BOOLEAN EmitConversion(CharT Type, const CONVERSION_FIELDS &Fields) {
    switch (Type) {
      case '%':
        // Printed directly, without regard to width or flags, and without taking an argument.
        m_sink.PutChar(CHAR8('%'));
        return TRUE;
      case 'c':
        // Read as 32 bits because a CHAR16 is promoted when passed through "...".
        EmitChar((CHAR16)VA_ARG(m_args, UINT32), Fields);
        return TRUE;
      case 's':
        // The type letter fixes the width of the source string whatever the output buffer is: s
        // takes CHAR16 text, a and S take CHAR8 text.
        EmitString(VA_ARG(m_args, const CHAR16 *), Fields);
        return TRUE;
      case 'a':
      case 'S':
        EmitString(VA_ARG(m_args, const CHAR8 *), Fields);
        return TRUE;
      case 'd':
      case 'i':
        EmitSigned(Fields);
        return TRUE;
      case 'u':
        EmitNumber(NextUnsigned(Fields), FALSE, kDecimalRadix, FALSE, Fields);
        return TRUE;
      case 'x':
        EmitNumber(NextUnsigned(Fields), FALSE, kHexRadix, FALSE, Fields);
        return TRUE;
      case 'X':
        EmitNumber(NextUnsigned(Fields), FALSE, kHexRadix, TRUE, Fields);
        return TRUE;
      case 'p':
        EmitPointer(VA_ARG(m_args, const VOID *), Fields);
        return TRUE;
      case 'g':
        EmitGuid(VA_ARG(m_args, const EFI_GUID *), FALSE, Fields);
        return TRUE;
      case 'G':
        EmitGuid(VA_ARG(m_args, const EFI_GUID *), TRUE, Fields);
        return TRUE;
      case 'r':
        EmitStatus(VA_ARG(m_args, EFI_STATUS), Fields);
        return TRUE;
      default:
        return FALSE;
    }
  }

  UINT64 NextUnsigned(const CONVERSION_FIELDS &Fields) {
    // The argument's type must match the format: 64 bits with l, 32 bits without. A 64-bit value
    // printed without l loses its upper half.
    return (Fields.Flags & kLongArgument) ? VA_ARG(m_args, UINT64) : VA_ARG(m_args, UINT32);
  }

  VOID EmitSigned(const CONVERSION_FIELDS &Fields) {
    INT64 Value = (Fields.Flags & kLongArgument) ? VA_ARG(m_args, INT64) : VA_ARG(m_args, INT32);
    // The magnitude of the most negative value only fits unsigned.
    UINT64 Magnitude = Value < 0 ? 0 - (UINT64)Value : (UINT64)Value;
    // The final TRUE lets the '+' and space flags take effect; the unsigned conversions leave it
    // off.
    EmitNumber(Magnitude, Value < 0, kDecimalRadix, FALSE, Fields, TRUE);
  }

  // Without a precision, supplies one that shows every digit of the pointer. Since a precision
  // turns zero padding off, any extra width is filled with spaces.
  VOID EmitPointer(const VOID *Pointer, const CONVERSION_FIELDS &Fields) {
    CONVERSION_FIELDS PointerFields = Fields;
    if (!(PointerFields.Flags & kHasPrecision)) {
      PointerFields.Flags |= kHasPrecision;
      PointerFields.Precision = kPointerDigits;
    }
    EmitNumber((UINTN)Pointer, FALSE, kHexRadix, TRUE, PointerFields);
  }

  // Lays out a number as spaces, sign, zeros and digits, with the spaces last when left-justified.
  // For -42 under "%06d" there are 2 digits and a sign, so Padding is 3 and the result is -00042.
  // Under "%6.4d" Zeros is 2 and Padding 1, giving one space and -0042.
  VOID EmitNumber(UINT64 Value, BOOLEAN Negative, UINT32 Radix, BOOLEAN Upper,
                  const CONVERSION_FIELDS &Fields, BOOLEAN Signed = FALSE) {
    const CHAR8 *Alphabet = Upper ? kUpperDigits : kLowerDigits;
    BOOLEAN Group = (Fields.Flags & kGroupDigits) && Radix == kDecimalRadix;
    // Digits are produced backwards, last digit first.
    CHAR8 Text[kNumberTextMax];
    UINTN Length = 0;
    UINTN Digits = 0;
    // Runs at least once, so zero prints as 0 even with a precision of 0.
    do {
      // The comma goes in before the 4th, 7th and further digits, so none ends up in front.
      // 1234567 is stored as 765,432,1 and read back as 1,234,567.
      if (Group && Digits != 0 && Digits % kDigitsPerGroup == 0) {
        Text[Length++] = ',';
      }
      Text[Length++] = Alphabet[Value % Radix];
      Digits++;
      Value /= Radix;
    } while (Value != 0);

    CHAR8 Sign = 0;
    if (Negative) {
      Sign = '-';
    } else if (Signed && (Fields.Flags & kAlwaysSign)) {
      Sign = '+';
    } else if (Signed && (Fields.Flags & kSpaceForSign)) {
      Sign = ' ';
    }
    // Measured against the digits alone, not the commas. Zeros added here are not grouped.
    UINTN Zeros = ((Fields.Flags & kHasPrecision) && Fields.Precision > Digits)
                      ? Fields.Precision - Digits
                      : 0;
    UINTN Used = SaturatingAdd(Length + (Sign != 0 ? 1 : 0), Zeros);
    UINTN Padding = Fields.Width > Used ? Fields.Width - Used : 0;
    // Zero padding fills the width only when no precision sets the digits.
    BOOLEAN PadWithZeros = (Fields.Flags & (kZeroPad | kLeftJustify | kHasPrecision)) == kZeroPad;

    if (!(Fields.Flags & kLeftJustify) && !PadWithZeros) {
      m_sink.Repeat(' ', Padding);
    }
    // The sign precedes the zeros; otherwise zero padding would give 000-42.
    if (Sign != 0) {
      m_sink.PutChar(Sign);
    }
    m_sink.Repeat('0', PadWithZeros ? SaturatingAdd(Padding, Zeros) : Zeros);
    while (Length > 0) {
      m_sink.PutChar(Text[--Length]);
    }
    if (Fields.Flags & kLeftJustify) {
      m_sink.Repeat(' ', Padding);
    }
  }

  // Passes the length 1 explicitly, so a zero character is output like any other instead of
  // counting as an empty string.
  VOID EmitChar(CHAR16 Char, const CONVERSION_FIELDS &Fields) {
    const CHAR16 Text[2] = {Char, 0};
    CONVERSION_FIELDS CharFields = Fields;
    CharFields.Flags &= ~kHasPrecision;
    EmitText(Text, 1, CharFields);
  }

  template <typename SourceT>
  VOID EmitString(const SourceT *Text, const CONVERSION_FIELDS &Fields) {
    if (Text == NULL) {
      EmitString(kNullText, Fields);
      return;
    }
    UINTN Limit = (Fields.Flags & kHasPrecision) ? Fields.Precision : MAX_UINTN;
    UINTN Length = 0;
    // The limit is tested before the character is read, so text without a terminator can be
    // printed when a precision bounds it.
    while (Length < Limit && Text[Length] != 0) {
      Length++;
    }
    EmitText(Text, Length, Fields);
  }

  // Width only adds spaces. Text longer than the width is printed in full; cutting it is the job
  // of the precision in EmitString.
  template <typename SourceT>
  VOID EmitText(const SourceT *Text, UINTN Length, const CONVERSION_FIELDS &Fields) {
    UINTN Padding = Fields.Width > Length ? Fields.Width - Length : 0;
    if (!(Fields.Flags & kLeftJustify)) {
      m_sink.Repeat(' ', Padding);
    }
    for (UINTN Index = 0; Index < Length; Index++) {
      m_sink.PutChar(Text[Index]);
    }
    if (Fields.Flags & kLeftJustify) {
      m_sink.Repeat(' ', Padding);
    }
  }

  // 8-4-4-4-12 hex digits; the first three fields are little-endian
  // numbers, the last eight bytes are printed in memory order.
  VOID EmitGuid(const EFI_GUID *Guid, BOOLEAN Upper, const CONVERSION_FIELDS &Fields) {
    if (Guid == NULL) {
      EmitString(kNullText, Fields);
      return;
    }
    CHAR8 Text[kGuidTextMax];
    UINTN Length = 0;
    AppendHex(Text, &Length, Guid->Data1, 8, Upper);
    Text[Length++] = '-';
    AppendHex(Text, &Length, Guid->Data2, 4, Upper);
    Text[Length++] = '-';
    AppendHex(Text, &Length, Guid->Data3, 4, Upper);
    Text[Length++] = '-';
    for (UINTN Index = 0; Index < 8; Index++) {
      // The dash after the first two of the eight bytes splits them into the groups of 4 and 12
      // digits.
      if (Index == 2) {
        Text[Length++] = '-';
      }
      AppendHex(Text, &Length, Guid->Data4[Index], 2, Upper);
    }
    EmitString(Text, Fields);
  }

  VOID EmitStatus(EFI_STATUS Status, const CONVERSION_FIELDS &Fields) {
    const CHAR8 *Name = EfiStatusName(Status);
    // The name lookup signals a code it does not know by its text, so the comparison is with that
    // word. Such codes are printed as hex without leading zeros.
    if (AsciiStrCmp(Name, kUnknownStatusName) != 0) {
      EmitString(Name, Fields);
      return;
    }
    CHAR8 Text[kStatusTextMax];
    UINTN Length = 0;
    for (const CHAR8 *Prefix = kUnknownStatusPrefix; *Prefix != 0; Prefix++) {
      Text[Length++] = *Prefix;
    }
    AppendHex(Text, &Length, Status, HexDigitCount(Status), TRUE);
    EmitString(Text, Fields);
  }

  FormatSink<CharT> m_sink;
  VA_LIST m_args;
};

template <typename CharT>
UINTN FormatToBuffer(CharT *Buffer, UINTN Count, const CharT *Format, VA_LIST Marker) {
  Formatter<CharT> Output(Buffer, Count);
  Output.Run(Format, Marker);
  return Output.Terminate();
}

template <typename CharT>
UINTN FormattedLength(const CharT *Format, VA_LIST Marker) {
  // With no buffer the sink stores nothing, and Needed gives the length without a terminator.
  Formatter<CharT> Output(NULL, 0);
  Output.Run(Format, Marker);
  return Output.Needed();
}

}  // namespace

UINTN SPrint(CHAR16 *Buffer, UINTN Count, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Written = VSPrint(Buffer, Count, Format, Marker);
  VA_END(Marker);
  return Written;
}

UINTN VSPrint(CHAR16 *Buffer, UINTN Count, const CHAR16 *Format, VA_LIST Marker) {
  return FormatToBuffer(Buffer, Count, Format, Marker);
}

UINTN VSPrintLength(const CHAR16 *Format, VA_LIST Marker) {
  return FormattedLength(Format, Marker);
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN Count, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Written = AsciiVSPrint(Buffer, Count, Format, Marker);
  VA_END(Marker);
  return Written;
}

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN Count, const CHAR8 *Format, VA_LIST Marker) {
  return FormatToBuffer(Buffer, Count, Format, Marker);
}

UINTN AsciiVSPrintLength(const CHAR8 *Format, VA_LIST Marker) {
  return FormattedLength(Format, Marker);
}

// The caller owns the returned string and releases it with FreePool.
CHAR16 *PoolPrint(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Text = VPoolPrint(Format, Marker);
  VA_END(Marker);
  return Text;
}

// Formats twice, first to measure and then to fill a buffer of exactly that size. Returns NULL
// when the length is too large or the allocation fails.
CHAR16 *VPoolPrint(const CHAR16 *Format, VA_LIST Marker) {
  UINTN Length = VSPrintLength(Format, Marker);
  // Keeps (Length + 1) * sizeof(CHAR16) from overflowing, and also catches a length that saturated
  // at MAX_UINTN.
  if (Length >= MAX_UINTN / sizeof(CHAR16) - 1) {
    return NULL;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return NULL;
  }
  // Still bounded by the buffer: if a string argument grew since the measuring pass, the output is
  // cut rather than overrun.
  VSPrint(Text, Length + 1, Format, Marker);
  return Text;
}
