// SHA-256, HMAC-SHA-256 and PBKDF2 with HMAC-SHA-256: the one-way hashes
// firmware code keeps secrets under (a firmware image has no crypto
// library of its own). Every intermediate state is cleared before return.
#pragma once

#include "platform/Uefi.h"

constexpr UINTN SHA256_DIGEST_SIZE = 32;
constexpr UINTN SHA256_BLOCK_SIZE = 64;

struct SHA256_CONTEXT {
  UINT32 State[8];
  UINT64 Length;  // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN BlockUsed;
};

VOID Sha256Init(SHA256_CONTEXT *Context);
VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size);
// Writes the digest and clears the context.
VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 Digest[SHA256_DIGEST_SIZE]);
VOID Sha256(const VOID *Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]);

VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN Size, UINT8 Mac[SHA256_DIGEST_SIZE]);

// Derives OutSize bytes from the password and salt with the given number
// of iterations (at least 1). EFI_INVALID_PARAMETER for no iterations, a
// NULL output or an output longer than the scheme allows.
EFI_STATUS Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 *Out, UINTN OutSize);

// MD5 (RFC 1321): only where a protocol fixes it (CHAP), never to keep a
// secret.
constexpr UINTN MD5_DIGEST_SIZE = 16;
VOID Md5Digest(const VOID *Data, UINTN Size, UINT8 Digest[MD5_DIGEST_SIZE]);
