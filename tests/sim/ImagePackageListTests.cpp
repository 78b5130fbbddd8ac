// The HII package list an image carries, installed on its handle by
// LoadImage, as a driver finds it at its entry.
#include "platform/Protocol/HiiPackages.h"
#include "sim/services/ImageManager.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

// Loads images from memory buffers and checks that the HII package list built into one is found on
// its handle, byte for byte, until the image is unloaded. Load turns file bytes into an image
// handle; Register reads the list interface off that handle and gives it to the HII database, and
// Get looks strings up through the database handle that comes back. An image has to be loaded
// before its list can be registered, but it need not have been started.
class ImagePackageListTest : public HiiTest {
 protected:
  EFI_STATUS Load(const std::vector<uint8_t> &File, EFI_HANDLE *Image) {
    // The device path is null, so the image comes from the buffer alone; the cast is there because
    // LoadImage takes a non-const source pointer.
    return Bs->LoadImage(FALSE, M.Images().CoreImage(), nullptr, const_cast<uint8_t *>(File.data()), File.size(),
                         Image);
  }
  // As the driver does at its entry: the image's list, into the database.
  EFI_HII_HANDLE Register(EFI_HANDLE Image) {
    VOID *Interface = nullptr;
    // The image acts as its own agent, and a GET_PROTOCOL open needs no matching CloseProtocol.
    EXPECT_EQ(Bs->OpenProtocol(Image, &gEfiHiiPackageListProtocolGuid, &Interface, Image, nullptr,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Interface), nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
};

TEST_F(ImagePackageListTest, AHostImageCarriesTheListItWasRegisteredWith) {
  std::vector<UINT8> List = hiibuild::PackageListBuilder(kListA).Add(EnglishStrings()).Build();
  M.Images().RegisterHostImage("with-strings", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }, List);
  M.Images().RegisterHostImage("without", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });

  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(ImageManager::HostImageFile("with-strings"), &Image), EFI_SUCCESS);
  const EFI_HII_PACKAGE_LIST_HEADER *Carried = M.Images().PackageList(Image);
  ASSERT_NE(Carried, nullptr);
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<const UINT8 *>(Carried),
                               reinterpret_cast<const UINT8 *>(Carried) + Carried->PackageLength),
            List);
  EFI_HII_HANDLE Handle = Register(Image);
  std::u16string Text;
  EXPECT_EQ(Get(Handle, "en-US", 2, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Main");

  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
  // Only one image with a list was loaded, so an empty search over all handles shows that the
  // unload removed the interface.
  EXPECT_TRUE(M.Protocols().HandlesWith(gEfiHiiPackageListProtocolGuid).empty()) << "it goes with the image";

  ASSERT_EQ(Load(ImageManager::HostImageFile("without"), &Image), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // EFI_UNSUPPORTED means a valid handle without this protocol; a bad handle would give
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, &Interface), EFI_UNSUPPORTED);
}

TEST_F(ImagePackageListTest, AModuleCarriesItsExportedPackageList) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Load(ImageManager::ModuleImageFile(KOVA_HII_TEST_MODULE, ImageKind::BootServiceDriver), &Image),
            EFI_SUCCESS);
  const EFI_HII_PACKAGE_LIST_HEADER *Carried = M.Images().PackageList(Image);
  ASSERT_NE(Carried, nullptr) << "mapped at load, before it starts";
  EXPECT_EQ(GuidToString(Carried->PackageListGuid), "6c1d3f0a-52b4-4e8e-9a71-0d2f4b8e6a13");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Carried) % 8, 0u);

  EFI_HII_HANDLE Handle = Register(Image);
  EXPECT_EQ(Strings.Languages(Handle), (std::vector<std::string>{"en-US", "fr-FR"}));
  std::u16string Text;
  EXPECT_EQ(Get(Handle, "en-US", 4, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Exit\tEsc");
  EXPECT_EQ(Get(Handle, "fr-FR", 3, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"Avancé");
  // ID 3 has text in fr-FR but none in en-US, and the lookup does not fall back to the other
  // language. Get passes on the status of its sizing call.
  EXPECT_EQ(Get(Handle, "en-US", 3), EFI_NOT_FOUND);

  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::testing
