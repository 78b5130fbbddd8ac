// The board's digest service. Function 2 computes the digest of the
// algorithm over PieceCount pieces (Pieces[k] of Lengths[k] bytes) into
// Digest (32 bytes for SHA-256).
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gDigestInterfaceGuid = {
    0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};
inline constexpr EFI_GUID gDigestSha256Guid = {
    0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
constexpr UINTN DIGEST_SHA256_SIZE = 32;

struct DIGEST_INTERFACE;
struct DIGEST_INTERFACE {
  VOID *Reserved0;
  VOID *Reserved1;
  EFI_STATUS(EFIAPI *Compute)(DIGEST_INTERFACE *This, const EFI_GUID *Algorithm, UINTN PieceCount,
                              const UINT8 *const *Pieces, const UINTN *Lengths, UINT8 *Digest);  // 2
};
