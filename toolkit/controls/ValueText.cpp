/*
 * Converts raw control values to UTF-16 text and back, choosing the conversion by a type code and,
 * for integers, a display format. Integers of each width are first widened to 64 bits by
 * ReadIntegerValue, and the text and digit-count functions work on that one form. In the other
 * direction the text is narrowed to bytes and parsed as hexadecimal or decimal into an 8-byte
 * buffer. The functions share no state; results are fresh pool allocations, and a failed
 * allocation shows up as NULL or FALSE.
 */
#include "toolkit/controls/ValueText.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"

namespace {
// These sizes count the terminator: "MM/DD/YYYY" is 10 characters plus 1, "HH:MM:SS" 8 plus 1 and
// "HH:MM" 5 plus 1.
constexpr UINTN kDateCharacters = 11;
constexpr UINTN kTimeCharacters = 9;
constexpr UINTN kShortTimeCharacters = 6;
constexpr UINTN kMaxHexDigits = 16;
// Offsets in a UEFI time record.
constexpr UINTN kYear = 0;
constexpr UINTN kMonth = 2;
constexpr UINTN kDay = 3;
constexpr UINTN kHour = 4;
constexpr UINTN kMinute = 5;
constexpr UINTN kSecond = 6;
constexpr UINT64 kSignedLimit = 0x8000000000000000ull;

// The memory is zeroed, so a text that is never written to is a valid empty string, and one filled
// by hand needs no terminator of its own.
CHAR16 *NewText(UINTN Characters) { return static_cast<CHAR16 *>(AllocateZeroPool(Characters * sizeof(CHAR16))); }

// Both integer tests compare ranges and rely on the codes 101-104 and 110-113 being contiguous. A
// non-integer type must not be given a number inside either range.
BOOLEAN IsUnsignedType(UINT32 Type) { return Type >= VALUE_TYPE_UINT8 && Type <= VALUE_TYPE_UINT64; }
BOOLEAN IsIntegerType(UINT32 Type) {
  return IsUnsignedType(Type) || (Type >= VALUE_TYPE_INT8 && Type <= VALUE_TYPE_INT64);
}

// Least significant digit first, then reversed; Buffer holds 21 characters.
VOID MagnitudeToText(UINT64 Magnitude, BOOLEAN Negative, CHAR16 *Buffer) {
  // For -120 the buffer first holds "021-" and is then reversed to "-120". The loop body runs
  // before its test, so 0 still yields "0". The longest results are 20 digits, or 19 digits and a
  // sign, plus the terminator.
  UINTN Length = 0;
  do {
    Buffer[Length++] = (CHAR16)(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Negative) {
    Buffer[Length++] = u'-';
  }
  Buffer[Length] = 0;
  for (UINTN Low = 0, High = Length - 1; Low < High; Low++, High--) {
    CHAR16 Swap = Buffer[Low];
    Buffer[Low] = Buffer[High];
    Buffer[High] = Swap;
  }
}

// The magnitude of a signed number, without negating the smallest one.
UINT64 Magnitude(INT64 Number) { return Number < 0 ? (UINT64)0 - (UINT64)Number : (UINT64)Number; }

// 255 counts 3 digits in radix 10 and 2 in radix 16. The loop never runs for 0.
UINT16 DigitsOf(UINT64 Number, UINT32 Radix) {
  UINT16 Count = 0;
  for (; Number != 0; Number /= Radix) {
    Count++;
  }
  return Count;
}

CHAR16 *CopyText(const CHAR16 *Source) {
  UINTN Size = (StrLen(Source) + 1) * sizeof(CHAR16);
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size));
  if (Text != NULL) {
    CopyMem(Text, Source, Size);
  }
  return Text;
}

// The buffer is 8 bytes wide whatever the value type, so a caller storing a narrower value must
// take only the bytes it needs.
VOID *NewNumber(UINT64 Number) {
  UINT64 *Buffer = static_cast<UINT64 *>(AllocateZeroPool(sizeof(UINT64)));
  if (Buffer != NULL) {
    *Buffer = Number;
  }
  return Buffer;
}

BOOLEAN IsBlank(CHAR8 Char) { return Char == ' ' || Char == '\t' || Char == '\n' || Char == '\r' || Char == '\v' || Char == '\f'; }

// Leading blanks, an optional sign, then digits up to the first other
// character; no digits is 0. FALSE when the number does not fit the format.
BOOLEAN ParseDecimal(const CHAR8 *Text, UINT8 DisplayFormat, UINT64 *Number) {
  while (IsBlank(*Text)) {
    Text++;
  }
  BOOLEAN Negative = FALSE;
  if (*Text == '-' || *Text == '+') {
    Negative = *Text == '-';
    Text++;
  }
  *Number = 0;
  // Text such as "abc" or a lone "-" ends here as a successful 0, before the library parser is
  // asked.
  if (*Text < '0' || *Text > '9') {
    return TRUE;
  }
  UINT64 Digits = 0;
  // The library call reports an error for a number above 18446744073709551615 instead of wrapping.
  if (AsciiStrDecimalToUint64S(Text, NULL, &Digits) != EFI_SUCCESS) {
    return FALSE;
  }
  if (Negative) {
    // The limit itself is allowed here, because -9223372036854775808 fits a signed 64-bit number
    // while +9223372036854775808 does not; hence ">" here and ">=" below. A negative number is
    // stored in two's complement, so "-1" becomes all ones.
    if (Digits > kSignedLimit) {
      return FALSE;
    }
    *Number = (UINT64)0 - Digits;
    return TRUE;
  }
  if (DisplayFormat == VALUE_FORMAT_SIGNED && Digits >= kSignedLimit) {
    return FALSE;
  }
  *Number = Digits;
  return TRUE;
}
}  // namespace

BOOLEAN ReadIntegerValue(const VOID *Value, INT64 *Number, UINT32 ValueType) {
  if (Value == NULL || Number == NULL) {
    return FALSE;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  switch (ValueType) {
    case VALUE_TYPE_UINT8:
      *Number = Bytes[0];
      return TRUE;
    // The multi-byte cases go through CopyMem, so Value need not be aligned for its type.
    case VALUE_TYPE_UINT16: {
      UINT16 V;
      CopyMem(&V, Bytes, sizeof(V));
      *Number = V;
      return TRUE;
    }
    case VALUE_TYPE_UINT32: {
      UINT32 V;
      CopyMem(&V, Bytes, sizeof(V));
      *Number = V;
      return TRUE;
    }
    // The cast to INT8 extends the sign: byte 0xFF reads as -1 here and as 255 in the UINT8 case.
    case VALUE_TYPE_INT8:
      *Number = (INT8)Bytes[0];
      return TRUE;
    case VALUE_TYPE_INT16: {
      INT16 V;
      CopyMem(&V, Bytes, sizeof(V));
      *Number = V;
      return TRUE;
    }
    case VALUE_TYPE_INT32: {
      INT32 V;
      CopyMem(&V, Bytes, sizeof(V));
      *Number = V;
      return TRUE;
    }
    // The 8 bytes are copied unchanged, so an unsigned value of 2^63 or more arrives as a negative
    // Number. Callers have to cast it back to UINT64, as the unsigned and hexadecimal paths do.
    case VALUE_TYPE_UINT64:
    case VALUE_TYPE_INT64:
      CopyMem(Number, Bytes, sizeof(*Number));
      return TRUE;
    default:
      return FALSE;
  }
}

VOID IntToDecimalText(INT64 Number, CHAR16 *Buffer) {
  if (Buffer != NULL) {
    MagnitudeToText(Magnitude(Number), Number < 0, Buffer);
  }
}

CHAR16 *IntegerValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat) {
  INT64 Number = 0;
  if (!ReadIntegerValue(Value, &Number, ValueType)) {
    return NULL;
  }
  CHAR16 *Text = NewText(DECIMAL_TEXT_CHARACTERS);
  if (Text == NULL) {
    return NULL;
  }
  // Number is already widened, so an INT8 of -1 prints as sixteen F digits, which still fit the 21
  // characters. A signed type in the unsigned format takes the last branch and keeps its minus
  // sign. An unknown format matches no branch and returns an empty text, not NULL.
  if (DisplayFormat == VALUE_FORMAT_HEX) {
    SPrint(Text, DECIMAL_TEXT_CHARACTERS, u"%lX", (UINT64)Number);
  } else if (DisplayFormat == VALUE_FORMAT_UNSIGNED && IsUnsignedType(ValueType)) {
    // All ones of a 64-bit unsigned value is 18446744073709551615, not -1.
    MagnitudeToText((UINT64)Number, FALSE, Text);
  } else if (DisplayFormat == VALUE_FORMAT_SIGNED || DisplayFormat == VALUE_FORMAT_UNSIGNED) {
    IntToDecimalText(Number, Text);
  }
  return Text;
}

CHAR16 *TimeValueToText(const VOID *Value, UINT32 ValueType, BOOLEAN Short) {
  if (Value == NULL || (ValueType != VALUE_TYPE_TIME && ValueType != VALUE_TYPE_SHORT_TIME)) {
    return NULL;
  }
  // Value must reach through byte 5 for the short form and byte 6 for the long one. Bytes 9, 5 and
  // 7 from offset 4 give "09:05:07".
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  const UINTN Characters = Short ? kShortTimeCharacters : kTimeCharacters;
  CHAR16 *Text = NewText(Characters);
  if (Text == NULL) {
    return NULL;
  }
  // The size bounds the text: an hour of 255 is cut, never written past.
  if (Short) {
    SPrint(Text, Characters, u"%02d:%02d", Bytes[kHour], Bytes[kMinute]);
  } else {
    SPrint(Text, Characters, u"%02d:%02d:%02d", Bytes[kHour], Bytes[kMinute], Bytes[kSecond]);
  }
  return Text;
}

CHAR16 *ValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat) {
  if (Value == NULL) {
    return NULL;
  }
  if (IsIntegerType(ValueType)) {
    return IntegerValueToText(Value, ValueType, DisplayFormat);
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  switch (ValueType) {
    case VALUE_TYPE_TEXT:
    case VALUE_TYPE_TEXT2:
    case VALUE_TYPE_PASSWORD:
    // This type converts in this direction only; TextToValue gives NULL for it.
    case VALUE_TYPE_DISPLAY_TEXT:
      return CopyText(static_cast<const CHAR16 *>(Value));
    case VALUE_TYPE_BOOLEAN: {
      CHAR16 *Text = NewText(2);
      if (Text != NULL) {
        Text[0] = Bytes[0] != 0 ? u'1' : u'0';
      }
      return Text;
    }
    case VALUE_TYPE_DATE: {
      CHAR16 *Text = NewText(kDateCharacters);
      UINT16 Year;
      // The year takes two bytes and is copied out, while month and day are single bytes. Month 3,
      // day 7, year 2024 gives "03/07/2024".
      CopyMem(&Year, Bytes + kYear, sizeof(Year));
      if (Text != NULL) {
        SPrint(Text, kDateCharacters, u"%02d/%02d/%04d", Bytes[kMonth], Bytes[kDay], Year);
      }
      return Text;
    }
    case VALUE_TYPE_TIME:
      return TimeValueToText(Value, ValueType, FALSE);
    case VALUE_TYPE_SHORT_TIME:
      return TimeValueToText(Value, ValueType, TRUE);
    default:
      return NULL;
  }
}

BOOLEAN HexTextToValue(const CHAR8 *Text, VOID **Value) {
  if (Text == NULL || Value == NULL) {
    return FALSE;
  }
  UINTN Length = AsciiStrLen(Text);
  // More than 16 digits would wrap.
  if (Length > kMaxHexDigits) {
    return FALSE;
  }
  UINT64 Number = 0;
  UINT64 Weight = 1;
  // Works from the last digit to the first, the weight growing by 16 each time: "1A3" is 3 + 10 *
  // 16 + 1 * 256 = 419. A prefix such as "0x" is refused because x is no digit. The buffer is
  // allocated only after the whole text has passed, so a refusal leaves nothing to free.
  for (UINTN Index = Length; Index > 0; Index--) {
    // The cast through UINT8 keeps a byte above 0x7F from being sign-extended into a different
    // character.
    INTN Digit = HexCharValue((CHAR16)(UINT8)Text[Index - 1]);
    if (Digit < 0) {
      return FALSE;
    }
    Number += (UINT64)Digit * Weight;
    Weight <<= 4;
  }
  VOID *Buffer = NewNumber(Number);
  if (Buffer == NULL) {
    return FALSE;
  }
  *Value = Buffer;
  return TRUE;
}

VOID TextToValue(const CHAR16 *Text, VOID **Value, UINT32 ValueType, UINT8 DisplayFormat) {
  if (Value == NULL) {
    return;
  }
  // This test has to stay ahead of the NULL text test, which writes *Value. The later paths
  // overwrite the old pointer without freeing it, so a caller that owns the old value must keep
  // its own copy of the pointer.
  if (ValueType == VALUE_TYPE_BOOLEAN || ValueType == VALUE_TYPE_DATE || ValueType == VALUE_TYPE_TIME) {
    return;
  }
  if (Text == NULL) {
    *Value = NULL;
    return;
  }
  if (ValueType == VALUE_TYPE_TEXT || ValueType == VALUE_TYPE_TEXT2 || ValueType == VALUE_TYPE_PASSWORD) {
    *Value = CopyText(Text);
    return;
  }
  *Value = NULL;
  if (!IsIntegerType(ValueType)) {
    return;
  }
  // The low byte of each character (editors give ASCII digits only).
  UINTN Length = StrLen(Text);
  CHAR8 *Narrow = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  if (Narrow == NULL) {
    return;
  }
  for (UINTN Index = 0; Index <= Length; Index++) {
    Narrow[Index] = (CHAR8)(Text[Index] & 0xFF);
  }
  VOID *Hex = NULL;
  // Hex stays NULL when the text is refused. "12" parses as 18 here but as 12 by the decimal
  // rules, so the display format decides which result is kept.
  BOOLEAN IsHex = HexTextToValue(Narrow, &Hex);
  if (DisplayFormat == VALUE_FORMAT_HEX) {
    *Value = IsHex ? Hex : NULL;
  } else {
    // The decimal rules win; the hex result is not wanted.
    FreeAndClear(&Hex);
    UINT64 Number = 0;
    if ((DisplayFormat == VALUE_FORMAT_SIGNED || DisplayFormat == VALUE_FORMAT_UNSIGNED) &&
        ParseDecimal(Narrow, DisplayFormat, &Number)) {
      *Value = NewNumber(Number);
    }
  }
  FreePool(Narrow);
}

UINT16 ValueDigitCount(const VOID *Value, UINT8 DisplayFormat, UINT32 ValueType) {
  INT64 Number = 0;
  if (!ReadIntegerValue(Value, &Number, ValueType)) {
    return 0;
  }
  switch (DisplayFormat) {
    case VALUE_FORMAT_SIGNED:
      // The minus sign takes a place of its own: -120 needs 3 + 1 = 4.
      return (UINT16)(DigitsOf(Magnitude(Number), 10) + (Number < 0 ? 1 : 0));
    case VALUE_FORMAT_UNSIGNED:
      return DigitsOf((UINT64)Number, 10);
    case VALUE_FORMAT_HEX:
      return DigitsOf((UINT64)Number, 16);
    default:
      return 0;
  }
}

VOID FreeValueData(VOID *Data, UINT32 ContentCode) {
  if (Data == NULL) {
    return;
  }
  switch (ContentCode) {
    case DATA_KIND_BUFFER:
    case DATA_KIND_BUFFER2:
      FreePool(Data);
      return;
    case DATA_KIND_OWNING_RECORD: {
      UINT8 *Bytes = static_cast<UINT8 *>(Data);
      // The owned buffer must be freed before the record, since its address is stored inside the
      // record. With a zero flag byte the pointer is left alone and only the record is freed.
      if (Bytes[OWNING_RECORD_FLAG_OFFSET] != 0) {
        VOID *Owned = NULL;
        CopyMem(&Owned, Bytes + OWNING_RECORD_POINTER_OFFSET, sizeof(Owned));
        if (Owned != NULL) {
          FreePool(Owned);
        }
      }
      FreePool(Data);
      return;
    }
    default:
      return;
  }
}
