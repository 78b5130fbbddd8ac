// The board's build setting of known test-certificate digests against the
// certificate itself: the first is the snakeoil test certificate the test
// platform ships, the second stands for none.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace sim::testing {
namespace {

constexpr const char *kSnakeoilCertificate = "/usr/share/ovmf/PkKek-1-snakeoil.pem";

// SHA-256 of the certificate's DER form, lower-case hex.
std::string CertificateDigest(const char *Path) {
  FILE *File = std::fopen(Path, "r");
  if (File == nullptr) {
    return std::string();
  }
  X509 *Certificate = PEM_read_X509(File, nullptr, nullptr, nullptr);
  std::fclose(File);
  unsigned char *Der = nullptr;
  int Length = Certificate != nullptr ? i2d_X509(Certificate, &Der) : -1;
  X509_free(Certificate);
  if (Length <= 0) {
    return std::string();
  }
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestLength = 0;
  EVP_Digest(Der, static_cast<size_t>(Length), Digest, &DigestLength, EVP_sha256(), nullptr);
  OPENSSL_free(Der);
  std::string Hex;
  for (unsigned int Index = 0; Index < DigestLength; Index++) {
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", Digest[Index]);
    Hex += Pair;
  }
  return Hex;
}

TEST(TestCertificateDigestTest, TheFirstIsTheSnakeoilCertificateAndTheSecondIsNone) {
  std::string Setting = KOVA_TEST_CERTIFICATE_DIGESTS;
  ASSERT_EQ(Setting.size(), 64u + 1 + 64u) << Setting;
  std::string Snakeoil = CertificateDigest(kSnakeoilCertificate);
  if (Snakeoil.empty()) {
    GTEST_SKIP() << kSnakeoilCertificate << " is not installed";
  }
  EXPECT_EQ(Setting.substr(0, 64), Snakeoil);
  EXPECT_EQ(Setting[64], ',');
  EXPECT_EQ(Setting.substr(65), std::string(64, '0'));
}

}  // namespace
}  // namespace sim::testing
