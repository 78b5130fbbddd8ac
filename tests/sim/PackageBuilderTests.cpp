// The host builders of HII packages and the string-package compiler.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/Text.h"
#include "tests/sim/HiiTestSupport.h"
#include "tools/hii/StringSourceFile.h"

namespace sim::testing {
namespace {

using hiibuild::PackageListBuilder;
using hiibuild::StringBlocks;
using hiibuild::StringPackageBuilder;

TEST(StringPackageBuilder, WritesTheHeaderOneBlockPerTextAndSkipsOverGaps) {
  std::vector<UINT8> Package = StringPackageBuilder("en", 1).Add(3, u"B").Add(1, u"A").Build();
  std::vector<UINT8> Expected = {62, 0, 0, EFI_HII_PACKAGE_STRINGS, 49, 0, 0, 0, 49, 0, 0, 0};
  Expected.resize(12 + 32, 0);  // no language window
  Expected.insert(Expected.end(), {1, 0, 'e', 'n', 0,                        // name id, language
                                   EFI_HII_SIBT_STRING_UCS2, 'A', 0, 0, 0,  // 1
                                   EFI_HII_SIBT_SKIP1, 1,                   // 2
                                   EFI_HII_SIBT_STRING_UCS2, 'B', 0, 0, 0,  // 3
                                   EFI_HII_SIBT_END});
  EXPECT_EQ(Package, Expected);
}

TEST(StringPackageBuilder, LongGapsTakeSkip2Blocks) {
  struct Case {
    EFI_STRING_ID Id;
    std::vector<UINT8> Skips;
  } Cases[] = {
      {3, {EFI_HII_SIBT_SKIP1, 1}},
      {257, {EFI_HII_SIBT_SKIP1, 255}},
      {258, {EFI_HII_SIBT_SKIP2, 0, 1}},
      {65535, {EFI_HII_SIBT_SKIP2, 0xFD, 0xFF}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    std::vector<UINT8> Package = StringPackageBuilder("en", 0).Add(1, u"").Add(C.Id, u"").Build();
    std::vector<UINT8> Blocks(Package.begin() + 49, Package.end());
    std::vector<UINT8> Expected = {EFI_HII_SIBT_STRING_UCS2, 0, 0};
    Expected.insert(Expected.end(), C.Skips.begin(), C.Skips.end());
    Expected.insert(Expected.end(), {EFI_HII_SIBT_STRING_UCS2, 0, 0, EFI_HII_SIBT_END});
    EXPECT_EQ(Blocks, Expected);
  }
}

TEST(PackageListBuilder, FramesThePackagesWithTheHeaderAndTheEndPackage) {
  std::vector<UINT8> List = PackageListBuilder(kListA).Add(EFI_HII_PACKAGE_FORMS, {9}).Build();
  ASSERT_EQ(List.size(), 20u + 5 + 4);
  EXPECT_EQ(AsList(List)->PackageLength, List.size());
  EXPECT_EQ(std::vector<UINT8>(List.begin() + 20, List.end()),
            (std::vector<UINT8>{5, 0, 0, EFI_HII_PACKAGE_FORMS, 9, 4, 0, 0, EFI_HII_PACKAGE_END}));
  std::vector<UINT8> Raw =
      PackageListBuilder(kListA).Add(EFI_HII_PACKAGE_FORMS, {9}).WithoutEnd().DeclaredLength(7).Build();
  EXPECT_EQ(Raw.size(), 25u);
  EXPECT_EQ(AsList(Raw)->PackageLength, 7u);

  auto Guid = hiibuild::ParseGuid("1A2B3C4D-0001-4000-8000-0000000000a1");
  ASSERT_TRUE(Guid.has_value());
  EXPECT_TRUE(SameGuid(*Guid, kListA));
  EXPECT_FALSE(hiibuild::ParseGuid("1A2B3C4D-0001-4000-8000-0000000000g1"));
  EXPECT_FALSE(hiibuild::ParseGuid("1A2B3C4D00014000800000000000000a1"));
}

TEST(StringSourceFile, ReadsLanguageNameAndTextsWithEscapes) {
  std::string Text =
      "\xEF\xBB\xBF# comment\r\n"
      "language ja-JP\r\n"
      "\n"
      "name 1\n"
      "1 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n"
      "7\t  two spaces kept\n"
      "9 a\\tb\\nc\\\\d\\u00e9\\r\n"
      "12\n";
  hiibuild::StringSource Source;
  hiibuild::SourceError Error;
  ASSERT_TRUE(hiibuild::ParseStringSource(Text, "ja-JP.txt", Source, Error)) << Error.Text();
  EXPECT_EQ(Source.Language, "ja-JP");
  EXPECT_EQ(Source.LanguageName, 1);
  EXPECT_EQ(Source.Strings.at(1), u"日本語");
  EXPECT_EQ(Source.Strings.at(7), u"  two spaces kept");
  EXPECT_EQ(Source.Strings.at(9), u"a\tb\nc\\d\u00e9\r");
  EXPECT_EQ(Source.Strings.at(12), u"");
}

TEST(StringSourceFile, ReportsErrorsWithTheirLine) {
  struct Case {
    const char *Text;
    unsigned Line;
    const char *Message;
  } Cases[] = {
      {"name 1\nlanguage en-US\n", 1, "expected 'language <code>' first"},
      {"language en-US\nname 1\n3 a\n3 b\n", 4, "string id 3 is defined twice (first at line 3)"},
      {"language en-US\nname 1\n0 zero\n", 3, "string id 0 is out of range (1-65535)"},
      {"language en-US\nname 1\n65536 big\n", 3, "string id 65536 is out of range (1-65535)"},
      {"language en-US\nname 1\n99999999999999999999 big\n", 3,
       "string id 99999999999999999999 is out of range (1-65535)"},
      {"language en-US\nname 1\n5x text\n", 3, "expected '<id> <text>'"},
      {"language en-US\nname 1\n5 bad \\q escape\n", 3, "unknown escape \\q"},
      {"language en-US\nname 1\n5 \\u12\n", 3, "\\u needs four hex digits"},
      {"language en-US\nname 1\n5 \xF0\x9F\x98\x80\n", 3,
       "a character outside the Basic Multilingual Plane (UCS-2 has none)"},
      {"language en-US\nname 1\n5 \xC3\n", 3, "invalid UTF-8"},
      {"language en-US\n1 text\n", 2, "no 'name <string id>' line"},
      {"language en-US\nname 1\nname 2\n", 3, "a second 'name' line"},
      {"# nothing\n", 1, "no 'language <code>' line"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    hiibuild::StringSource Source;
    hiibuild::SourceError Error;
    ASSERT_FALSE(hiibuild::ParseStringSource(C.Text, "en-US.txt", Source, Error));
    EXPECT_EQ(Error.Text(), "en-US.txt:" + std::to_string(C.Line) + ": " + C.Message);
  }
}

// kova-strpack run on files in a folder of its own.
class StringPackageCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/kova-strpack-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    m_dir = Template;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  std::string Write(const std::string &Name, const std::string &Text) {
    std::string Path = m_dir + "/" + Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }
  std::string Read(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  // The exit status; the output file and stderr are kept.
  int Run(const std::string &Arguments) {
    std::string Command = std::string(KOVA_STRPACK) + " " + Arguments + " 2> '" + m_dir + "/stderr'";
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  std::string Errors() { return Read(m_dir + "/stderr"); }
  std::string Out() const { return m_dir + "/Strings.cpp"; }

  // The bytes of the array in a generated source.
  static std::vector<UINT8> ArrayBytes(const std::string &Source) {
    std::vector<UINT8> Bytes;
    size_t At = Source.find("[] = {");
    size_t End = Source.find("};", At);
    for (size_t P = Source.find("0x", At); P != std::string::npos && P < End; P = Source.find("0x", P + 2)) {
      Bytes.push_back(static_cast<UINT8>(std::stoul(Source.substr(P + 2, 2), nullptr, 16)));
    }
    return Bytes;
  }

  std::string m_dir;
};

TEST_F(StringPackageCompilerTest, CompilesOneStringPackagePerFileInOrder) {
  std::string English = Write("en-US.txt", "language en-US\nname 1\n1 English\n2 Main\n5 Boot\\tF8\n");
  std::string German = Write("de-DE.txt", "language de-DE\nname 1\n1 Deutsch\n2 Haupt\n");
  ASSERT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol TestStrings --out " + Out() + " " + English +
                " " + German),
            0)
      << Errors();
  std::string Source = Read(Out());
  EXPECT_NE(Source.find("#include \"platform/Uefi.h\""), std::string::npos);
  EXPECT_NE(Source.find("extern \"C\" __attribute__((visibility(\"default\"), aligned(8))) const UINT8 TestStrings[]"),
            std::string::npos);
  std::vector<UINT8> Expected =
      PackageListBuilder(kListA)
          .Add(StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Main").Add(5, u"Boot\tF8").Build())
          .Add(StringPackageBuilder("de-DE", 1).Add(1, u"Deutsch").Add(2, u"Haupt").Build())
          .Build();
  EXPECT_EQ(ArrayBytes(Source), Expected);
  EXPECT_NE(Source.find("extern \"C\" const UINTN TestStringsSize = " + std::to_string(Expected.size()) + ";"),
            std::string::npos);
}

TEST_F(StringPackageCompilerTest, AnErrorNamesTheFileAndLineAndFailsTheBuild) {
  std::string Bad = Write("fr-FR.txt", "language fr-FR\nname 1\n1 Français\n1 encore\n");
  EXPECT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol S --out " + Out() + " " + Bad), 1);
  EXPECT_NE(Errors().find(Bad + ":4: string id 1 is defined twice"), std::string::npos) << Errors();

  std::string Good = Write("en-US.txt", "language en-US\nname 1\n1 English\n");
  EXPECT_EQ(Run("--guid not-a-guid --symbol S --out " + Out() + " " + Good), 2);
  EXPECT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol 9lives --out " + Out() + " " + Good), 2);
  EXPECT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol S --out " + Out()), 2);
  EXPECT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol S --out " + Out() + " " + m_dir + "/none.txt"),
            1);
}

}  // namespace
}  // namespace sim::testing
