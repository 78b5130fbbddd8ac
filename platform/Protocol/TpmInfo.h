// The board's TPM information: a record of TPM state bytes. The record's
// size is this platform's; readers need at least TPM_INFO_RECORD_MIN_SIZE
// bytes (byte 23 is the last one read) and ignore a shorter record.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gTpmInfoRecordGuid = {
    0xBB6CBEFF, 0xE072, 0x40D2, {0xA6, 0xEB, 0xBA, 0xB7, 0x5B, 0xDE, 0x87, 0xE7}};
constexpr UINTN TPM_INFO_RECORD_MIN_SIZE = 24;

struct TPM_INFO_RECORD {
  UINTN Size;           // bytes at Bytes
  const UINT8 *Bytes;
};

// The TPM interface's access register: 0xFF when no TPM answers.
constexpr UINTN TPM_ACCESS_REGISTER = 0xFED40000;
