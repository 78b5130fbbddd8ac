// The platform's Unicode Collation protocols: pattern matching measured
// against fnmatch(3), comparison and the FAT name conversions.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include "platform/Protocol/UnicodeCollation.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/drivers/UnicodeCollation.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Installs the collation driver on a simulated machine and calls it as firmware would, through a
// protocol pointer found with LocateProtocol. SetUp leaves that pointer in Uc2 for the fixture's
// tests; they pass it as the first argument of each call. Pattern matching is held against the C
// library's fnmatch, the rest against fixed strings. The last test builds its own machine, because
// it needs another configuration before Install.
class UnicodeCollationTest : public MachineTest {
 protected:
  // The protocol can be located only after Install. A fatal failure in SetUp makes gtest skip the
  // test body, so the tests can use Uc2 without a check.
  void SetUp() override {
    M.RunPowerOnHooks();
    ASSERT_EQ(Collation.Install(), EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Uc2)),
              EFI_SUCCESS);
  }

  // M belongs to the base class and so exists before this member is built from it.
  UnicodeCollation Collation{M};
  EFI_UNICODE_COLLATION_PROTOCOL *Uc2 = nullptr;
};

// Every pattern meets every name, 14 by 16 or 224 pairs, so misses are tested as well as hits:
// "Boot001" is one digit short for the four sets after "boot", and "Boot00011" is one too long.
TEST_F(UnicodeCollationTest, MetaiMatchAgreesWithCaseFoldingFnmatch) {
  const char *Names[] = {"Boot0001", "boot00a1", "BOOTFFFF", "Boot001",  "Boot00011", "Driver0A0B", "Key0001",
                         "KeyG001",  "",         "a",        "abc.efi",  "ABC.EFI",   "x*y",        "Timeout"};
  const char *Patterns[] = {"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]",
                            "Driver[0-9a-f][0-9a-f][0-9a-f][0-9a-f]",
                            "Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]",
                            "*",
                            "",
                            "?",
                            "*.EFI",
                            "a*c*",
                            "*0*1",
                            "boot????",
                            "[abc]*",
                            "[A-C][a-c]?.efi",
                            "x[*]y",
                            "T*o*t",
                            "**boot**",
                            "[kd]*[0-9]"};
  for (const char *Pattern : Patterns) {
    for (const char *Name : Names) {
      // fnmatch returns 0 for a match. NOESCAPE makes a backslash an ordinary character, and
      // CASEFOLD ignores case as MetaiMatch does.
      bool Expected = fnmatch(Pattern, Name, FNM_CASEFOLD | FNM_NOESCAPE) == 0;
      std::u16string N = FromUtf8(Name);
      std::u16string P = FromUtf8(Pattern);
      EXPECT_EQ(Uc2->MetaiMatch(Uc2, N.c_str(), P.c_str()) == TRUE, Expected)
          << "name \"" << Name << "\", pattern \"" << Pattern << "\"";
    }
  }
}

TEST_F(UnicodeCollationTest, ASetWithoutItsClosingBracketMatchesNothing) {
  // With the bracket closed both names would match, so it is the missing bracket alone that makes
  // them fail.
  EXPECT_FALSE(Uc2->MetaiMatch(Uc2, u"a", u"[a"));
  EXPECT_FALSE(Uc2->MetaiMatch(Uc2, u"boot1", u"boot[0-9"));
}

TEST_F(UnicodeCollationTest, ComparisonAndCaseConversionIgnoreCase) {
  EXPECT_EQ(Uc2->StriColl(Uc2, u"BootOrder", u"BOOTORDER"), 0);
  EXPECT_LT(Uc2->StriColl(Uc2, u"Boot0001", u"boot0002"), 0);
  // Where one string is the start of the other, the longer one sorts later.
  EXPECT_GT(Uc2->StriColl(Uc2, u"Bootx", u"BOOT"), 0);
  // An array, not a pointer to the literal, because both conversions write into the text in place.
  // The accented letters show that case mapping goes beyond ASCII.
  CHAR16 Text[] = u"Sample OS \u00e9t\u00c9";
  Uc2->StrUpr(Uc2, Text);
  EXPECT_EQ(std::u16string(Text), u"SAMPLE OS \u00c9T\u00c9");
  Uc2->StrLwr(Uc2, Text);
  EXPECT_EQ(std::u16string(Text), u"sample os \u00e9t\u00e9");
}

TEST_F(UnicodeCollationTest, FatNamesConvertBothWays) {
  CHAR16 Name[12] = {};
  // The trailing blank is part of the eight characters and is kept.
  Uc2->FatToStr(Uc2, 8, "BOOTX64 ", Name);
  EXPECT_EQ(std::u16string(Name), u"BOOTX64 ");
  // Name still holds the longer text of the call before; without a new terminator it would read
  // "EFITX64 ".
  Uc2->FatToStr(Uc2, 8, "EFI\0XXXX", Name);
  EXPECT_EQ(std::u16string(Name), u"EFI") << "the name ends at its terminator";

  char Fat[12] = {};
  // FALSE means that no character had to be replaced. The period is dropped without counting as
  // one, so 11 characters become 10, and the zeroed array supplies the terminator.
  EXPECT_FALSE(Uc2->StrToFat(Uc2, u"bootx64.efi", 11, Fat));
  EXPECT_STREQ(Fat, "BOOTX64EFI");
  char Short[4] = {};
  EXPECT_TRUE(Uc2->StrToFat(Uc2, u"a+b", 3, Short)) << "'+' has no FAT form";
  EXPECT_STREQ(Short, "A_B");
}

TEST_F(UnicodeCollationTest, BothProtocolsStateTheirLanguages) {
  EFI_UNICODE_COLLATION_PROTOCOL *Uc = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Uc)),
            EFI_SUCCESS);
  // The two protocols share one structure but write language codes differently: the newer has the
  // two-letter form, the older the three-letter one.
  EXPECT_STREQ(Uc2->SupportedLanguages, "en");
  EXPECT_STREQ(Uc->SupportedLanguages, "eng");
}

TEST(UnicodeCollationOlderTest, TheOlderProtocolCanBeLeftOut) {
  Machine M;
  M.RunPowerOnHooks();
  UnicodeCollation Collation(M, UnicodeCollationConfig{false});
  ASSERT_EQ(Collation.Install(), EFI_SUCCESS);
  VOID *Uc = nullptr;
  // Leaving out the older protocol must not take the newer one with it, so both are looked up.
  EXPECT_EQ(M.BootServices()->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, &Uc), EFI_NOT_FOUND);
  EXPECT_EQ(M.BootServices()->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Uc), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::testing
