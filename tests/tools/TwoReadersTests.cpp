// The tests' image writer checked by two readers: every well-formed image
// it writes is read back by the host reader and listed by an independent
// one (Debian's uefitool-cli, "UEFIExtract FILE report") with the same
// files, types and sizes. Skipped without UEFIExtract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"

namespace fdtest {
namespace {

constexpr EFI_GUID kDriverA = {0x0FD40001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kDriverB = {0x0FD40002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
constexpr EFI_GUID kVolumeFile = {0x0FD40003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
// The GUID of the FFS3 file system, the volume format that allows files with the larger header and
// its 64-bit size field.
constexpr EFI_GUID kFfs3 = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
constexpr UINT8 kSectionRaw = 0x19;

// (GUID, type, size) of every file, sorted.
using Listing = std::vector<std::tuple<std::string, int, size_t>>;

// Not a loadable program: 40 bytes of Tag behind the "MZ" letters. That is enough here because the
// comparison covers files, not the code in them.
Bytes Pe32(UINT8 Tag) {
  Bytes Body(40, Tag);
  Body[0] = 'M';
  Body[1] = 'Z';
  return Section(fdextract::kSectionPe32, Body);
}

// The shell's "command -v" succeeds when the tool is on the search path, so nothing of the tool
// itself runs here.
bool HaveUefiExtract() { return std::system("command -v UEFIExtract > /dev/null 2>&1") == 0; }

// What UEFIExtract's report lists as files.
Listing ReportedFiles(const Bytes &Image, const std::string &Name) {
  // The case name and the process id keep test processes that run side by side from overwriting
  // each other's image and report.
  std::string Path = ::testing::TempDir() + "two-readers-" + Name + "-" + std::to_string(getpid()) + ".fd";
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Image.data()), Image.size());
  std::string Command = "UEFIExtract '" + Path + "' report > /dev/null 2>&1";
  // An EXPECT, since gtest's ASSERT cannot be used in a function that returns a value. After a
  // failure the listing is built from whatever report exists, possibly none.
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  std::ifstream Report(Path + ".report.txt");
  Listing Out;
  std::string Line;
  // Covers the file types that the cases below write. Any other text leaves the type at -1, so it
  // appears as a difference instead of being dropped.
  const std::vector<std::pair<std::string, int>> kTypes = {
      {"Raw", 0x01}, {"Freeform", 0x02}, {"DXE driver", 0x07}, {"Volume image", 0x0B}};
  while (std::getline(Report, Line)) {
    std::vector<std::string> Columns;
    std::stringstream Fields(Line);
    std::string Field;
    // Splits a row at the bars and trims the padding, so " DXE driver " becomes "DXE driver". A
    // column of blanks ends up empty.
    while (std::getline(Fields, Field, '|')) {
      Field.erase(0, Field.find_first_not_of(' '));
      Field.erase(Field.find_last_not_of(' ') + 1);
      Columns.push_back(Field);
    }
    // Drops headings and rows for volumes or sections. The six columns are needed because column 5
    // is read below.
    if (Columns.size() < 6 || Columns[0] != "File") {
      continue;
    }
    int Type = -1;
    for (const auto &[Text, Code] : kTypes) {
      Type = Columns[1] == Text ? Code : Type;
    }
    // Strips the dashes and blanks in front of the GUID, so a file inside a nested volume compares
    // like one at the top level.
    std::string Guid = Columns[5].substr(Columns[5].find_first_not_of("- "));
    // The size column is hexadecimal: "2C" gives 44.
    Out.emplace_back(Guid, Type, std::stoul(Columns[3], nullptr, 16));
  }
  std::remove(Path.c_str());
  std::remove((Path + ".report.txt").c_str());
  // ReadFiles sorts in the same way, so the order in which a reader visits nested files does not
  // matter. Duplicates stay, so the counts must agree too.
  std::sort(Out.begin(), Out.end());
  return Out;
}

Listing ReadFiles(const Bytes &Image) {
  std::string Error;
  auto Read = fdextract::WalkFirmwareImage(Image.data(), Image.size(), &Error);
  // A failed read is reported here and gives an empty listing, which the test then rejects.
  EXPECT_TRUE(Read) << Error;
  Listing Out;
  if (Read) {
    for (const fdextract::FirmwareFile &File : Read->Files) {
      Out.emplace_back(fdextract::FormatGuid(File.Name), File.Type, File.Size);
    }
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Image is a function so that the bytes are built when the test runs, not when the cases are
// registered. Name becomes part of the test name and of a file name, so it is limited to letters,
// digits and underscores.
struct WriterCase {
  const char *Name;
  std::function<Bytes()> Image;
};
void PrintTo(const WriterCase &C, std::ostream *Out) { *Out << C.Name; }

class TwoReadersTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(TwoReadersTest, ListTheSameFiles) {
  if (!HaveUefiExtract()) {
    GTEST_SKIP() << "UEFIExtract (uefitool-cli) is not installed";
  }
  Bytes Image = GetParam().Image();
  Listing Read = ReadFiles(Image);
  // Two empty listings would compare equal, so an empty one has to stop the test before the
  // comparison.
  ASSERT_FALSE(Read.empty());
  EXPECT_EQ(ReportedFiles(Image, GetParam().Name), Read);
}

INSTANTIATE_TEST_SUITE_P(
    Images, TwoReadersTest,
    ::testing::Values(
        WriterCase{"plain", [] { return Volume({File(kDriverA, kFileTypeDriver, {Pe32(1), UiSection(u"A")})}); }},
        WriterCase{"extended_header",
                   [] {
                     VolumeOptions Options;
                     Options.ExtendedHeader = true;
                     // Two files, so a reader must get past the first one after finding where the
                     // files start behind the extended header.
                     return Volume({File(kDriverA, kFileTypeDriver, {Pe32(1)}), File(kDriverB, kFileTypeDriver, {Pe32(2)})},
                                   Options);
                   }},
        WriterCase{"lzma_guided",
                   [] {
                     Bytes Inner = Volume({File(kDriverB, kFileTypeDriver, {Pe32(2)})});
                     // Three files are expected from this image: the outer driver, the file
                     // holding the volume and the driver inside it. With 4-byte section headers
                     // the raw section fills 20 bytes, so the inner volume starts at 24, a
                     // multiple of 8.
                     return Volume({File(kDriverA, kFileTypeDriver, {Pe32(1)}),
                                    File(kVolumeFile, kFileTypeVolumeImage,
                                         {LzmaSection({Section(kSectionRaw, Bytes(16, 0)),
                                                       Section(fdextract::kSectionFirmwareVolumeImage, Inner)})})});
                   }},
        WriterCase{"uncompressed_compression_section",
                   [] {
                     // Compression type 0 means stored as is, so the uncompressed length in the
                     // header equals the length of the data that follows.
                     Bytes Plain = Sections({Pe32(3)});
                     return Volume({File(kDriverA, kFileTypeDriver,
                                         {CompressionSection(0, static_cast<UINT32>(Plain.size()), Plain)})});
                   }},
        WriterCase{"extended_section_header",
                   [] { return Volume({File(kDriverA, kFileTypeDriver, {Section(fdextract::kSectionPe32, Bytes(64, 'M'), true)})}); }},
        WriterCase{"large_file_in_ffs3",
                   [] {
                     // The large file header belongs to FFS3, so the volume has to name that file
                     // system.
                     VolumeOptions Options;
                     Options.FileSystem = kFfs3;
                     return Volume({File(kDriverA, kFileTypeDriver, {Pe32(4)}, true)}, Options);
                   }}),
    [](const ::testing::TestParamInfo<WriterCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace fdtest
