// The HII string helpers over the simulated HII database, strings and
// font: language fallback, strings stored in every language, text widths
// and bitmaps, raw sections and controller names.
#include "engine/forms/HiiStrings.h"

#include "platform/Library/FirmwareFileLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ComponentName.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "tests/engine/EngineTestSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace engine::testing {
namespace {

// Every list that AddList builds carries this GUID; the tests address a list by its handle, never
// by the GUID.
constexpr EFI_GUID kListGuid = {0x3C6A1F55, 0x8D02, 0x4B7E, {0x91, 0x3A, 0x0E, 0x5D, 0x22, 0x78, 0xC4, 0x6B}};

class HiiStringsTest : public EngineTest {
 protected:
  // The protocols have to be installed before LocateHiiProtocols runs, since that call is what
  // lets the engine helpers find them. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
  }
  // Packs the given string packages, one per language, into one list and registers it with the
  // database through the protocol the engine itself uses. The check is an EXPECT because gtest's
  // ASSERT macros can't be used in a function that returns a value.
  EFI_HII_HANDLE AddList(const std::vector<std::vector<UINT8>> &Packages) {
    hiibuild::PackageListBuilder Builder(kListGuid);
    for (const std::vector<UINT8> &Package : Packages) {
      Builder.Add(Package);
    }
    std::vector<UINT8> List = Builder.Build();
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
  // PlatformLang holds ASCII text with a terminating zero, which the string's own iterators leave
  // out, so it is appended: "fr-FR" is stored as six bytes.
  void SetPlatformLanguage(const std::string &Code) {
    Bytes Value(Code.begin(), Code.end());
    Value.push_back(0);
    Store(u"PlatformLang", gEfiGlobalVariableGuid, Value);
  }
  // Copies the text and frees the pool buffer, so a caller can compare a helper's result in one
  // expression without leaking it. A null result turns into "(null)", which makes a missing string
  // fail as an ordinary mismatch. Use it only on text the caller owns.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Out = Text != nullptr ? std::u16string(Text) : u"(null)";
    FreePool(Text);
    return Out;
  }

  // Declaration order matters: members are initialized from top to bottom, the string service
  // takes the database and the font takes the string service. M owns the objects; the fixture only
  // keeps references.
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
};

TEST_F(HiiStringsTest, AStringOnlyInEnglishComesBackUnderAFrenchPlatformLanguage) {
  SetPlatformLanguage("fr-FR");
  EFI_HII_HANDLE Handle = AddList({
      hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Main").Add(5, u"Only English").Build(),
      hiibuild::StringPackageBuilder("fr-FR", 1).Add(1, u"Francais").Add(2, u"Principal").Build(),
  });

  // A null language means the platform language. Id 2 exists in both packages, so French wins; id
  // 5 exists only in English, so the lookup falls back to it. An explicit "en-US" overrides the
  // platform language, and id 9, which no package has, gives null.
  EXPECT_EQ(Take(GetHiiString(Handle, 2, nullptr)), u"Principal");
  EXPECT_EQ(Take(GetHiiString(Handle, 5, nullptr)), u"Only English");
  EXPECT_EQ(Take(GetHiiString(Handle, 2, u"en-US")), u"Main");
  EXPECT_EQ(Take(GetHiiString(Handle, 2, u"fr")), u"Principal") << "RFC 4646: a bare language matches its region";
  EXPECT_EQ(GetHiiString(Handle, 9, nullptr), nullptr);
}

TEST_F(HiiStringsTest, TheDriversOwnPackageIsNamedByTheAllOnesHandle) {
  SetPlatformLanguage("en-US");
  // Id 3 exists only in the list stored in gDriverHiiHandle, so getting "Setup" back shows that
  // the value of OwnPackageHandle() leads to that list.
  gDriverHiiHandle = AddList({hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(3, u"Setup").Build()});
  EXPECT_EQ(Take(GetHiiString(OwnPackageHandle(), 3, nullptr)), u"Setup");
}

TEST_F(HiiStringsTest, WithoutPlatformLangTheEngineLanguageIsUnknown) {
  EFI_HII_HANDLE Handle = AddList({hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build()});
  // No test step has stored PlatformLang, so a null language resolves to nothing and the result is
  // null even though id 1 exists in English.
  EXPECT_EQ(GetHiiString(Handle, 1, nullptr), nullptr);
  EXPECT_STREQ(GetPlatformLanguage(FALSE), "en-US") << "the buffer helpers fall back to en-US";
}

TEST_F(HiiStringsTest, TheBufferHelpersTryEveryLanguageOfThePackage) {
  SetPlatformLanguage("en-US");
  EFI_HII_HANDLE Handle = AddList({
      hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build(),
      hiibuild::StringPackageBuilder("de-DE", 1).Add(1, u"Deutsch").Add(7, u"Nur Deutsch").Build(),
  });

  // A null buffer with size 0 makes the helper allocate one. Id 7 exists only in German while the
  // platform language is en-US, so the text is found only by going on to the package's other
  // languages.
  CHAR16 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetHiiStringBuffer(Handle, 7, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"Nur Deutsch");
  // A buffer too small for the next string is replaced.
  ASSERT_EQ(GetHiiStringBuffer(Handle, 1, &Size, &Buffer), EFI_SUCCESS);
  // Buffer and Size were passed in again from the first call, so there is one buffer to free at
  // the end, whichever call allocated it.
  EXPECT_EQ(std::u16string(Buffer), u"English");
  FreePool(Buffer);

  // The platform language is read again on every call.
  SetPlatformLanguage("de-DE");
  // Size still holds the value left by the earlier calls; the null pointer alone has to be enough
  // for a new allocation.
  Buffer = nullptr;
  ASSERT_EQ(GetHiiStringBuffer(Handle, 1, &Size, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"Deutsch");
  FreePool(Buffer);
}

// Storing one id in several languages needs an HII String whose SetString
// takes an id that NewString reserved in another language (as UEFI says
// NewString reserves it for all languages); the simulated one refuses it
// so far, so these two wait for it.
TEST_F(HiiStringsTest, ATextStoredInAllLanguagesGetsOneIdEverywhere) {
  UseLanguages({"en-US", "fr-FR"});
  EFI_HII_HANDLE Handle = AddList({
      hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build(),
      hiibuild::StringPackageBuilder("fr-FR", 1).Add(1, u"Francais").Build(),
  });

  // One id must serve both languages, because a form refers to a string by id alone and the
  // language is chosen at lookup.
  EFI_STRING_ID Id = AddStringAllLanguages(Handle, u"Boot Drive");
  ASSERT_NE(Id, INVALID_STRING_ID);
  EXPECT_EQ(Strings.Text(Handle, "en-US", Id), u"Boot Drive");
  EXPECT_EQ(Strings.Text(Handle, "fr-FR", Id), u"Boot Drive");

  // Id 0 asks for a new id, which must differ from the one already in use. Passing an existing id,
  // as in the later call, replaces the text in place and returns that same id.
  EFI_STRING_ID Other = SetStringAllLanguages(Handle, 0, u"Second");
  ASSERT_NE(Other, 0);
  EXPECT_NE(Other, Id);
  EXPECT_EQ(Strings.Text(Handle, "en-US", Other), u"Second");
  EXPECT_EQ(Strings.Text(Handle, "fr-FR", Other), u"Second");
  EXPECT_EQ(SetStringAllLanguages(Handle, Other, u"Changed"), Other);
  EXPECT_EQ(Strings.Text(Handle, "fr-FR", Other), u"Changed");
}

TEST_F(HiiStringsTest, ALanguageThatRefusesTheIdMovesTheTextToANewIdInEveryLanguage) {
  UseLanguages({"en-US", "fr-FR"});
  EFI_HII_HANDLE Handle = AddList({
      hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Main").Build(),
      hiibuild::StringPackageBuilder("fr-FR", 1).Add(1, u"Francais").Add(2, u"Principal").Build(),
  });
  // Ids 1 and 2 are taken in both packages, so the next new id is 3. Refusing 3 in French would
  // leave the text in English only, so the helper has to give up that id and store the text under
  // another one in both languages.
  Strings.RefuseSetString("fr-FR", 3);

  EFI_STRING_ID Id = AddStringAllLanguages(Handle, u"Moved");
  ASSERT_NE(Id, INVALID_STRING_ID);
  EXPECT_NE(Id, 3);
  EXPECT_EQ(Strings.Text(Handle, "en-US", Id), u"Moved");
  EXPECT_EQ(Strings.Text(Handle, "fr-FR", Id), u"Moved");
}

TEST_F(HiiStringsTest, SetHiiStringUsesThePackagesBestLanguageAndReportsFailure) {
  EFI_HII_HANDLE Handle = AddList({hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build()});
  // Success returns the id that was passed in. "en" is matched to the package's en-US, and the
  // checks that follow cover the failures: a language the package lacks, a null text and an id
  // that was never defined.
  EXPECT_EQ(SetHiiString(Handle, 1, u"en", u"Language"), 1);
  EXPECT_EQ(Strings.Text(Handle, "en-US", 1), u"Language");
  EXPECT_EQ(SetHiiString(Handle, 1, u"ja-JP", u"x"), INVALID_STRING_ID);
  EXPECT_EQ(SetHiiString(Handle, 1, u"en-US", nullptr), INVALID_STRING_ID);
  EXPECT_EQ(SetHiiString(Handle, 40, u"en-US", u"x"), INVALID_STRING_ID);
}

TEST_F(HiiStringsTest, TextWidthsAreMeasuredOnceAndCountedInColumns) {
  SetPlatformLanguage("en-US");
  EFI_HII_HANDLE Handle = AddList({hiibuild::StringPackageBuilder("en-US", 1)
                                       .Add(1, u"English")
                                       .Add(2, u"ABCDEFGHIJ")
                                       .Add(3, u"ab\r\nlonger line\r\nc")
                                       .Build()});

  // Ten letters at 19 each make 190. The reversed string uses the same ten letters, so measuring
  // it must not raise the font's GetGlyph counter.
  EXPECT_EQ(GetStringWidth(u"ABCDEFGHIJ"), 190u);
  uint64_t Requests = Font.Counters().GetGlyph;
  EXPECT_EQ(GetStringWidth(u"JIHGFEDCBA"), 190u);
  EXPECT_EQ(Font.Counters().GetGlyph, Requests) << "every width came from the cache";
  EXPECT_EQ(GetStringWidth(nullptr), 0u);

  // Columns are the width divided by that of one character: 190 / 19 = 10. An invalid or unknown
  // id counts as 0 columns.
  EXPECT_EQ(GetStringColumns(Handle, 2), 10u);
  EXPECT_EQ(GetStringColumns(Handle, INVALID_STRING_ID), 0u);
  EXPECT_EQ(GetStringColumns(Handle, 77), 0u);
  // The widest line counts, not the sum: the lines are 2, 11 and 1 characters long, so "longer
  // line" gives 11. The line breaks add nothing.
  EXPECT_EQ(GetMultiLineStringColumns(Handle, 3), 11u);

  // Frees the cached widths while the engine is still in use, so the next measurement has to
  // rebuild the cache rather than read freed memory.
  FreeStringWidthCache();
  EXPECT_EQ(GetStringWidth(u"A"), 19u) << "the cache comes back on the next measure";
}

TEST_F(HiiStringsTest, AGlyphBitmapIsOneLineOfTheText) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap = nullptr;
  UINTN Width = 0;
  UINTN Height = 0;
  // The two colors are the foreground, white, and the background, black. The width of 24 is three
  // characters at 8 pixels each; the 19 per character seen in GetStringWidth does not apply to the
  // bitmap.
  ASSERT_EQ(GetGlyphBitmap(u"Hi!", 0xFFFFFFFF, 0xFF000000, &Bitmap, &Width, &Height), EFI_SUCCESS);
  EXPECT_EQ(Width, 24u);
  EXPECT_EQ(Height, sim::HiiFont::kLineHeight);
  ASSERT_TRUE(M.Memory().IsLive(Bitmap));
  bool HasForeground = false;
  // The black background has a red value of 0, so a single pixel with red at 0xFF proves that some
  // text was drawn.
  for (UINTN Pixel = 0; Pixel < Width * Height; Pixel++) {
    HasForeground = HasForeground || Bitmap[Pixel].Red == 0xFF;
  }
  EXPECT_TRUE(HasForeground);
  FreePool(Bitmap);
}

TEST_F(HiiStringsTest, TheRawSectionComesFromTheFirstVolumeThatHasTheFile) {
  constexpr EFI_GUID kLogoFile = {0x63819805, 0x67BB, 0x46EF, {0xAA, 0x8D, 0x15, 0x24, 0xA1, 0x9A, 0x01, 0xE4}};
  // The first volume installed lacks the file and the second has it, so the search must carry on
  // past a volume where the read fails.
  sim::FirmwareVolumeContents &Empty = M.OwnForBoot<sim::FirmwareVolumeContents>();
  Empty.Name = kFlashGuid;
  sim::FirmwareVolumeContents &WithLogo = M.OwnForBoot<sim::FirmwareVolumeContents>();
  WithLogo.Name = kVendorGuid;
  WithLogo.Files.push_back({kLogoFile, {{sim::kSectionRaw, {'B', 'M', 1, 2}}}});
  sim::FirmwareVolume &First = M.OwnForBoot<sim::FirmwareVolume>(M, Empty);
  sim::FirmwareVolume &Second = M.OwnForBoot<sim::FirmwareVolume>(M, WithLogo);
  ASSERT_EQ(First.Install(), EFI_SUCCESS);
  ASSERT_EQ(Second.Install(), EFI_SUCCESS);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // Takes over the handle buffer and frees it, so the caller must not free or reuse Handles
  // afterwards. The returned section data is a separate buffer that the caller does free.
  ASSERT_EQ(ReadFirmwareFileRawSection(&kLogoFile, &Buffer, &Size, Count, Handles), EFI_SUCCESS);
  EXPECT_FALSE(M.Memory().IsLive(Handles)) << "the handle buffer is freed";
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size), (Bytes{'B', 'M', 1, 2}));
  FreePool(Buffer);

  // The handles have to be located again because the previous read freed them. kVendorGuid names a
  // volume here, not a file, so neither volume can supply it.
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(ReadFirmwareFileRawSection(&kVendorGuid, &Buffer, &Size, Count, Handles), EFI_NOT_FOUND);
}

// A driver that names its controllers only through Component Name (ISO
// 639-2 languages).
struct OldStyleDriver {
  static EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **Name) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE,
                                          const CHAR8 *Language, CHAR16 **Name) {
    // Static, because the caller receives a bare pointer to this text and it must outlive the
    // call; it is not pool memory and must not be freed.
    static CHAR16 Text[] = u"SATA Controller";
    // Accepts the ISO 639-2 code alone, so a query with an RFC 4646 code such as "en-US" gets no
    // name.
    if (std::string(Language) != "eng") {
      return EFI_UNSUPPORTED;
    }
    *Name = Text;
    return EFI_SUCCESS;
  }
  EFI_COMPONENT_NAME_PROTOCOL Interface = {DriverName, ControllerName, const_cast<CHAR8 *>("eng")};
};

TEST_F(HiiStringsTest, AControllerWhoseDriverOffersOnlyComponentNameIsNamedInEng) {
  static const EFI_GUID kBusProtocol = {0x4A2E9F11, 0x0C33, 0x4D5E, {0x8F, 0x61, 0x2B, 0x70, 0x94, 0xA6, 0x1D, 0x3C}};
  // Only its address is needed, as the interface pointer for the made-up bus protocol.
  int BusInterface = 0;
  OldStyleDriver Driver;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Agent = nullptr;
  ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Controller, &kBusProtocol, EFI_NATIVE_INTERFACE, &BusInterface),
            EFI_SUCCESS);
  ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Agent, &gEfiComponentNameProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Driver.Interface),
            EFI_SUCCESS);
  VOID *Opened = nullptr;
  // Opening the bus protocol BY_DRIVER records Agent as the driver managing Controller. That
  // record is the link from the controller to the handle carrying Component Name; without it the
  // lookup would have no driver to ask.
  ASSERT_EQ(gBS->OpenProtocol(Controller, &kBusProtocol, &Opened, Agent, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  CHAR16 *Name = nullptr;
  ASSERT_TRUE(GetControllerName(Controller, nullptr, &Name));
  EXPECT_EQ(std::u16string(Name), u"SATA Controller");
  // Agent does carry Component Name, but no driver has opened a protocol on it, so having the
  // protocol on the handle itself is not enough to get a name.
  EXPECT_FALSE(GetControllerName(Agent, nullptr, &Name)) << "nothing manages the driver's own handle";
}

}  // namespace
}  // namespace engine::testing
