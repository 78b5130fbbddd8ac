// Fuzz target of the formset parser: any bytes as the IFR of a forms
// package that a driver registers, then a whole ParseAllFormsets. The
// parse must end, and the tables it leaves must hold together: every page
// id is its index, every control lies whole inside the control blob. The
// engine copies the package from the HII database at its exact size, so
// that a read past it shows under AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/IfrExpression.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/PageRecords.h"
#include "engine/forms/SetupData.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"
#include "tests/fuzz/FormsetParserFuzz.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/setupdata/SetupDataBuilder.h"

namespace {

// Names the driver's file in the simulated volume and in the loaded image's file path. The two
// must agree, since the setup data section is looked for in the file the image came from.
constexpr EFI_GUID kDriverFileGuid = {0x2E7B4C19, 0x8D30, 0x4A62, {0xB1, 0x5F, 0x03, 0xC9, 0x6A, 0xE4, 0x27, 0x8D}};
constexpr EFI_GUID kFlashGuid = {0x93A60D58, 0x1B4E, 0x4C07, {0xA2, 0x8C, 0x5F, 0x31, 0xD7, 0x0E, 0x64, 0xB9}};
constexpr EFI_GUID kListGuid = {0x0C5F8B27, 0xE143, 0x4D9A, {0x86, 0x7E, 0x2B, 0xD0, 0x59, 0x14, 0xA6, 0xC3}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Position of the DynamicPageCount variable in the setup data. Build fills the indexes before it,
// 0 to 17, with placeholders, so the table has 19 entries.
constexpr UINT32 kDynamicPageCountIndex = 18;

// The machine with its HII services and compiled setup data of only the
// root page, made once and kept: the target runs many times in one process.
struct World {
  // Members depend on each other in this order: the string service is built on the database and
  // the font service on the strings. FilePath, Loaded and Language must live as long as the
  // machine, because the protocol database and the engine's tables keep pointers to them.
  sim::Machine M;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::FirmwareVolumeContents Flash;
  std::vector<UINT8> FilePath;
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  EFI_HANDLE ImageHandle = nullptr;
  std::vector<UINT8> Strings_;
  CHAR8 Code[6] = {'e', 'n', '-', 'U', 'S', 0};
  CHAR16 UnicodeCode[6] = {u'e', u'n', u'-', u'U', u'S', 0};
  LANGUAGE_ENTRY Language = {Code, UnicodeCode, nullptr, 0};
  // Stays false when any step of Build fails; the target then returns at once for every input.
  bool Ready = false;

  World() { Ready = Build(); }

  // The order matters: the HII services must be installed before LocateHiiProtocols looks for
  // them, and the volume and the loaded image must be in place before FindSetupData follows the
  // image to its file. ParseSetupDataHeader then works on the data found.
  bool Build() {
    if (Database.Install() != EFI_SUCCESS || Strings.Install() != EFI_SUCCESS || Font.Install() != EFI_SUCCESS ||
        LocateHiiProtocols() != EFI_SUCCESS) {
      return false;
    }
    setupdata::SetupDataBuilder Setup;
    Setup.setRootFormset(parserfuzz::kStoreGuid).setTitle(3, 4);
    for (UINT32 Index = 0; Index <= kDynamicPageCountIndex; Index++) {
      // Only the last entry is a real variable. The others have no name and are marked never
      // written and cache only, and serve to put it at its index.
      Setup.addVariable(Index == kDynamicPageCountIndex
                            ? setupdata::SetupDataBuilder::Variable(u"DynamicPageCount", gDynamicPageCountGuid,
                                                                    EFI_VARIABLE_BOOTSERVICE_ACCESS, 8, 0)
                            : setupdata::SetupDataBuilder::Variable(
                                  u"", EFI_GUID{}, 0, 0, VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY));
    }
    Setup.addFormset(parserfuzz::kStoreGuid);
    Setup.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
    Setup.addPage(setupdata::SetupDataBuilder::Page(0, 0, {}));
    Flash.Name = kFlashGuid;
    Flash.Files.push_back({kDriverFileGuid, {{sim::kSectionFreeformSubtypeGuid, Setup.buildSection()}}});
    sim::FirmwareVolume &Volume = M.OwnForBoot<sim::FirmwareVolume>(M, Flash);
    if (Volume.Install() != EFI_SUCCESS) {
      return false;
    }
    FilePath = sim::DevicePathBuilder().FirmwareFile(kDriverFileGuid).Build();
    Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded.DeviceHandle = Volume.Handle();
    // Points into FilePath's storage, so FilePath must not be changed from here on.
    Loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
    if (M.Protocols().InstallProtocolInterface(&ImageHandle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &Loaded) != EFI_SUCCESS ||
        FindSetupData(ImageHandle) != EFI_SUCCESS || ParseSetupDataHeader() == nullptr) {
      return false;
    }
    gSetupTables.Languages = &Language;
    gSetupTables.LanguageCount = 1;
    M.Variables().Seed(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, {'e', 'n', '-', 'U', 'S', 0});
    hiibuild::StringPackageBuilder Package("en-US", 1);
    // Ids 2 to 47 all read "Text", which covers the string ids of the seed formsets, the highest
    // being 41. A mutated id may still lie outside the range.
    for (EFI_STRING_ID Id = 2; Id < 48; Id++) {
      Package.Add(Id, u"Text");
    }
    Strings_ = Package.Build();
    return true;
  }
};

World &TheWorld() {
  // Never destroyed: the engine's globals point into its pool.
  static World *Instance = new World;
  return *Instance;
}

// Runs only after a successful parse and aborts on the first broken rule, which the fuzzer reports
// as a crash. With no pages it passes.
void CheckTables() {
  UINTN Blob = GetControlBlobUsed();
  for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page == nullptr || Page->PageId != Index) {
      std::abort();
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      // The record's size follows from its own width and default store count, so the end is worked
      // out for each control. Offsets must be multiples of 8, and a record may end exactly at the
      // used size of the blob.
      UINT32 Offset = Page->ControlOffsets[Position];
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control == nullptr || Offset % 8 != 0 ||
          Offset + ControlRecordSize(Control->Width, Control->DefaultStoreCount) > Blob) {
        std::abort();
      }
    }
  }
}

}  // namespace

// Returns 0 for refused and accepted input alike; a finding shows only as an abort, a sanitizer
// report or a hang.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t Size) {
  World &W = TheWorld();
  // The package's length field holds 24 bits.
  if (!W.Ready || Size > 0xFFFF) {
    return 0;
  }
  std::vector<UINT8> Forms(sizeof(EFI_HII_PACKAGE_HEADER) + Size);
  // The length, header included, takes the low 24 bits and the package type the top 8. An input of
  // 100 bytes gives length 104, or 0x68. With the size limit above the length is at most 0x10003
  // and cannot run into the type.
  UINT32 Header = static_cast<UINT32>(Forms.size()) | static_cast<UINT32>(EFI_HII_PACKAGE_FORMS) << 24;
  std::memcpy(Forms.data(), &Header, sizeof(Header));
  std::memcpy(Forms.data() + sizeof(Header), Input, Size);
  // The string package goes into the same list as the forms, so that their string ids are looked
  // up in it.
  std::vector<UINT8> List = hiibuild::PackageListBuilder(kListGuid).Add(Forms).Add(W.Strings_).Build();
  EFI_HII_HANDLE Handle = nullptr;
  if (gHiiDatabase->NewPackageList(gHiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                   nullptr, &Handle) != EFI_SUCCESS) {
    // Nothing was registered or parsed, so there is nothing to free or remove.
    return 0;
  }
  if (ParseAllFormsets() == EFI_SUCCESS) {
    CheckTables();
  }
  // Done after a failed parse as well, since the world outlives the call: tables, notifications or
  // expression state left behind would make the next input's result depend on this one. The
  // package list goes last, once the engine has dropped what it built from it.
  FreeSetupTables();
  FreeHiiNotifications();
  FreeExpressionState();
  gHiiDatabase->RemovePackageList(gHiiDatabase, Handle);
  return 0;
}
