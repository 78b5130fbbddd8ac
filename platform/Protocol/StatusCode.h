// Status Code Runtime: progress, error and debug codes reported to the
// platform.
#pragma once

#include "platform/Uefi.h"

// Declares the call that reports progress, errors and debug output to the platform, with optional
// typed data attached. A report combines a type word, a value and an instance number. Extra data
// starts with EFI_STATUS_CODE_DATA, whose Type GUID tells the receiver how to read what follows.
inline constexpr EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
// Data type of an EFI_STATUS_CODE_STRING_DATA record.
inline constexpr EFI_GUID gEfiStatusCodeDataTypeStringGuid = {
    0x92D11080, 0x496F, 0x4D95, {0xBE, 0x7E, 0x03, 0x74, 0x88, 0x38, 0x2B, 0x0A}};

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// The low byte holds the kind and the top byte the severity: a major error is 0x80000002, and
// masking gives back 0x02 and 0x80000000.
constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
// Severities are values, not separate flags. This one contains the EFI_ERROR_MAJOR bit, so mask
// first and compare for equality.
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;  // of this header
  UINT16 Size;        // of the data that follows the header
  EFI_GUID Type;
};

enum EFI_STRING_TYPE { EfiStringAscii, EfiStringUnicode, EfiStringToken };

// With this layout HeaderSize is 20 and Size is 32 - 20 = 12, covering StringType and the pointer.
// StringType selects the valid union member.
struct EFI_STATUS_CODE_STRING_DATA {
  EFI_STATUS_CODE_DATA DataHeader;
  EFI_STRING_TYPE StringType;
  union {
    const CHAR8 *Ascii;
    const CHAR16 *Unicode;
    VOID *Token;
  } String;
};

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_STATUS(EFIAPI *ReportStatusCode)(IN EFI_STATUS_CODE_TYPE Type,
                                       IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                                       IN const EFI_GUID *CallerId OPTIONAL,
                                       IN const EFI_STATUS_CODE_DATA *Data OPTIONAL);
};
