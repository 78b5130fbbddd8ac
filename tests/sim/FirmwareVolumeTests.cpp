// Firmware Volume 2 over a volume of the board's flash.
#include <cstring>

#include "platform/Protocol/FirmwareVolume2.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Exercises a simulated firmware volume through its Firmware Volume 2 protocol, as firmware would
// call it. The fixture fills a volume with a data file of five sections and a driver file of one,
// installs it and fetches the protocol from the volume's handle. The tests then read sections and
// files, walk the file list, try to change the volume and load the driver by device path. The
// expected instance numbers depend on the order in which the fixture adds files and sections.
constexpr EFI_GUID kVolume = {0x0F0F0001, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
constexpr EFI_GUID kDataFile = {0x0F0F0002, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
constexpr EFI_GUID kDriverFile = {0x0F0F0003, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x03}};
constexpr EFI_GUID kMissingFile = {0x0F0F0004, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x04}};
constexpr EFI_GUID kSetupSubtype = {0x5E7D0001, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xFF, 0x01}};
constexpr EFI_GUID kLogoSubtype = {0x5E7D0002, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xFF, 0x02}};

class FirmwareVolumeTest : public MachineTest {
 protected:
  void SetUp() override {
    Contents.Name = kVolume;
    // Section order fixes the instance numbers used below: raw 0 is {1, 2, 3} and raw 1 is {4, 5},
    // freeform 0 is the logo and freeform 1 the setup data.
    Contents.Files.push_back({kDataFile,
                              {{kSectionRaw, {1, 2, 3}},
                               FreeformSection(kLogoSubtype, {0xAA}),
                               {kSectionUserInterface, {'D', 0, 0, 0}},
                               FreeformSection(kSetupSubtype, {0x5E, 0x70, 0x00}),
                               {kSectionRaw, {4, 5}}}});
    // The image name "driver" is also the name under which the LoadImage test registers its entry
    // point, so the two must change together.
    Contents.Files.push_back(
        {kDriverFile, {{kSectionPe32, ImageManager::HostImageFile("driver", ImageKind::BootServiceDriver)}}});
    // The contents are complete before the volume is built from them, and the volume is installed
    // before its handle is asked for the protocol. A failed ASSERT here keeps the test body from
    // running with a null Fv.
    Volume = &M.OwnForBoot<FirmwareVolume>(M, Contents);
    ASSERT_EQ(Volume->Install(), EFI_SUCCESS);
    ASSERT_EQ(Bs->HandleProtocol(Volume->Handle(), &gEfiFirmwareVolume2ProtocolGuid, reinterpret_cast<VOID **>(&Fv)),
              EFI_SUCCESS);
  }

  // Passes a null buffer, so ReadSection allocates one from pool and sets Size; the bytes are
  // copied to Out before the buffer is freed. On an error Out keeps what it held, so callers that
  // compare it start with an empty vector.
  EFI_STATUS Read(const EFI_GUID &File, EFI_SECTION_TYPE Type, UINTN Instance, std::vector<UINT8> *Out) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    // Preset to a value other than zero, so the check below proves that ReadSection wrote it.
    UINT32 Authentication = 0xFFFFFFFF;
    EFI_STATUS Status = Fv->ReadSection(Fv, &File, Type, Instance, &Buffer, &Size, &Authentication);
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(Authentication, 0u);
      Out->assign(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size);
      EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS) << "the caller frees the section";
    }
    return Status;
  }

  FirmwareVolumeContents Contents;
  FirmwareVolume *Volume = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
};

// Instances count from zero among the sections that match the type, not by position in the file:
// raw instance 1 is the file's fifth section. EFI_SECTION_ALL matches each section, so its
// instance 2 is simply the third.
TEST_F(FirmwareVolumeTest, ReadSectionFindsTheInstanceOfAType) {
  struct Case {
    const char *What;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
    EFI_STATUS Expected;
    std::vector<UINT8> Data;
  } Cases[] = {
      {"the first raw section", EFI_SECTION_RAW, 0, EFI_SUCCESS, {1, 2, 3}},
      {"the second raw section", EFI_SECTION_RAW, 1, EFI_SUCCESS, {4, 5}},
      {"past the last raw section", EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}},
      {"any type, third", EFI_SECTION_ALL, 2, EFI_SUCCESS, {'D', 0, 0, 0}},
      {"a type the file lacks", EFI_SECTION_PE32, 0, EFI_NOT_FOUND, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<UINT8> Data;
    EXPECT_EQ(Read(kDataFile, C.Type, C.Instance, &Data), C.Expected);
    EXPECT_EQ(Data, C.Data);
  }
  std::vector<UINT8> Data;
  EXPECT_EQ(Read(kMissingFile, EFI_SECTION_RAW, 0, &Data), EFI_NOT_FOUND);
  EXPECT_EQ(M.Memory().ImageLeaks().size(), 0u);
}

TEST_F(FirmwareVolumeTest, FreeformSectionsAreFoundByTheirSubtypeGuid) {
  // As firmware looks for its setup data: every freeform section in turn
  // until one begins with the subtype it wants.
  std::vector<UINT8> Found;
  UINTN Instance = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;; Instance++) {
    std::vector<UINT8> Data;
    Status = Read(kDataFile, EFI_SECTION_FREEFORM_SUBTYPE_GUID, Instance, &Data);
    // The error is tested first because Data is then empty and has no bytes to compare. A section
    // that is found starts with its 16-byte subtype GUID, ahead of its own data.
    if (EFI_ERROR(Status) || std::memcmp(Data.data(), &kSetupSubtype, sizeof(EFI_GUID)) == 0) {
      Found = Data;
      break;
    }
  }
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Instance, 1u) << "the first freeform section has another subtype";
  ASSERT_EQ(Found.size(), sizeof(EFI_GUID) + 3);
  EXPECT_EQ(std::vector<UINT8>(Found.begin() + 16, Found.end()), (std::vector<UINT8>{0x5E, 0x70, 0x00}));
  std::vector<UINT8> Data;
  EXPECT_EQ(Read(kDataFile, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 2, &Data), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ACallersBufferGetsWhatFits) {
  UINT8 Small[2] = {};
  // A buffer that isn't null is the caller's: Size goes in as its capacity, 2, and comes back as
  // the section's full length, 3. The result is a warning, which EFI_ERROR doesn't count as a
  // failure.
  VOID *Buffer = Small;
  UINTN Size = sizeof(Small);
  UINT32 Authentication = 0;
  EXPECT_EQ(Fv->ReadSection(Fv, &kDataFile, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Buffer, Small);
  EXPECT_EQ(Size, 3u) << "the whole section's size";
  EXPECT_EQ(Small[0], 1);
  EXPECT_EQ(Small[1], 2);
  UINT8 Enough[8] = {};
  Buffer = Enough;
  Size = sizeof(Enough);
  EXPECT_EQ(Fv->ReadSection(Fv, &kDataFile, EFI_SECTION_RAW, 1, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
}

TEST_F(FirmwareVolumeTest, ReadFileGivesTheSectionsWithTheirHeaders) {
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  // A null pointer in place of the buffer's address asks for size, type and attributes without the
  // contents. The next call passes the address of a null pointer instead, which makes ReadFile
  // allocate the buffer.
  ASSERT_EQ(Fv->ReadFile(Fv, &kDataFile, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_FREEFORM);
  VOID *Buffer = nullptr;
  ASSERT_EQ(Fv->ReadFile(Fv, &kDataFile, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  std::vector<UINT8> Data(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + Size);
  Bs->FreePool(Buffer);
  // Raw {1,2,3} (7 bytes, padded to 8), then the logo section (4 + 17).
  ASSERT_GE(Data.size(), 12u);
  // A section header is three bytes of size, low byte first, and one of type. The size counts the
  // header but not the padding.
  EXPECT_EQ(std::vector<UINT8>(Data.begin(), Data.begin() + 8), (std::vector<UINT8>{7, 0, 0, kSectionRaw, 1, 2, 3, 0}));
  EXPECT_EQ(std::vector<UINT8>(Data.begin() + 8, Data.begin() + 12),
            (std::vector<UINT8>{21, 0, 0, kSectionFreeformSubtypeGuid}));
  EXPECT_EQ(Fv->ReadFile(Fv, &kMissingFile, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, GetNextFileWalksTheFilesOfAType) {
  UINT8 Key[8] = {};
  // The walk keeps its position in Key, so the array must be as large as the protocol says. A
  // zeroed key starts at the first file.
  ASSERT_EQ(Fv->KeySize, sizeof(Key));
  std::vector<EFI_FV_FILETYPE> Types;
  for (;;) {
    // Type goes in as the filter and comes out as the type of the file found, so it is set again
    // for each call. Otherwise it would hold FREEFORM after the first file, and the driver file
    // would be passed over.
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
    EFI_GUID Name;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    UINTN Size;
    if (Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size) != EFI_SUCCESS) {
      break;
    }
    Types.push_back(Type);
  }
  EXPECT_EQ(Types, (std::vector<EFI_FV_FILETYPE>{EFI_FV_FILETYPE_FREEFORM, EFI_FV_FILETYPE_DRIVER}));

  std::memset(Key, 0, sizeof(Key));
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER;
  EFI_GUID Name;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINTN Size;
  ASSERT_EQ(Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Name, &kDriverFile, sizeof(Name)), 0);
  EXPECT_EQ(Fv->GetNextFile(Fv, Key, &Type, &Name, &Attributes, &Size), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, TheVolumeIsReadOnly) {
  EFI_FV_ATTRIBUTES Attributes = 0;
  EXPECT_EQ(Fv->GetVolumeAttributes(Fv, &Attributes), EFI_SUCCESS);
  EXPECT_NE(Attributes & 0x4, 0u) << "read status";
  EXPECT_EQ(Attributes & 0x20, 0u) << "write status";
  EXPECT_EQ(Fv->SetVolumeAttributes(Fv, &Attributes), EFI_UNSUPPORTED);
  EXPECT_EQ(Fv->WriteFile(Fv, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  UINTN Size = 0;
  EXPECT_EQ(Fv->GetInfo(Fv, &kVolume, &Size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Fv->SetInfo(Fv, &kVolume, 0, nullptr), EFI_UNSUPPORTED);
}

TEST_F(FirmwareVolumeTest, AFileCanBeMadeToFailReadSection) {
  // The failure belongs to one file, so the driver file still reads. Setting EFI_SUCCESS takes it
  // away again.
  Volume->FailReadSection(kDataFile, EFI_DEVICE_ERROR);
  std::vector<UINT8> Data;
  EXPECT_EQ(Read(kDataFile, EFI_SECTION_RAW, 0, &Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(Read(kDriverFile, EFI_SECTION_PE32, 0, &Data), EFI_SUCCESS);
  Volume->FailReadSection(kDataFile, EFI_SUCCESS);
  EXPECT_EQ(Read(kDataFile, EFI_SECTION_RAW, 0, &Data), EFI_SUCCESS);
  // The failed read counts too: one failure and two successes.
  EXPECT_EQ(Volume->Counters().ReadSection, 3u);
}

TEST_F(FirmwareVolumeTest, LoadImageStillTakesTheImageSection) {
  M.Images().RegisterHostImage("driver", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  // Path owns the bytes that LoadImage is given, so it must live through the call. With no source
  // buffer, the image has to come from the volume through that path.
  std::vector<UINT8> Path = Volume->FilePath(kDriverFile);
  EFI_HANDLE Image = nullptr;
  EXPECT_EQ(Bs->LoadImage(FALSE, M.Images().CoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::testing
