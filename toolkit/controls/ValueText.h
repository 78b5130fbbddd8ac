// A control's value as text and back, by its value-type code, the digits
// a value needs, and the freeing of option data by its content code.
// Every text or value returned is new pool memory, the caller's to free.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 VALUE_TYPE_UINT8 = 101;
constexpr UINT32 VALUE_TYPE_UINT16 = 102;
constexpr UINT32 VALUE_TYPE_UINT32 = 103;
constexpr UINT32 VALUE_TYPE_UINT64 = 104;
constexpr UINT32 VALUE_TYPE_TEXT = 105;
constexpr UINT32 VALUE_TYPE_TEXT2 = 106;
constexpr UINT32 VALUE_TYPE_BOOLEAN = 107;
constexpr UINT32 VALUE_TYPE_DATE = 108;
constexpr UINT32 VALUE_TYPE_TIME = 109;
constexpr UINT32 VALUE_TYPE_INT8 = 110;
constexpr UINT32 VALUE_TYPE_INT16 = 111;
constexpr UINT32 VALUE_TYPE_INT32 = 112;
constexpr UINT32 VALUE_TYPE_INT64 = 113;
constexpr UINT32 VALUE_TYPE_PASSWORD = 114;
constexpr UINT32 VALUE_TYPE_DISPLAY_TEXT = 115;
constexpr UINT32 VALUE_TYPE_SHORT_TIME = 116;

// Display formats of integers.
constexpr UINT8 VALUE_FORMAT_SIGNED = 0x00;
constexpr UINT8 VALUE_FORMAT_UNSIGNED = 0x10;
constexpr UINT8 VALUE_FORMAT_HEX = 0x20;

// Content codes of option data.
constexpr UINT32 DATA_KIND_BUFFER = 201;
constexpr UINT32 DATA_KIND_OWNING_RECORD = 202;
constexpr UINT32 DATA_KIND_BUFFER2 = 205;
// A 202 record: a non-zero byte here says it owns the buffer named at 8.
constexpr UINTN OWNING_RECORD_FLAG_OFFSET = 4;
constexpr UINTN OWNING_RECORD_POINTER_OFFSET = 8;

// The characters IntToDecimalText may write, terminator included.
constexpr UINTN DECIMAL_TEXT_CHARACTERS = 21;

// A new text for the value, or null for an unknown type, a null value or
// no memory.
CHAR16 *ValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat);
// The integer types (101-104, 110-113); null for the others.
CHAR16 *IntegerValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat);
// "HH:MM:SS", or "HH:MM" when Short; null unless the type is 109 or 116.
CHAR16 *TimeValueToText(const VOID *Value, UINT32 ValueType, BOOLEAN Short);
// Sets *Value to a new value parsed from Text. Integers always give an
// 8-byte buffer, or null for a text that does not fit; 107-109 leave
// *Value as given; 115, 116 and unknown types give null.
VOID TextToValue(const CHAR16 *Text, VOID **Value, UINT32 ValueType, UINT8 DisplayFormat);
// The digits of Number into Buffer (DECIMAL_TEXT_CHARACTERS at least).
VOID IntToDecimalText(INT64 Number, CHAR16 *Buffer);
// The digits the value needs in the format; 0 needs none.
UINT16 ValueDigitCount(const VOID *Value, UINT8 DisplayFormat, UINT32 ValueType);
// Hexadecimal digits only, at most 16 (the empty text is 0): *Value gets
// a new 8-byte buffer. FALSE and no buffer otherwise.
BOOLEAN HexTextToValue(const CHAR8 *Text, VOID **Value);
// Widens an integer value; other types leave *Number and give FALSE.
BOOLEAN ReadIntegerValue(const VOID *Value, INT64 *Number, UINT32 ValueType);
// Frees option data by its content code; other codes free nothing.
VOID FreeValueData(VOID *Data, UINT32 ContentCode);
