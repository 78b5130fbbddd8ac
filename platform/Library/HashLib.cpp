/*
 * Computes SHA-256, the HMAC and PBKDF2 built on it, and a separate one-shot MD5. SHA-256 input is
 * gathered in the context's 64-byte block, and each full block is folded into the eight state
 * words. A context must be initialised before the first update, and again after Sha256Final, which
 * wipes it. HMAC keeps two contexts that have already absorbed the padded key and copies them for
 * each message, which lets PBKDF2 run many rounds without touching the password again. Buffers
 * that held key or message material are wiped once used.
 */
#include "platform/Library/HashLib.h"

#include "platform/Library/BaseMemoryLib.h"

namespace {

constexpr UINT32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr UINT32 kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Count must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline UINT32 RotateRight(UINT32 Value, UINT32 Count) { return (Value >> Count) | (Value << (32 - Count)); }

// Folds one 64-byte block into State. The block is read as 16 big-endian words, stretched to 64,
// and mixed in over 64 rounds.
VOID Compress(UINT32 State[8], const UINT8 Block[SHA256_BLOCK_SIZE]) {
  UINT32 W[64];
  for (UINTN K = 0; K < 16; K++) {
    // The casts come before the shifts because a UINT8 promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would not fit. Bytes 01 02 03 04 give 0x01020304.
    W[K] = static_cast<UINT32>(Block[4 * K]) << 24 | static_cast<UINT32>(Block[4 * K + 1]) << 16 |
           static_cast<UINT32>(Block[4 * K + 2]) << 8 | Block[4 * K + 3];
  }
  for (UINTN K = 16; K < 64; K++) {
    UINT32 S0 = RotateRight(W[K - 15], 7) ^ RotateRight(W[K - 15], 18) ^ (W[K - 15] >> 3);
    UINT32 S1 = RotateRight(W[K - 2], 17) ^ RotateRight(W[K - 2], 19) ^ (W[K - 2] >> 10);
    // Each new word needs the words 2, 7, 15 and 16 places back, so the schedule has to be filled
    // in ascending order. Sums wrap modulo 2^32 by design.
    W[K] = W[K - 16] + S0 + W[K - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (UINTN K = 0; K < 64; K++) {
    UINT32 S1 = RotateRight(E, 6) ^ RotateRight(E, 11) ^ RotateRight(E, 25);
    UINT32 Choose = (E & F) ^ (~E & G);
    UINT32 T1 = H + S1 + Choose + kRoundConstants[K] + W[K];
    UINT32 S0 = RotateRight(A, 2) ^ RotateRight(A, 13) ^ RotateRight(A, 22);
    UINT32 Majority = (A & B) ^ (A & C) ^ (B & C);
    UINT32 T2 = S0 + Majority;
    // The variables move down one place, starting from H so that each old value is read before it
    // is overwritten. T1 and T2 were taken from the old values above, and E needs D before D
    // receives C.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  // The result is added to the previous state rather than replacing it, which chains each block to
  // those before it.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
  // The schedule begins with a plain copy of the block, which under HMAC can be the padded key.
  SecureZeroMem(W, sizeof(W));
}

// Inner and outer hashes with the padded key already absorbed, so that
// each PBKDF2 round costs four compressions and no key handling.
struct HMAC_CONTEXT {
  SHA256_CONTEXT Inner;
  SHA256_CONTEXT Outer;
};

// Prepares both contexts for a key. A key over 64 bytes is replaced by its 32-byte digest, and a
// shorter one is used as it is; either way zeros fill the rest of the block. A 100-byte key thus
// becomes 32 digest bytes and 32 zeros.
VOID HmacInit(HMAC_CONTEXT *Context, const VOID *Key, UINTN KeySize) {
  UINT8 Block[SHA256_BLOCK_SIZE];
  ZeroMem(Block, sizeof(Block));
  if (KeySize > SHA256_BLOCK_SIZE) {
    Sha256(Key, KeySize, Block);
  } else if (KeySize != 0) {
    CopyMem(Block, Key, KeySize);
  }
  for (UINTN K = 0; K < SHA256_BLOCK_SIZE; K++) {
    Block[K] ^= 0x36;
  }
  Sha256Init(&Context->Inner);
  Sha256Update(&Context->Inner, Block, sizeof(Block));
  for (UINTN K = 0; K < SHA256_BLOCK_SIZE; K++) {
    // Cancels the inner pad and applies the outer one in a single step: (k ^ 0x36) ^ 0x36 ^ 0x5C
    // is k ^ 0x5C, so no second copy of the key is needed.
    Block[K] ^= 0x36 ^ 0x5C;
  }
  Sha256Init(&Context->Outer);
  Sha256Update(&Context->Outer, Block, sizeof(Block));
  SecureZeroMem(Block, sizeof(Block));
}

// The MAC of Data under the prepared key; the prepared context stays.
VOID HmacOf(const HMAC_CONTEXT *Prepared, const VOID *Data, UINTN Size, const VOID *More, UINTN MoreSize,
            UINT8 Mac[SHA256_DIGEST_SIZE]) {
  // Works on a copy, which keeps Prepared ready for the next message. Sha256Final wipes the copy,
  // so it is reloaded from Outer for the second half.
  SHA256_CONTEXT Work = Prepared->Inner;
  Sha256Update(&Work, Data, Size);
  if (MoreSize != 0) {
    Sha256Update(&Work, More, MoreSize);
  }
  UINT8 InnerDigest[SHA256_DIGEST_SIZE];
  Sha256Final(&Work, InnerDigest);
  Work = Prepared->Outer;
  Sha256Update(&Work, InnerDigest, sizeof(InnerDigest));
  // Mac is written only after Data and More have been absorbed, so it may be the same buffer as
  // Data; Pbkdf2HmacSha256 relies on this.
  Sha256Final(&Work, Mac);
  SecureZeroMem(InnerDigest, sizeof(InnerDigest));
}

}  // namespace

VOID Sha256Init(SHA256_CONTEXT *Context) {
  CopyMem(Context->State, kInitialState, sizeof(kInitialState));
  Context->Length = 0;
  Context->BlockUsed = 0;
  ZeroMem(Context->Block, sizeof(Context->Block));
}

// Accepts input in pieces of any size; the split does not affect the digest. A full block is
// compressed at once, so BlockUsed is below 64 on return. After 60 buffered bytes, an update of 10
// takes 4, compresses, and then buffers the remaining 6. With Size 0, Data is not read.
VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  Context->Length += Size;
  while (Size > 0) {
    UINTN Take = SHA256_BLOCK_SIZE - Context->BlockUsed;
    if (Take > Size) {
      Take = Size;
    }
    CopyMem(Context->Block + Context->BlockUsed, Bytes, Take);
    Context->BlockUsed += Take;
    Bytes += Take;
    Size -= Take;
    if (Context->BlockUsed == SHA256_BLOCK_SIZE) {
      Compress(Context->State, Context->Block);
      Context->BlockUsed = 0;
    }
  }
}

VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  // The bit count is taken before padding, which must not be counted in it.
  UINT64 Bits = Context->Length * 8;
  // The padding: one set bit, zeros, and the length in the last 8 bytes.
  Context->Block[Context->BlockUsed++] = 0x80;
  // The length needs the last 8 bytes of a block. A 55-byte message uses 56 bytes with its marker
  // and still fits; a 56-byte one uses 57, so this block is zero-filled and compressed and the
  // length goes into another.
  if (Context->BlockUsed > SHA256_BLOCK_SIZE - 8) {
    ZeroMem(Context->Block + Context->BlockUsed, SHA256_BLOCK_SIZE - Context->BlockUsed);
    Compress(Context->State, Context->Block);
    Context->BlockUsed = 0;
  }
  ZeroMem(Context->Block + Context->BlockUsed, SHA256_BLOCK_SIZE - 8 - Context->BlockUsed);
  for (UINTN K = 0; K < 8; K++) {
    // The length is stored most significant byte first: K = 0 puts the lowest byte at offset 63.
    Context->Block[SHA256_BLOCK_SIZE - 1 - K] = static_cast<UINT8>(Bits >> (8 * K));
  }
  Compress(Context->State, Context->Block);
  for (UINTN K = 0; K < 8; K++) {
    Digest[4 * K] = static_cast<UINT8>(Context->State[K] >> 24);
    Digest[4 * K + 1] = static_cast<UINT8>(Context->State[K] >> 16);
    Digest[4 * K + 2] = static_cast<UINT8>(Context->State[K] >> 8);
    Digest[4 * K + 3] = static_cast<UINT8>(Context->State[K]);
  }
  SecureZeroMem(Context, sizeof(*Context));
}

VOID Sha256(const VOID *Data, UINTN Size, UINT8 Digest[SHA256_DIGEST_SIZE]) {
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Size);
  Sha256Final(&Context, Digest);
}

// One-shot form: the prepared key state serves a single message and is then wiped.
VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN Size, UINT8 Mac[SHA256_DIGEST_SIZE]) {
  HMAC_CONTEXT Context;
  HmacInit(&Context, Key, KeySize);
  HmacOf(&Context, Data, Size, NULL, 0, Mac);
  SecureZeroMem(&Context, sizeof(Context));
}

// Builds the output in 32-byte blocks, each the XOR of Iterations chained MACs. An OutSize of 0
// with a non-NULL Out succeeds and writes nothing.
EFI_STATUS Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize,
                            UINT32 Iterations, UINT8 *Out, UINTN OutSize) {
  // The block counter is 32 bits: at most 2^32 - 1 blocks of output.
  if (Iterations == 0 || Out == NULL || OutSize / SHA256_DIGEST_SIZE >= 0xFFFFFFFFULL) {
    return EFI_INVALID_PARAMETER;
  }
  HMAC_CONTEXT Context;
  HmacInit(&Context, Password, PasswordSize);
  UINT8 U[SHA256_DIGEST_SIZE];
  UINT8 T[SHA256_DIGEST_SIZE];
  // Block numbers start at 1 and go into the MAC after the salt, most significant byte first,
  // which makes each block's chain different. For 40 bytes of output, block 1 supplies 32 and
  // block 2 the first 8 of its own.
  for (UINT32 Block = 1; OutSize > 0; Block++) {
    UINT8 Counter[4] = {static_cast<UINT8>(Block >> 24), static_cast<UINT8>(Block >> 16),
                        static_cast<UINT8>(Block >> 8), static_cast<UINT8>(Block)};
    HmacOf(&Context, Salt, SaltSize, Counter, sizeof(Counter), U);
    CopyMem(T, U, sizeof(T));
    // Starts at 1 because the MAC over salt and counter was already the first iteration; with
    // Iterations 1 this loop does not run.
    for (UINT32 Round = 1; Round < Iterations; Round++) {
      HmacOf(&Context, U, sizeof(U), NULL, 0, U);
      for (UINTN K = 0; K < SHA256_DIGEST_SIZE; K++) {
        T[K] ^= U[K];
      }
    }
    UINTN Take = OutSize < SHA256_DIGEST_SIZE ? OutSize : SHA256_DIGEST_SIZE;
    CopyMem(Out, T, Take);
    Out += Take;
    OutSize -= Take;
  }
  SecureZeroMem(U, sizeof(U));
  SecureZeroMem(T, sizeof(T));
  SecureZeroMem(&Context, sizeof(Context));
  return EFI_SUCCESS;
}

namespace {

constexpr UINTN kMd5BlockSize = 64;

// The per-step shifts and the sines' table of RFC 1321 3.4.
const UINT8 kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const UINT32 kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Folds one 64-byte block into State in four groups of 16 steps. Unlike Compress, it reads the
// words least significant byte first.
VOID Md5Block(UINT32 State[4], const UINT8 Block[kMd5BlockSize]) {
  UINT32 M[16];
  for (UINTN K = 0; K < 16; K++) {
    M[K] = static_cast<UINT32>(Block[4 * K]) | (static_cast<UINT32>(Block[4 * K + 1]) << 8) |
           (static_cast<UINT32>(Block[4 * K + 2]) << 16) | (static_cast<UINT32>(Block[4 * K + 3]) << 24);
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  for (UINTN K = 0; K < 64; K++) {
    UINT32 F;
    UINTN G;
    if (K < 16) {
      F = (B & C) | (~B & D);
      G = K;
    } else if (K < 32) {
      F = (D & B) | (~D & C);
      // Each group visits all 16 words once in its own order. This one starts 1, 6, 11, the next
      // 5, 8, 11, and the last 0, 7, 14.
      G = (5 * K + 1) % 16;
    } else if (K < 48) {
      F = B ^ C ^ D;
      G = (3 * K + 5) % 16;
    } else {
      F = C ^ (B | ~D);
      G = (7 * K) % 16;
    }
    UINT32 Sum = A + F + kMd5Sine[K] + M[G];
    // Sum was computed from the old A, so A can be overwritten now. C takes the old B before B
    // itself changes on the last line.
    A = D;
    D = C;
    C = B;
    // Rotates Sum left. The table's shifts run from 4 to 23, so neither shift count reaches 32.
    B = B + ((Sum << kMd5Shift[K]) | (Sum >> (32 - kMd5Shift[K])));
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  SecureZeroMem(M, sizeof(M));
}

}  // namespace

// Hashes the whole blocks straight from Data, then one or two padded blocks built in Tail. With
// Size 0, Data is not read.
VOID Md5Digest(const VOID *Data, UINTN Size, UINT8 Digest[MD5_DIGEST_SIZE]) {
  UINT32 State[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINTN Whole = Size - Size % kMd5BlockSize;
  for (UINTN At = 0; At < Whole; At += kMd5BlockSize) {
    Md5Block(State, Bytes + At);
  }
  // The tail, a 1 bit, zeros and the length in bits, least significant first.
  UINT8 Tail[2 * kMd5BlockSize];
  ZeroMem(Tail, sizeof(Tail));
  UINTN Rest = Size - Whole;
  if (Rest != 0) {
    CopyMem(Tail, Bytes + Whole, Rest);
  }
  Tail[Rest] = 0x80;
  // The marker and the length take 9 bytes. A rest of 55 fills one block exactly, while 56 needs a
  // second.
  UINTN TailSize = Rest < kMd5BlockSize - 8 ? kMd5BlockSize : 2 * kMd5BlockSize;
  UINT64 Bits = static_cast<UINT64>(Size) * 8;
  for (UINTN K = 0; K < 8; K++) {
    Tail[TailSize - 8 + K] = static_cast<UINT8>(Bits >> (8 * K));
  }
  for (UINTN At = 0; At < TailSize; At += kMd5BlockSize) {
    Md5Block(State, Tail + At);
  }
  for (UINTN K = 0; K < 4; K++) {
    for (UINTN J = 0; J < 4; J++) {
      Digest[4 * K + J] = static_cast<UINT8>(State[K] >> (8 * J));
    }
  }
  SecureZeroMem(Tail, sizeof(Tail));
  SecureZeroMem(State, sizeof(State));
}
