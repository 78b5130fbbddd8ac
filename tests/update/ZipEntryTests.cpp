// UnzipRom over archives that Info-ZIP writes at test time.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/StatusCodes.h"
#include "update/UpdateImage.h"
#include "update/net/NetInterfaces.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// SetUp writes two inputs with opposite properties, Zip packs one of them with the system's tool,
// and Unzip hands the archive to UnzipRom as if it had been downloaded.
class ZipEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the directory is made, so Dir stays empty and TearDown
    // has nothing to remove.
    if (std::system("zip -v > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "Info-ZIP zip is not installed";
    }
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char Template[] = "/tmp/kova-zip-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    // A flash-like image: a compressible head, then erased flash.
    Image.assign(300000, 0xFF);
    for (size_t K = 0; K < 100000; K++) {
      Image[K] = static_cast<uint8_t>((K * 7) ^ (K >> 9));
    }
    WriteFile(Dir + "/IMAGE.ROM", Image);
    // The fixed seed gives the same noise on each run. Bits 23 to 30 are taken because the low
    // bits of such a generator repeat after short periods, which would let deflate compress the
    // data.
    uint32_t State = 12345;
    Noise.resize(1000000);
    for (uint8_t &B : Noise) {
      State = State * 1103515245 + 12345;
      B = static_cast<uint8_t>(State >> 23);
    }
    WriteFile(Dir + "/NOISE.ROM", Noise);
  }
  void TearDown() override {
    if (!Dir.empty()) {
      std::system(("rm -rf " + Dir).c_str());
    }
  }

  Bytes Zip(const std::string &Options, const std::string &File = "IMAGE.ROM") {
    std::string Archive = Dir + "/a.zip";
    // zip adds to an archive that already exists, so a leftover from an earlier call would put a
    // second entry beside the wanted one. Changing into Dir keeps directories out of the entry
    // name.
    std::remove(Archive.c_str());
    std::string Command = "cd " + Dir + " && zip -q " + Options + " a.zip " + File;
    EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
    return ReadFile(Archive);
  }

  // UnzipRom over Archive as the download; the context's image on success.
  EFI_STATUS Unzip(const Bytes &Archive, Bytes *Out = nullptr) {
    // An empty archive still gets a one-byte block, so Download is a real buffer while zipRomSize
    // stays 0.
    VOID *Download = M.Memory().Allocate(EfiBootServicesData, Archive.empty() ? 1 : Archive.size());
    if (!Archive.empty()) {
      std::memcpy(Download, Archive.data(), Archive.size());
    }
    // The reset lets a test that expects a null Image after a failure rely on it, even when an
    // earlier call succeeded.
    Context = {};
    Context.Download = Download;
    Context.zipRomSize = Archive.size();
    EFI_STATUS Status = UnzipRom(&Context);
    if (!EFI_ERROR(Status) && Out != nullptr) {
      const auto *I = static_cast<const uint8_t *>(Context.Image);
      Out->assign(I, I + Context.RomSize);
    }
    return Status;
  }

  sim::Machine M;
  std::string Dir;
  Bytes Image;
  Bytes Noise;
  HTTP_CONTEXT Context = {};
};

uint32_t Crc(const Bytes &B) { return static_cast<uint32_t>(crc32(0, B.data(), static_cast<uInt>(B.size()))); }

TEST_F(ZipEntryTest, InfoZipArchivesGiveTheImage) {
  // -X leaves out the extra fields, and -fd moves the sizes and the CRC into a descriptor behind
  // the data. The noise case covers data that does not shrink.
  struct Case {
    const char *Options;
    const char *File;
  } Cases[] = {{"", "IMAGE.ROM"}, {"-X", "IMAGE.ROM"}, {"-fd", "IMAGE.ROM"}, {"", "NOISE.ROM"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Options) + " " + C.File);
    Bytes Expected = std::string(C.File) == "IMAGE.ROM" ? Image : Noise;
    Bytes Got;
    ASSERT_EQ(Unzip(Zip(C.Options, C.File), &Got), EFI_SUCCESS);
    EXPECT_EQ(Context.RomSize, Expected.size());
    EXPECT_EQ(Crc(Got), Crc(Expected));
    EXPECT_TRUE(Got == Expected);
    // Both names are nine characters long, hence the 9. The entry's name must arrive in the shared
    // output name behind a backslash.
    EXPECT_EQ(std::u16string(gNetShared.OutputFileName), u"\\" + std::u16string(C.File, C.File + 9));
  }
}

TEST_F(ZipEntryTest, ArchivesTheClientCannotTakeAreRefused) {
  // -0 stores the entry without deflate.
  EXPECT_EQ(Unzip(Zip("-0")), EFI_UNSUPPORTED);
  // From standard input: Zip64 sizes in the local header.
  ASSERT_EQ(std::system(("cd " + Dir + " && rm -f a.zip && cat IMAGE.ROM | zip -q a.zip -").c_str()), 0);
  // The allowance of one is the download buffer that the Unzip helper allocates, so UnzipRom has
  // to refuse before it allocates an image.
  uint64_t Before = M.Memory().AllocationCount();
  EXPECT_EQ(Unzip(ReadFile(Dir + "/a.zip")), EFI_UNSUPPORTED);
  EXPECT_LE(M.Memory().AllocationCount(), Before + 1);
  EXPECT_EQ(Context.Image, nullptr);
}

TEST_F(ZipEntryTest, DamagedDownloadsAreCorruptedOrFailTheirCrc) {
  Bytes Good = Zip("-X", "NOISE.ROM");
  Bytes Flipped = Good;
  // One changed bit in stored data leaves the deflate structure intact, so only the CRC can reveal
  // it.
  Flipped[Good.size() / 2] ^= 0x01;  // inside a stored block of the incompressible data
  EXPECT_EQ(Unzip(Flipped), EFI_CRC_ERROR);
  bool Logged = false;
  for (const std::string &T : M.Codes().DebugTexts()) {
    // rfind with position 0 tests only the start of the text, so this is a prefix match.
    Logged = Logged || T.rfind("Check CRC32 error: ", 0) == 0;
  }
  EXPECT_TRUE(Logged);
  std::string Html = "<html><body>404 Not Found</body></html>\n";
  EXPECT_EQ(Unzip(Bytes(Html.begin(), Html.end())), EFI_VOLUME_CORRUPTED);
  // The first third still has a valid header but ends in the middle of the data.
  EXPECT_EQ(Unzip(Bytes(Good.begin(), Good.begin() + static_cast<long>(Good.size() / 3))), EFI_VOLUME_CORRUPTED);
  // Without extra fields the stream starts at 30 + 9 = 39, so bytes 45 to 47 lie near its
  // beginning, where damage breaks the decoding itself.
  Bytes Compressible = Zip("-X");
  Bytes Damaged = Compressible;
  ASSERT_GT(Damaged.size(), 100u);
  // The start of the deflate stream, after the 30-byte header and the name.
  Damaged.at(45) = 0xFF;
  Damaged.at(46) = 0xFF;
  Damaged.at(47) = 0xFF;
  EXPECT_EQ(Unzip(Damaged), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Unzip(Bytes()), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Context.Image, nullptr);
}

}  // namespace
