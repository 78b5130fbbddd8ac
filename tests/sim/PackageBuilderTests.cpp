// The host builders of HII packages and the string-package compiler.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/Text.h"
#include "tests/sim/HiiTestSupport.h"
#include "tools/hii/StringNameTable.h"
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

TEST(StringSourceFile, TakesTheNameInFrontOfTheText) {
  std::string Text =
      "language en-US\n"
      "name 1\n"
      "1 STR_LANGUAGE_NAME English\n"
      "2 STR_EMPTY\n"
      "3 STR_TAB_2\t after a tab\n"
      "4 \\u0053TR_NOT_A_NAME is text\n"
      "5 STRING is text\n"
      "6 Text STR_LATER\n";
  hiibuild::StringSource Source;
  hiibuild::SourceError Error;
  ASSERT_TRUE(hiibuild::ParseStringSource(Text, "en-US.txt", Source, Error)) << Error.Text();
  EXPECT_EQ(Source.Strings.at(1), u"English");
  EXPECT_EQ(Source.Strings.at(2), u"");
  EXPECT_EQ(Source.Strings.at(3), u" after a tab");
  EXPECT_EQ(Source.Strings.at(4), u"STR_NOT_A_NAME is text");
  EXPECT_EQ(Source.Strings.at(5), u"STRING is text");
  EXPECT_EQ(Source.Strings.at(6), u"Text STR_LATER");
  EXPECT_EQ(Source.Names,
            (std::map<EFI_STRING_ID, std::string>{{1, "STR_LANGUAGE_NAME"}, {2, "STR_EMPTY"}, {3, "STR_TAB_2"}}));
  EXPECT_EQ(Source.Lines.at(6), 8u);
}

// The error of reading the files in order and gathering their names (and,
// with Header, of requiring a name for every id), or "" when there is none.
std::string NameError(const std::vector<std::pair<std::string, std::string>> &Files, bool Header) {
  hiibuild::StringNameTable Names;
  std::vector<hiibuild::StringSource> Sources;
  hiibuild::SourceError Error;
  for (const auto &File : Files) {
    hiibuild::StringSource Source;
    if (!hiibuild::ParseStringSource(File.second, File.first, Source, Error) || !Names.Add(Source, File.first, Error)) {
      return Error.Text();
    }
    Sources.push_back(Source);
  }
  for (size_t I = 0; Header && I < Sources.size(); I++) {
    if (!Names.CheckNamed(Sources[I], Files[I].first, Error)) {
      return Error.Text();
    }
  }
  return "";
}

TEST(StringNameTable, OneNamePerIdAndOneIdPerNameOverAllFiles) {
  const std::string En = "language en-US\nname 1\n";
  const std::string De = "language de-DE\nname 1\n";
  struct Case {
    const char *What;
    std::vector<std::pair<std::string, std::string>> Files;
    bool Header;
    std::string Error;
  } Cases[] = {
      {"names in the English file only",
       {{"en-US.txt", En + "1 STR_A a\n2 STR_B b\n"}, {"de-DE.txt", De + "1 a\n2 b\n"}},
       true,
       ""},
      {"the same names repeated", {{"en-US.txt", En + "1 STR_A a\n"}, {"de-DE.txt", De + "1 STR_A a\n"}}, true, ""},
      {"a name given in a later file", {{"en-US.txt", En + "1 a\n"}, {"de-DE.txt", De + "1 STR_A a\n"}}, true, ""},
      {"no names and no header", {{"en-US.txt", En + "1 a\n"}}, false, ""},
      {"lower case", {{"en-US.txt", En + "1 STR_Save text\n"}}, false,
       "en-US.txt:3: 'STR_Save' is not a string name (STR_ and then upper-case letters, digits and _)"},
      {"the prefix alone", {{"en-US.txt", En + "1 STR_ text\n"}}, false,
       "en-US.txt:3: 'STR_' is not a string name (STR_ and then upper-case letters, digits and _)"},
      {"a character no name has", {{"en-US.txt", En + "1 STR_SAVE-EXIT text\n"}}, false,
       "en-US.txt:3: 'STR_SAVE-EXIT' is not a string name (STR_ and then upper-case letters, digits and _)"},
      {"a name given to two ids in one file", {{"en-US.txt", En + "1 STR_A a\n# two\n2 STR_A b\n"}}, false,
       "en-US.txt:5: STR_A names string id 1 already (at en-US.txt:3)"},
      {"the later line of the two is reported", {{"en-US.txt", En + "7 STR_A a\n2 STR_A b\n"}}, false,
       "en-US.txt:4: STR_A names string id 7 already (at en-US.txt:3)"},
      {"a name given to two ids in two files", {{"en-US.txt", En + "1 STR_A a\n"}, {"de-DE.txt", De + "2 STR_A b\n"}},
       false, "de-DE.txt:3: STR_A names string id 1 already (at en-US.txt:3)"},
      {"two names for one id", {{"en-US.txt", En + "1 STR_A a\n"}, {"de-DE.txt", De + "\n1 STR_B a\n"}}, false,
       "de-DE.txt:4: string id 1 is named STR_A already (at en-US.txt:3)"},
      {"an id without a name", {{"en-US.txt", En + "1 STR_A a\n2 b\n"}}, true, "en-US.txt:4: string id 2 has no name"},
      {"an id only a later file has, without a name",
       {{"en-US.txt", En + "1 STR_A a\n"}, {"de-DE.txt", De + "1 a\n3 c\n"}}, true,
       "de-DE.txt:4: string id 3 has no name"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(NameError(C.Files, C.Header), C.Error);
  }
}

TEST(StringNameTable, TheHeaderDefinesOneConstantPerNameInIdOrder) {
  hiibuild::StringNameTable Names;
  hiibuild::StringSource Source;
  hiibuild::SourceError Error;
  ASSERT_TRUE(hiibuild::ParseStringSource("language en-US\nname 1\n40 STR_SAVE_AND_EXIT Save & Exit Setup\n"
                                          "1 STR_LANGUAGE_NAME English\n",
                                          "en-US.txt", Source, Error));
  ASSERT_TRUE(Names.Add(Source, "en-US.txt", Error)) << Error.Text();
  EXPECT_EQ(Names.Header({"en-US.txt", "de-DE.txt"}),
            "// Generated by kova-strpack from en-US.txt de-DE.txt; do not edit.\n"
            "// The ids of the package's strings, by the names the language files give them.\n"
            "#pragma once\n"
            "\n"
            "#include \"platform/Protocol/HiiPackages.h\"\n"
            "\n"
            "constexpr EFI_STRING_ID STR_LANGUAGE_NAME = 1;\n"
            "constexpr EFI_STRING_ID STR_SAVE_AND_EXIT = 40;\n");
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

TEST_F(StringPackageCompilerTest, WritesTheNamedIdsIntoTheHeaderAndLeavesThemOutOfThePackage) {
  std::string English = Write("en-US.txt",
                              "language en-US\nname 1\n1 STR_LANGUAGE_NAME English\n2 STR_MAIN Main\n"
                              "5 STR_BOOT_KEY Boot\\tF8\n");
  std::string German = Write("de-DE.txt", "language de-DE\nname 1\n1 Deutsch\n2 Haupt\n");
  std::string Header = m_dir + "/StringIds.h";
  ASSERT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol TestStrings --out " + Out() + " --header " +
                Header + " " + English + " " + German),
            0)
      << Errors();
  std::vector<UINT8> Expected =
      PackageListBuilder(kListA)
          .Add(StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Main").Add(5, u"Boot\tF8").Build())
          .Add(StringPackageBuilder("de-DE", 1).Add(1, u"Deutsch").Add(2, u"Haupt").Build())
          .Build();
  EXPECT_EQ(ArrayBytes(Read(Out())), Expected);
  std::string Ids = Read(Header);
  EXPECT_EQ(Ids.rfind("// Generated by kova-strpack from en-US.txt de-DE.txt; do not edit.\n", 0), 0u) << Ids;
  EXPECT_NE(Ids.find("constexpr EFI_STRING_ID STR_LANGUAGE_NAME = 1;\n"
                     "constexpr EFI_STRING_ID STR_MAIN = 2;\n"
                     "constexpr EFI_STRING_ID STR_BOOT_KEY = 5;\n"),
            std::string::npos)
      << Ids;
}

TEST_F(StringPackageCompilerTest, ANameErrorFailsTheBuild) {
  std::string English = Write("en-US.txt", "language en-US\nname 1\n1 STR_LANGUAGE_NAME English\n2 STR_MAIN Main\n");
  std::string German = Write("de-DE.txt", "language de-DE\nname 1\n1 Deutsch\n2 STR_HAUPT Haupt\n");
  std::string Header = m_dir + "/StringIds.h";
  std::string Command = "--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol S --out " + Out() + " --header " + Header;
  EXPECT_EQ(Run(Command + " " + English + " " + German), 1);
  EXPECT_NE(Errors().find(German + ":4: string id 2 is named STR_MAIN already (at " + English + ":4)"),
            std::string::npos)
      << Errors();

  // An id without a name is an error only when a header is written.
  std::string Unnamed = Write("fr-FR.txt", "language fr-FR\nname 1\n1 Français\n");
  EXPECT_EQ(Run(Command + " " + Unnamed), 1);
  EXPECT_NE(Errors().find(Unnamed + ":3: string id 1 has no name"), std::string::npos) << Errors();
  EXPECT_EQ(Run("--guid 1a2b3c4d-0001-4000-8000-0000000000a1 --symbol S --out " + Out() + " " + Unnamed), 0)
      << Errors();
}

// The source text with the name taken off every line that has one, and
// the number of names taken.
std::pair<std::string, size_t> WithoutNames(const std::string &Text) {
  std::istringstream Lines(Text);
  std::string Out;
  size_t Taken = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    size_t Digits = Line.find_first_not_of("0123456789");
    if (Digits != 0 && Digits != std::string::npos && Line.compare(Digits + 1, 4, "STR_") == 0) {
      size_t End = Line.find_first_of(" \t", Digits + 1);
      Line.erase(Digits + 1, End == std::string::npos ? std::string::npos : End + 1 - (Digits + 1));
      Taken++;
    }
    Out += Line + "\n";
  }
  return {Out, Taken};
}

// The names change nothing in the package the driver carries: it is the
// package of the same files without them.
TEST_F(StringPackageCompilerTest, TheDriverPackageIsThatOfItsFilesWithoutNames) {
  std::string Built = Read(std::string(KOVA_BUILD_DIR) + "/resources/DriverStrings.cpp");
  std::string Ids = Read(std::string(KOVA_BUILD_DIR) + "/generated/resources/DriverStringIds.h");
  const std::string From = "// Generated by kova-strpack from ";
  ASSERT_EQ(Built.rfind(From, 0), 0u);
  std::istringstream Inputs(Built.substr(From.size(), Built.find(';') - From.size()));
  std::string Arguments;
  size_t Taken = 0;
  for (std::string Name; Inputs >> Name;) {
    std::pair<std::string, size_t> Stripped =
        WithoutNames(Read(std::string(KOVA_SOURCE_DIR) + "/resources/strings/" + Name));
    Arguments += " " + Write(Name, Stripped.first);
    Taken += Stripped.second;
  }
  size_t Constants = 0;
  for (size_t At = Ids.find("constexpr EFI_STRING_ID STR_"); At != std::string::npos;
       At = Ids.find("constexpr EFI_STRING_ID STR_", At + 1)) {
    Constants++;
  }
  EXPECT_NE(Ids.find("constexpr EFI_STRING_ID STR_SAVE_AND_EXIT = 40;\n"), std::string::npos) << Ids;
  ASSERT_GT(Constants, 0u);
  EXPECT_GE(Taken, Constants);

  ASSERT_EQ(Run("--guid 00000000-0000-0000-0000-000000000000 --symbol KovaHiiPackageList --out " + Out() + Arguments),
            0)
      << Errors();
  std::vector<UINT8> Driver = ArrayBytes(Built);
  std::vector<UINT8> Unnamed = ArrayBytes(Read(Out()));
  ASSERT_GT(Driver.size(), sizeof(EFI_GUID));
  // All but the list's GUID.
  EXPECT_EQ(std::vector<UINT8>(Unnamed.begin() + sizeof(EFI_GUID), Unnamed.end()),
            std::vector<UINT8>(Driver.begin() + sizeof(EFI_GUID), Driver.end()));
}

}  // namespace
}  // namespace sim::testing
