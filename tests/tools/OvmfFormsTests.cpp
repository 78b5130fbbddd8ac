// The forms of the test platform's firmware image, extracted at test time
// from the installed image files: which drivers carry forms, which
// formsets a setup browser of the platform-setup class takes, and that
// every package and list is whole. Skipped when the files are missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/FirmwareImageBuilder.h"
#include "tools/fdextract/FirmwareImage.h"
#include "tools/fdextract/HiiPackageScan.h"

namespace fdtest {
namespace {

using fdextract::DriverPackages;
using fdextract::FormatGuid;

// Both class GUIDs are compared as text with what FormatGuid returns, so they must keep its exact
// spelling, capitals included. A different spelling would send the formset into the own-class
// branch of FormsetClasses.
constexpr const char *kPlatformSetupClass = "93039971-8545-4B04-B45E-32EB8326040E";
constexpr const char *kFrontPageClass = "E58809F8-FBC1-48E2-883A-A30FDC4B441E";

// Narrows each UTF-16 unit to one char, which gives UTF-8 only while the units are below 0x80. The
// driver names compared in these tests are plain ASCII.
std::string Utf8(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

class OvmfFormsTest : public ::testing::TestWithParam<const char *> {
 protected:
  // A skip or a failed ASSERT returns from here, and gtest then leaves out the test body. The
  // bodies can therefore rely on Drivers having been read from an existing, readable image.
  void SetUp() override {
    if (!std::filesystem::exists(GetParam())) {
      GTEST_SKIP() << GetParam() << " is not installed (Debian package ovmf)";
    }
    std::string Error;
    std::optional<fdextract::FirmwareImage> Image = fdextract::ReadFirmwareImage(GetParam(), &Error);
    ASSERT_TRUE(Image) << Error;
    Drivers = fdextract::CollectDriverPackages(*Image);
  }

  std::vector<DriverPackages> Drivers;
};

TEST_P(OvmfFormsTest, TwentyFormsPackagesInTwelveDrivers) {
  size_t Forms = 0;
  size_t WithStrings = 0;
  for (const DriverPackages &Driver : Drivers) {
    Forms += Driver.Forms.size();
    // Counts drivers that have at least one strings package, not the packages. With 9 of 12
    // expected, three drivers carry forms without strings of their own.
    WithStrings += Driver.Strings.empty() ? 0 : 1;
  }
  EXPECT_EQ(Drivers.size(), 12u);
  EXPECT_EQ(Forms, 20u);
  EXPECT_EQ(WithStrings, 9u);
}

// Eleven formsets of the platform-setup class, one per driver; the rest
// belong to the front page's class or name their own GUID as class.
TEST_P(OvmfFormsTest, FormsetClasses) {
  // A multiset keeps duplicates, so a driver with two accepted formsets would appear twice and
  // fail the comparison. A set would hide that.
  std::multiset<std::string> Accepted;
  size_t FrontPage = 0;
  size_t OwnClass = 0;
  for (const DriverPackages &Driver : Drivers) {
    for (const std::vector<UINT8> &Forms : Driver.Forms) {
      fdextract::FormsetSummary Formset = fdextract::DescribeFormset(Forms);
      // Must stop the test here, because the next line dereferences the optional.
      ASSERT_TRUE(Formset.FirstClassGuid) << Utf8(Driver.UiName);
      std::string Class = FormatGuid(*Formset.FirstClassGuid);
      if (Class == kPlatformSetupClass) {
        Accepted.insert(Utf8(Driver.UiName));
      } else if (Class == kFrontPageClass) {
        FrontPage++;
        EXPECT_EQ(Utf8(Driver.UiName), "UiApp");
      } else {
        EXPECT_EQ(Class, FormatGuid(Formset.FormSetGuid)) << Utf8(Driver.UiName);
        OwnClass++;
      }
    }
  }
  EXPECT_EQ(Accepted, (std::multiset<std::string>{"PlatformDxe", "SecureBootConfigDxe", "Tcg2ConfigDxe", "IScsiDxe",
                                                  "Ip4Dxe", "Ip6Dxe", "HttpBootDxe", "TlsAuthConfigDxe",
                                                  "VlanConfigDxe", "RamDiskDxe", "DriverHealthManagerDxe"}));
  EXPECT_EQ(FrontPage, 3u);
  // The three groups add up to the 20 forms packages of the test above: 11 accepted, 3 of the
  // front page and 6 of their own class.
  EXPECT_EQ(OwnClass, 6u);
}

// Checked here independently of the scan: FORM_SET first, END last, the
// opcodes tile the package and their scopes nest to nothing.
TEST_P(OvmfFormsTest, EveryPackageIsWhole) {
  for (const DriverPackages &Driver : Drivers) {
    SCOPED_TRACE(Utf8(Driver.UiName));
    for (const std::vector<UINT8> &Forms : Driver.Forms) {
      // The smallest package that can hold anything: a 4-byte package header, a 23-byte FORM_SET
      // opcode and a 2-byte END, 29 bytes together. Passing it also keeps the fixed indexes below
      // in range.
      ASSERT_GE(Forms.size(), 4u + 23u + 2u);
      EXPECT_EQ(GetU24(Forms, 0), Forms.size());
      EXPECT_EQ(Forms[3], 0x02);
      EXPECT_EQ(Forms[4], 0x0E);
      EXPECT_EQ(Forms[Forms.size() - 2], 0x29);
      EXPECT_EQ(Forms[Forms.size() - 1], 0x02);
      size_t At = 4;
      int Open = 0;
      size_t Opcodes = 0;
      // An opcode's second byte holds its length in the low seven bits and the scope flag in bit
      // 7, so 0x82 means two bytes that open a scope. A length below 2 ends the loop, which could
      // otherwise stand still at 0; At then stops short of the size and the check after the loop
      // fails.
      while (At + 2 <= Forms.size() && (Forms[At + 1] & 0x7F) >= 2) {
        Open += (Forms[At + 1] & 0x80) ? 1 : 0;
        Open -= Forms[At] == 0x29 ? 1 : 0;
        // The formset's own scope has to stay open up to the very last END. Before that the depth
        // may not drop below 1; at the END that fills the final two bytes it may reach 0.
        EXPECT_GE(Open, Forms[At] == 0x29 && At + 2 == Forms.size() ? 0 : 1) << "scope closed early at " << At;
        At += Forms[At + 1] & 0x7F;
        Opcodes++;
      }
      // Also catches an opcode whose length runs past the package, since At then ends above the
      // size.
      EXPECT_EQ(At, Forms.size());
      EXPECT_EQ(Open, 0);
      EXPECT_GT(Opcodes, 3u);
    }
    for (const std::vector<UINT8> &Strings : Driver.Strings) {
      EXPECT_EQ(GetU24(Strings, 0), Strings.size());
      EXPECT_EQ(Strings[3], 0x04);
      EXPECT_EQ(fdextract::StringPackageLanguage(Strings), "en-US");
      // The header size depends on the language string: 46 fixed bytes plus the six of "en-US"
      // with its terminator give 52. Only the low byte of the field is compared.
      EXPECT_EQ(Strings[4], 52);  // HdrSize
    }
  }
}

// The command writes the lists a test or the simulator registers.
TEST_P(OvmfFormsTest, CommandWritesOneListPerFormset) {
  std::filesystem::path Out =
      std::filesystem::path(KOVA_BUILD_DIR) / "fdextract-test" / std::filesystem::path(GetParam()).filename();
  // Clears what an earlier run left, so the files found below come from this run and the check for
  // a surplus file means something. Each image has its own directory, named after its file.
  std::filesystem::remove_all(Out);
  std::string Command = std::string(KOVA_FDEXTRACT) + " " + GetParam() + " " + Out.string();
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Printed;
  char Chunk[512];
  // Reads until fread gives 0 before the pipe is closed, so the command can finish writing. Only
  // its standard output arrives here.
  while (size_t N = fread(Chunk, 1, sizeof(Chunk), Pipe)) {
    Printed.append(Chunk, N);
  }
  int Status = pclose(Pipe);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Printed;

  std::map<std::string, std::string> Lines;
  // Keys each line by its first word, the driver's name. Two lines for one name would collapse
  // into one entry and show up in the size comparison below; text after the last newline is
  // dropped.
  for (size_t Start = 0, End; (End = Printed.find('\n', Start)) != std::string::npos; Start = End + 1) {
    std::string Line = Printed.substr(Start, End - Start);
    Lines[Line.substr(0, Line.find(' '))] = Line;
  }
  ASSERT_EQ(Lines.size(), Drivers.size());
  // Indexing a map adds a missing key, so this has to come after the size comparison. A missing
  // driver then compares as an empty line.
  EXPECT_EQ(Lines["PlatformDxe"],
            "PlatformDxe D9DCC5DF-4007-435E-9098-8970935504B2 forms 1 strings 1 "
            "7235C51C-0C80-4CAB-87AC-3B084A6304B1/93039971-8545-4B04-B45E-32EB8326040E");
  for (const DriverPackages &Driver : Drivers) {
    std::string Name = Utf8(Driver.UiName);
    EXPECT_EQ(Lines.count(Name), 1u) << Name;
    for (size_t K = 0; K < Driver.Forms.size(); K++) {
      // The first formset's list carries the bare driver name and later ones count from 2:
      // "UiApp.hpk", "UiApp-2.hpk", "UiApp-3.hpk".
      std::string File = Name + (K == 0 ? "" : "-" + std::to_string(K + 1)) + ".hpk";
      std::ifstream In(Out / File, std::ios::binary);
      std::vector<UINT8> List((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      // A file that could not be opened reads as empty and stops here. The 24 bytes are the
      // 20-byte list header (GUID and length) and the first package's 4-byte header, which the
      // next checks index directly.
      ASSERT_GE(List.size(), 24u) << File;
      EXPECT_EQ(List, fdextract::BuildPackageList(Driver, K)) << File;
      // The list's own framing: length, packages tiling it, its one forms
      // package first, END last.
      UINT32 Length = List[16] | List[17] << 8 | List[18] << 16 | static_cast<UINT32>(List[19]) << 24;
      EXPECT_EQ(Length, List.size());
      EXPECT_EQ(List[23], 0x02) << File;
      size_t At = 20;
      size_t Packages = 0;
      // Walks package by package from the end of the list header up to the END type 0xDF. A
      // package length below its own 4-byte header stops the walk, so it cannot loop in place.
      while (At + 4 <= List.size() && GetU24(List, At) >= 4 && List[At + 3] != 0xDF) {
        At += GetU24(List, At);
        Packages++;
      }
      EXPECT_EQ(Packages, 1 + Driver.Strings.size()) << File;
      EXPECT_EQ(At + 4, List.size()) << File;
      EXPECT_EQ(std::vector<UINT8>(List.begin() + At, List.end()), (std::vector<UINT8>{0x04, 0x00, 0x00, 0xDF}));
    }
    // The number after the last valid one must be absent: a driver with three formsets has no "-4"
    // file.
    EXPECT_FALSE(std::filesystem::exists(Out / (Name + "-" + std::to_string(Driver.Forms.size() + 1) + ".hpk")));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, OvmfFormsTest,
                         ::testing::Values("/usr/share/OVMF/OVMF_CODE_4M.fd",
                                           "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           // Names follow the position in Values above, so the two paths and the
                           // two names must keep the same order.
                           return std::string(Info.index == 0 ? "Code4M" : "Code4MSecureBoot");
                         });

// A damaged copy of the image: an error and exit status 1, no lists.
TEST(FdExtractCommandTest, DamagedImageFails) {
  const char *Source = "/usr/share/OVMF/OVMF_CODE_4M.fd";
  if (!std::filesystem::exists(Source)) {
    GTEST_SKIP() << Source << " is not installed (Debian package ovmf)";
  }
  std::filesystem::path Dir = std::filesystem::path(KOVA_BUILD_DIR) / "fdextract-test" / "damaged";
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  std::ifstream In(Source, std::ios::binary);
  std::vector<char> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Keeping the first third leaves a file that begins like the real image and ends too early.
  Image.resize(Image.size() / 3);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(Dir / "cut.fd", std::ios::binary).write(Image.data(), static_cast<std::streamsize>(Image.size()));
  std::string Command =
      std::string(KOVA_FDEXTRACT) + " " + (Dir / "cut.fd").string() + " " + (Dir / "out").string() + " 2>/dev/null";
  int Status = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 1);
  // The test itself does not create this directory, so its presence would mean the command had
  // begun its output before noticing the damage.
  EXPECT_FALSE(std::filesystem::exists(Dir / "out"));
}

}  // namespace
}  // namespace fdtest
