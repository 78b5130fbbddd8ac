// A control's value as text, by its value-type code.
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

// A new text (pool, the caller's to free) for the value, or null for an
// unknown type, a null value or no memory.
CHAR16 *ValueToText(const VOID *Value, UINT32 ValueType, UINT8 DisplayFormat);
