// HII String over the database's string packages.
#include <cstring>
#include <optional>

#include "sim/services/PoolMemory.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

using hiibuild::PackageListBuilder;
using hiibuild::StringBlocks;
using hiibuild::StringPackage;
using hiibuild::StringPackageBuilder;

std::vector<UINT8> FrenchStrings() {
  // Ids 3 and 4 get no text here. That gives the tests an id that lies inside the package and
  // still has no string, and a highest id above the English one.
  return StringPackageBuilder("fr-FR", 1).Add(1, u"Français").Add(2, u"Principal").Add(5, u"Quitter").Build();
}

// Works on two layers: Str is the protocol that firmware calls, Strings the simulation's object
// behind it, used for packages, counters and injected failures.
class HiiStringTest : public HiiTest {
 protected:
  // A list of English (ids 1-3) and French (ids 1, 2 and 5).
  EFI_HII_HANDLE TwoLanguages() {
    // English comes first, and the language lists and exports compared below depend on that order.
    return Add(PackageListBuilder(kListA).Add(EnglishStrings()).Add(FrenchStrings()).Build());
  }
};

TEST_F(HiiStringTest, EveryBlockTypeIsDecoded) {
  StringBlocks Blocks;
  // The numbers in the chain are the ids each block takes. Font and extension blocks take none,
  // and skips use up ids without giving them a text. "fifteen" sits at the end as a check: a
  // decoder that miscounts any block before it would find it under another id.
  Blocks.Font(1, 19, 0, u"sim")
      .Ucs2(u"one")                       // 1
      .Ucs2Font(1, u"two")                // 2
      .Ucs2Run({u"three", u"four"})       // 3, 4
      .Ucs2RunFont(1, {u"five"})          // 5
      .Scsu("six")                        // 6
      .ScsuFont(1, "seven")               // 7
      .ScsuRun({"eight", "nine"})         // 8, 9
      .ScsuRunFont(1, {"ten"})            // 10
      .Duplicate(2)                       // 11
      .Skip2(2)                           // 12, 13
      .Skip1(1)                           // 14
      .Ext1(0x7A, {1, 2, 3})
      .Ext2(0x7B, {4, 5})
      .Ext4(0x7C, {6})
      .Raw({EFI_HII_SIBT_FONT, 0, 6, 0, 0xAA, 0xBB})  // a font block on its own
      .Ucs2(u"fifteen")                   // 15
      .End();
  EFI_HII_HANDLE Handle = Add(PackageListBuilder(kListA).Add(StringPackage({"en-US"}, Blocks)).Build());
  ASSERT_NE(Handle, nullptr);
  // The index is the string id. Id 11 duplicates id 2 and reads "two"; 0, the skipped 12 to 14 and
  // 16, one past the last, have no text.
  const std::optional<std::u16string> Expected[] = {
      std::nullopt, u"one",  u"two", u"three", u"four", u"five", u"six", u"seven", u"eight",
      u"nine",      u"ten",  u"two", std::nullopt, std::nullopt, std::nullopt, u"fifteen", std::nullopt};
  for (EFI_STRING_ID Id = 0; Id < sizeof(Expected) / sizeof(Expected[0]); Id++) {
    SCOPED_TRACE(Id);
    std::u16string Text;
    EFI_STATUS Status = Get(Handle, "en-US", Id, &Text);
    if (Expected[Id]) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Text, *Expected[Id]);
    } else {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
    }
  }

  // A string's font comes with it when asked for.
  CHAR16 Buffer[8];
  UINTN Size = sizeof(Buffer);
  EFI_FONT_INFO *Info = nullptr;
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 2, Buffer, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontSize, 19);
  EXPECT_EQ(std::u16string(Info->FontName), u"sim");
  Bs->FreePool(Info);
  // Size needs no reset: it holds the 8 bytes that "two" took with its terminator, and "one" takes
  // the same. Info still has the freed address, so the call itself must set it to null.
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 1, Buffer, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info, nullptr) << "no font of its own";
}

TEST_F(HiiStringTest, GetStringAnswersEveryMistakeWithItsStatus) {
  EFI_HII_HANDLE Handle = TwoLanguages();
  CHAR16 Buffer[16];
  // "Main" takes (4 + 1) * 2 = 10 bytes with its terminator, and both a success and
  // EFI_BUFFER_TOO_SMALL report that. Other errors leave the size as it was, 32 for the full
  // buffer. A null buffer is a size query with size 0 but a mistake with any size that claims
  // room, such as 8.
  struct Case {
    const char *What;
    const char *Language;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;
    bool WithBuffer;
    UINTN Size;
    bool NullSize;
    EFI_STATUS Expected;
    UINTN SizeAfter;
  } Cases[] = {
      {"found", "en-US", Handle, 2, true, sizeof(Buffer), false, EFI_SUCCESS, 10},
      {"too small", "en-US", Handle, 2, true, 9, false, EFI_BUFFER_TOO_SMALL, 10},
      {"no buffer asks the size", "en-US", Handle, 2, false, 0, false, EFI_BUFFER_TOO_SMALL, 10},
      {"a language the list lacks", "de-DE", Handle, 2, true, sizeof(Buffer), false, EFI_INVALID_LANGUAGE, 32},
      {"only the exact language", "en", Handle, 2, true, sizeof(Buffer), false, EFI_INVALID_LANGUAGE, 32},
      {"an id without text", "fr-FR", Handle, 3, true, sizeof(Buffer), false, EFI_NOT_FOUND, 32},
      {"an id past the end", "en-US", Handle, 9, true, sizeof(Buffer), false, EFI_NOT_FOUND, 32},
      {"id 0", "en-US", Handle, 0, true, sizeof(Buffer), false, EFI_NOT_FOUND, 32},
      {"an unknown list", "en-US", reinterpret_cast<EFI_HII_HANDLE>(0x99), 2, true, sizeof(Buffer), false,
       EFI_NOT_FOUND, 32},
      {"no list", "en-US", nullptr, 2, true, sizeof(Buffer), false, EFI_INVALID_PARAMETER, 32},
      {"no language", nullptr, Handle, 2, true, sizeof(Buffer), false, EFI_INVALID_PARAMETER, 32},
      {"no size", "en-US", Handle, 2, true, 0, true, EFI_INVALID_PARAMETER, 0},
      {"a size without a buffer", "en-US", Handle, 2, false, 8, false, EFI_INVALID_PARAMETER, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    UINTN Size = C.Size;
    EFI_STATUS Status = Str->GetString(Str, C.Language, C.List, C.Id, C.WithBuffer ? Buffer : nullptr,
                                       C.NullSize ? nullptr : &Size, nullptr);
    EXPECT_EQ(Status, C.Expected);
    // Without a size pointer, nothing was passed that the call could have changed.
    if (!C.NullSize) {
      EXPECT_EQ(Size, C.SizeAfter);
    }
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(Buffer), u"Main");
    }
  }
}

TEST_F(HiiStringTest, ANewStringTakesTheSameNewIdInEveryLanguage) {
  EFI_HII_HANDLE Handle = TwoLanguages();
  EFI_STRING_ID Id = 0;
  // French goes up to id 5 and English to 3, so the new id is 6 for both. Taking the next English
  // id would give 4 and let the two packages drift apart.
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"Boot", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 6) << "after the highest id of any language";
  std::u16string Reserved;
  EXPECT_EQ(Get(Handle, "fr-FR", 6, &Reserved), EFI_SUCCESS) << "the id is reserved in every language";
  EXPECT_EQ(Reserved, u"Boot") << "with the same text until it gets its own";
  // Replaces the copied "Boot" in French alone; the id was reserved by NewString, so SetString
  // finds it.
  EXPECT_EQ(Str->SetString(Str, Handle, 6, "fr-FR", u"Démarrer", nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "fr-FR", nullptr, u"Démarrage", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 7);
  EXPECT_EQ(Get(Handle, "en-US", 7, &Reserved), EFI_SUCCESS);
  EXPECT_EQ(Reserved, u"Démarrage");

  // A new language gets a package of its own; its name takes an id first.
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "de-DE", u"Deutsch", u"Beenden", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 9);
  std::u16string Text;
  EXPECT_EQ(Get(Handle, "de-DE", 8, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Deutsch");
  EXPECT_EQ(Strings.Package(Handle, "de-DE")->LanguageName, 8);
  char Languages[32];
  UINTN Size = sizeof(Languages);
  ASSERT_EQ(Str->GetLanguages(Str, Handle, Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "en-US;fr-FR;de-DE");

  // The export carries the new strings and keeps the ids in step.
  EFI_HII_HANDLE Copy = Add(PackageListBuilder(kListB).Build());
  std::vector<UINT8> Exported = Export(Handle);
  // The list GUID is the first field of the export. Without a new one, the list would collide with
  // its original, which is still in the database.
  std::memcpy(Exported.data(), &kListB, sizeof(kListB));
  // The empty list holds kListB, so it has to go before the export can be added under that GUID.
  ASSERT_EQ(Db->RemovePackageList(Db, Copy), EFI_SUCCESS);
  Copy = Add(Exported);
  EXPECT_EQ(Get(Copy, "fr-FR", 7, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Démarrage");
  ASSERT_EQ(Str->NewString(Str, Copy, &Id, "en-US", nullptr, u"Next", nullptr), EFI_SUCCESS);
  // The original had handed out ids up to 9. The next one being 10 shows that no id was lost or
  // renumbered on the way through the export.
  EXPECT_EQ(Id, 10);
}

TEST_F(HiiStringTest, SetStringChangesATextAndTheNextExport) {
  EFI_HII_HANDLE Handle = TwoLanguages();
  ASSERT_EQ(Str->SetString(Str, Handle, 3, "en-US", u"Quit", nullptr), EFI_SUCCESS);
  std::u16string Text;
  EXPECT_EQ(Get(Handle, "en-US", 3, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Quit");

  // Built from scratch with "Quit" in place of "Exit". The byte comparison covers the French
  // package too, which the change must not touch.
  std::vector<UINT8> Expected = PackageListBuilder(kListA)
                                    .Add(StringPackageBuilder("en-US", 1)
                                             .Add(1, u"English")
                                             .Add(2, u"Main")
                                             .Add(3, u"Quit")
                                             .Build())
                                    .Add(FrenchStrings())
                                    .Build();
  EXPECT_EQ(Export(Handle), Expected) << "the changed package is encoded as the builder would";

  struct Case {
    const char *What;
    EFI_STRING_ID Id;
    const char *Language;
    EFI_STATUS Expected;
  } Cases[] = {
      {"an id the language lacks", 3, "fr-FR", EFI_NOT_FOUND},
      {"an id past the end", 40, "en-US", EFI_NOT_FOUND},
      {"an unknown language", 2, "ja-JP", EFI_INVALID_LANGUAGE},
      {"no language", 2, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The text is valid in each case, so the status comes from the id or the language. Id 3 exists
    // in English, but SetString must not create it in French.
    EXPECT_EQ(Str->SetString(Str, Handle, C.Id, C.Language, u"x", nullptr), C.Expected);
  }
  EXPECT_EQ(Str->SetString(Str, reinterpret_cast<EFI_HII_HANDLE>(0x55), 2, "en-US", u"x", nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, ARefusedIdFailsInItsLanguageOnly) {
  EFI_HII_HANDLE Handle = TwoLanguages();
  // The refusal is tied to the pair of language and id: the same id in English and another id in
  // French still work. It lasts until ClearRefusals(), unlike the injected NewString failure
  // below, which one call uses up.
  Strings.RefuseSetString("fr-FR", 2);
  EXPECT_EQ(Str->SetString(Str, Handle, 2, "fr-FR", u"Menu", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, Handle, 2, "en-US", u"Menu", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, "fr-FR", u"Français", nullptr), EFI_SUCCESS);
  Strings.ClearRefusals();
  EXPECT_EQ(Str->SetString(Str, Handle, 2, "fr-FR", u"Menu", nullptr), EFI_SUCCESS);
  // One refused call and three successful ones: the counter goes up before the refusal is decided.
  EXPECT_EQ(Strings.Counters().SetString, 4u);

  Strings.FailNewString(EFI_OUT_OF_RESOURCES);
  EFI_STRING_ID Id = 0;
  EXPECT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"x", nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, u"x", nullptr), EFI_SUCCESS);
}

TEST_F(HiiStringTest, GetLanguagesReportsTheSizeItNeeds) {
  EFI_HII_HANDLE Handle = TwoLanguages();
  UINTN Size = 0;
  EXPECT_EQ(Str->GetLanguages(Str, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  // sizeof of the literal includes the terminator: 11 characters and a NUL make 12 bytes.
  EXPECT_EQ(Size, sizeof("en-US;fr-FR"));
  char Small[4];
  // The previous call wrote 12 into Size, so the real size of the small buffer has to be set
  // again.
  Size = sizeof(Small);
  EXPECT_EQ(Str->GetLanguages(Str, Handle, Small, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Str->GetLanguages(Str, nullptr, Small, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetLanguages(Str, reinterpret_cast<EFI_HII_HANDLE>(0x55), Small, &Size), EFI_NOT_FOUND);

  char Secondary[16];
  Size = sizeof(Secondary);
  // "en-US" is a language of the list that has no secondary languages, which is EFI_NOT_FOUND.
  // "it-IT" is not in the list at all and gets EFI_INVALID_LANGUAGE.
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, Handle, "en-US", Secondary, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, Handle, "it-IT", Secondary, &Size), EFI_INVALID_LANGUAGE);
}

TEST_F(HiiStringTest, MalformedStringPackagesAreRejectedWithoutReadingPastThem) {
  using Header = hiibuild::StringPackageHeader;
  auto Package = [](StringBlocks Blocks, Header H = Header()) { return StringPackage(H, Blocks); };
  // Starts from a default header and applies one change, so a case differs from a good package in
  // that field alone.
  auto With = [](auto Change) {
    Header H;
    Change(H);
    return H;
  };
  // Each case breaks one rule. The run announces 3 strings and holds one; EXT1 gives its length as
  // 2 with a header of 3 bytes; SKIP2 by 0xFFFF moves the next id from 1 to 0x10000, beyond 16
  // bits. HdrSize 48 ends two characters into the language, which begins at 46, so its terminator
  // lies outside the header.
  struct Case {
    const char *What;
    std::vector<UINT8> Bytes;
  } Cases[] = {
      {"no END block", Package(StringBlocks().Ucs2(u"a"))},
      {"a text without its terminator", Package(StringBlocks().Raw({EFI_HII_SIBT_STRING_UCS2, 'a', 0}))},
      {"an 8-bit text without its terminator", Package(StringBlocks().Raw({EFI_HII_SIBT_STRING_SCSU, 'a'}))},
      {"a run longer than the package", Package(StringBlocks().Raw({EFI_HII_SIBT_STRINGS_UCS2, 3, 0, 'a', 0, 0, 0}))},
      {"a cut SKIP2", Package(StringBlocks().Raw({EFI_HII_SIBT_SKIP2, 1}))},
      {"a duplicate of a later id", Package(StringBlocks().Ucs2(u"a").Duplicate(3).End())},
      {"a duplicate of id 0", Package(StringBlocks().Duplicate(0).End())},
      {"an EXT1 shorter than its header", Package(StringBlocks().Raw({EFI_HII_SIBT_EXT1, 0, 2}).End())},
      {"an EXT2 past the end", Package(StringBlocks().Raw({EFI_HII_SIBT_EXT2, 0, 0xFF, 0}).End())},
      {"an EXT4 past the end", Package(StringBlocks().Raw({EFI_HII_SIBT_EXT4, 0, 0, 0, 0, 0x80}).End())},
      {"a font block without its font", Package(StringBlocks().Ext2(EFI_HII_SIBT_FONT, {1}).End())},
      {"an unknown block type", Package(StringBlocks().Raw({0x50}).End())},
      {"more ids than there are", Package(StringBlocks().Skip2(0xFFFF).Ucs2(u"a").End())},
      {"a header larger than the package",
       Package(StringBlocks().End(), With([](Header &H) { H.HdrSize = 0x1000; }))},
      {"blocks past the end", Package(StringBlocks().End(), With([](Header &H) { H.StringInfoOffset = 0x1000; }))},
      {"blocks inside the header", Package(StringBlocks().End(), With([](Header &H) { H.StringInfoOffset = 20; }))},
      {"a language without its terminator", Package(StringBlocks().End(), With([](Header &H) { H.HdrSize = 48; }))},
      {"no language", Package(StringBlocks().End(), With([](Header &H) { H.Language = ""; }))},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The package is wrapped in a well-formed list, so the refusal must come from decoding the
    // strings at the time the list is added, not at the first GetString.
    std::vector<UINT8> List = PackageListBuilder(kListA).Add(C.Bytes).Build();
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Handle), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Database.Handles().empty());
}

TEST_F(HiiStringTest, BuffersHandedOutAreTheCallers) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder(kListA).Add(StringPackage({"en-US"}, StringBlocks()
      .Font(3, 16, 1, u"bold").Ucs2Font(3, u"x").End())).Build());
  // Taken after the list is added, so just the blocks that GetString allocates make a difference.
  size_t Before = M.Memory().LiveCount();
  CHAR16 Buffer[4];
  UINTN Size = sizeof(Buffer);
  EFI_FONT_INFO *Info = nullptr;
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 1, Buffer, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontStyle, 1u);
  // One block holds the font's size, style and name together, so the caller has a single pointer
  // to free. The text itself goes into the caller's buffer and allocates nothing.
  EXPECT_EQ(M.Memory().LiveCount(), Before + 1);
  EXPECT_TRUE(M.Memory().LiveBlocks().at(Info).ByImage) << "allocated in the caller's name";
  Bs->FreePool(Info);
}

}  // namespace
}  // namespace sim::testing
