// The board's password policy record (an outside record of the platform,
// located and kept for the post password check): byte 0 and byte 69 are
// read.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gPasswordPolicyRecordGuid = {
    0x0302CB4F, 0xAF05, 0x4A16, {0x99, 0xA9, 0x31, 0xAD, 0xCF, 0x87, 0x08, 0x90}};

constexpr UINTN PASSWORD_POLICY_RECORD_MIN_SIZE = 70;
