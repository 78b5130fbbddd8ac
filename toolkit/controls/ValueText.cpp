#include "toolkit/controls/ValueText.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"

namespace {
// Digits of a signed 64-bit number, a sign and the terminator.
constexpr UINTN kIntegerCharacters = 21;
constexpr UINTN kDateCharacters = 11;
constexpr UINTN kTimeCharacters = 9;
constexpr UINTN kShortTimeCharacters = 6;
// Offsets in a UEFI time record.
constexpr UINTN kYear = 0;
constexpr UINTN kMonth = 2;
constexpr UINTN kDay = 3;
constexpr UINTN kHour = 4;
constexpr UINTN kMinute = 5;
constexpr UINTN kSecond = 6;

BOOLEAN ReadInteger(const VOID *Value, UINT32 Type, INT64 *Number) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  switch (Type) {
    case VALUE_TYPE_UINT8:
      *Number = Bytes[0];
      return TRUE;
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
    case VALUE_TYPE_UINT64:
    case VALUE_TYPE_INT64:
      CopyMem(Number, Bytes, sizeof(*Number));
      return TRUE;
    default:
      return FALSE;
  }
}

CHAR16 *NewText(UINTN Characters) { return static_cast<CHAR16 *>(AllocateZeroPool(Characters * sizeof(CHAR16))); }
}  // namespace

CHAR16 *ValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat) {
  if (Value == NULL) {
    return NULL;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Value);
  INT64 Number = 0;
  if (ReadInteger(Value, ValueType, &Number)) {
    CHAR16 *Text = NewText(kIntegerCharacters);
    if (Text == NULL) {
      return NULL;
    }
    if (DisplayFormat == VALUE_FORMAT_HEX) {
      SPrint(Text, kIntegerCharacters, u"%lX", (UINT64)Number);
    } else if (DisplayFormat == VALUE_FORMAT_SIGNED || DisplayFormat == VALUE_FORMAT_UNSIGNED) {
      SPrint(Text, kIntegerCharacters, u"%ld", Number);
    }
    return Text;
  }
  switch (ValueType) {
    case VALUE_TYPE_TEXT:
    case VALUE_TYPE_TEXT2:
    case VALUE_TYPE_PASSWORD:
    case VALUE_TYPE_DISPLAY_TEXT: {
      const CHAR16 *Source = static_cast<const CHAR16 *>(Value);
      UINTN Size = (StrLen(Source) + 1) * sizeof(CHAR16);
      CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size));
      if (Text != NULL) {
        CopyMem(Text, Source, Size);
      }
      return Text;
    }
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
      CopyMem(&Year, Bytes + kYear, sizeof(Year));
      if (Text != NULL) {
        SPrint(Text, kDateCharacters, u"%02d/%02d/%04d", Bytes[kMonth], Bytes[kDay], Year);
      }
      return Text;
    }
    case VALUE_TYPE_TIME: {
      CHAR16 *Text = NewText(kTimeCharacters);
      if (Text != NULL) {
        SPrint(Text, kTimeCharacters, u"%02d:%02d:%02d", Bytes[kHour], Bytes[kMinute], Bytes[kSecond]);
      }
      return Text;
    }
    case VALUE_TYPE_SHORT_TIME: {
      CHAR16 *Text = NewText(kShortTimeCharacters);
      if (Text != NULL) {
        SPrint(Text, kShortTimeCharacters, u"%02d:%02d", Bytes[kHour], Bytes[kMinute]);
      }
      return Text;
    }
    default:
      return NULL;
  }
}
