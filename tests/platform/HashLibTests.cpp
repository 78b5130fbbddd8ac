// The one-way hashes against published test vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/Library/HashLib.h"

namespace {

// Hashes fixed inputs and compares the digests, as lower-case hex, with known answers; the last
// test takes its answers from Python instead. Sha256Hex and Md5Hex run the one-call hashes and
// pass the raw bytes to Hex, while the streaming, HMAC and PBKDF2 tests call Hex on their own
// buffers. Hex puts the high four bits of a byte first, so 0x0b becomes "0b", the order the
// expected strings use.
std::string Hex(const UINT8 *Bytes, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (size_t K = 0; K < Size; K++) {
    Out += kDigits[Bytes[K] >> 4];
    Out += kDigits[Bytes[K] & 15];
  }
  return Out;
}

// Text goes in by data and size, so the terminating zero is not hashed and an empty string is a
// message of 0 bytes.
std::string Sha256Hex(const std::string &Text) {
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256(Text.data(), Text.size(), Digest);
  return Hex(Digest, sizeof(Digest));
}

TEST(HashLibTest, Sha256MatchesTheStandardVectorsAcrossBlockEdges) {
  struct Case {
    std::string Input;
    const char *Digest;
  };
  // SHA-256 appends a 0x80 byte and an 8-byte length and works in 64-byte blocks. 55 bytes plus 9
  // makes exactly 64, one block; 56 plus 9 makes 65 and spills into a second; 64 leaves a second
  // block holding nothing but padding.
  const std::vector<Case> Cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The padding fits the last block, just fails to, and fills a new one.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Sha256Hex(C.Input), C.Digest) << C.Input.size() << " bytes";
  }
}

TEST(HashLibTest, Sha256FedInUnevenPiecesGivesTheSameDigest) {
  std::string Million(1000000, 'a');
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  // At moves on by the piece just fed before Piece takes its next size. The sizes run 1, 14, 27,
  // 40 and so on up to 105, then 105 % 97 + 13 = 21, so pieces both shorter and longer than a
  // 64-byte block arrive at shifting offsets within it.
  for (size_t At = 0, Piece = 1; At < Million.size(); At += Piece, Piece = Piece % 97 + 13) {
    Sha256Update(&Context, Million.data() + At, std::min(Piece, Million.size() - At));
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256Final(&Context, Digest);
  EXPECT_EQ(Hex(Digest, sizeof(Digest)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The context is cleared after the digest.
  EXPECT_EQ(Context.State[0], 0u);
  EXPECT_EQ(Context.Length, 0u);
}

TEST(HashLibTest, HmacSha256MatchesTheStandardVectors) {
  UINT8 Mac[SHA256_DIGEST_SIZE];
  std::string Key(20, '\x0b');
  std::string Data = "Hi There";
  HmacSha256(Key.data(), Key.size(), Data.data(), Data.size(), Mac);
  EXPECT_EQ(Hex(Mac, sizeof(Mac)), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // A key longer than a block is hashed first.
  std::string LongKey(131, '\xaa');
  std::string LongData = "Test Using Larger Than Block-Size Key - Hash Key First";
  // The 131-byte key is reduced to its 32-byte SHA-256, which is then padded with zeros to 64
  // bytes, as the 20-byte key above is without hashing.
  HmacSha256(LongKey.data(), LongKey.size(), LongData.data(), LongData.size(), Mac);
  EXPECT_EQ(Hex(Mac, sizeof(Mac)), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(HashLibTest, Pbkdf2MatchesTheStandardVectors) {
  struct Case {
    std::string Password, Salt;
    UINT32 Iterations;
    // Bytes of key wanted. Each block yields 32, so 40 takes the whole first block and the first 8
    // bytes of the second.
    size_t Size;
    const char *Key;
  };
  const std::vector<Case> Cases = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Two blocks of output, the second cut.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const Case &C : Cases) {
    std::vector<UINT8> Out(C.Size);
    ASSERT_EQ(Pbkdf2HmacSha256(C.Password.data(), C.Password.size(), C.Salt.data(), C.Salt.size(), C.Iterations,
                               Out.data(), Out.size()),
              EFI_SUCCESS);
    EXPECT_EQ(Hex(Out.data(), Out.size()), C.Key) << C.Password << " x" << C.Iterations;
  }
}

// Each call breaks just one rule, a count of 0 with a good buffer and then a null buffer with a
// good count, so neither refusal can hide the other.
TEST(HashLibTest, Pbkdf2RefusesNoIterationsAndNoOutput) {
  UINT8 Out[32];
  EXPECT_EQ(Pbkdf2HmacSha256("p", 1, "s", 1, 0, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256("p", 1, "s", 1, 1, nullptr, 32), EFI_INVALID_PARAMETER);
}

std::string Md5Hex(const std::string &Text) {
  UINT8 Digest[MD5_DIGEST_SIZE];
  Md5Digest(Text.data(), Text.size(), Digest);
  return Hex(Digest, sizeof(Digest));
}

TEST(HashLibTest, Md5PassesTheRfc1321TestSuite) {
  struct Case {
    std::string Input;
    const char *Digest;
  };
  const std::vector<Case> Cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Md5Hex(C.Input), C.Digest) << C.Input;
  }
}

// Random inputs of every block position up to the largest a CHAP digest
// takes, against Python's hashlib.
TEST(HashLibTest, Md5AgreesWithHashlibOnRandomInputs) {
  if (std::system("python3 -c 'import hashlib' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3";
  }
  std::mt19937 Random(1321);
  // MD5 pads to the same lengths as SHA-256, so 55 fits one block and 56 needs two; 119 and 120
  // are the same edge one block on, 64 + 55 and 64 + 56.
  std::vector<size_t> Sizes = {55, 56, 63, 64, 65, 119, 120, 65535};
  for (int K = 0; K < 24; K++) {
    Sizes.push_back(Random() % 65536);
  }
  std::string Path = ::testing::TempDir() + "md5-input.bin";
  for (size_t Size : Sizes) {
    std::string Input(Size, '\0');
    for (char &C : Input) {
      C = static_cast<char>(Random());
    }
    FILE *Out = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(Out, nullptr);
    std::fwrite(Input.data(), 1, Input.size(), Out);
    // Closing flushes the buffered bytes, so it has to come before Python opens the file.
    std::fclose(Out);
    std::string Command = "python3 -c \"import hashlib,sys; print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" " + Path;
    FILE *Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    char Line[64] = {};
    ASSERT_NE(std::fgets(Line, sizeof(Line), Pipe), nullptr);
    pclose(Pipe);
    // fgets keeps the newline that print adds, so one is joined to the 32 digits here.
    EXPECT_EQ(Md5Hex(Input) + "\n", Line) << Size << " bytes";
  }
  std::remove(Path.c_str());
}

}  // namespace
