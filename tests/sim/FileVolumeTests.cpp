// The Simple File System of simulated volumes, used through the file
// protocol as a boot loader or the firmware uses it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/devices/BlockDevice.h"
#include "sim/services/ImageManager.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Text.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Runs file protocol calls against one small volume built afresh for each test. SetUp creates a
// temporary host folder, describes in Contents a volume that joins that folder with entries held
// in memory, puts it on a whole-disk block device and opens Root. The device works from a pointer
// to Contents, so a test can change the label, size, read limit or write permission after Root is
// open and see the effect in later calls. Sizes passed by pointer are both input and output, which
// is why the tests set Size again between reads.
class FileVolumeTest : public MachineTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal. It holds the real folder name afterwards.
    char Template[] = "/tmp/kova-volume-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    std::filesystem::create_directories(Folder + "/EFI/Tools");
    std::ofstream(Folder + "/EFI/Tools/notes.txt") << "from the host";
    std::ofstream(Folder + "/startup.nsh") << "echo";

    Contents.Label = "disk";
    Contents.HostFolder = Folder;
    Contents.AddFile("\\EFI\\BOOT\\BOOTX64.EFI", {{1, 2, 3, 4, 5}, false});
    Contents.AddDirectory("\\Empty");
    M.RunPowerOnHooks();
    DiskConfig Disk;
    Disk.Path = DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(2).Build();
    Disk.LastBlock = 0xFFFF;
    Disk.WholeDiskVolume = &Contents;
    // The machine owns the device. Device is only a borrowed pointer, which the fixture never
    // deletes.
    Device = &M.OwnForBoot<BlockDevice>(M, Disk);
    ASSERT_EQ(Device->Install(), EFI_SUCCESS);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = Device->Volume()->Protocol();
    ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  }
  // gtest calls this even when an assertion stopped SetUp halfway, so a partly filled folder is
  // removed too.
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // The names a directory read lists, in order.
  std::vector<std::string> List(EFI_FILE_PROTOCOL *Directory) {
    std::vector<std::string> Names;
    for (;;) {
      // A read with size 0 asks how large the next entry is. Success with size 0 means the listing
      // has ended; otherwise the call fails as too small, stores the needed size and stays on the
      // same entry, so the second read gets it.
      UINTN Size = 0;
      EFI_STATUS Status = Directory->Read(Directory, &Size, nullptr);
      if (Status == EFI_SUCCESS && Size == 0) {
        return Names;
      }
      // EXPECT is used because the ASSERT macros return without a value, which a function with a
      // result does not allow.
      EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
      std::vector<uint8_t> Info(Size);
      EXPECT_EQ(Directory->Read(Directory, &Size, Info.data()), EFI_SUCCESS);
      auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Info.data());
      Names.push_back(ToUtf8(Record->FileName) + ((Record->Attribute & EFI_FILE_DIRECTORY) != 0 ? "/" : ""));
    }
  }

  std::string Folder;
  VolumeContents Contents;
  BlockDevice *Device = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(FileVolumeTest, PathsOpenCaseInsensitivelyFromTheRootOrRelatively) {
  // Each row opens Name starting at From. For example, from \EFI\BOOT the name
  // ..\Tools\.\notes.txt goes up to \EFI, down to Tools, stays there for the dot and finds the
  // file. Going above the root, or through a file as if it were a directory, gives not found.
  // Write modes are refused because the volume is not writable by default, and write without read
  // is no valid mode at all.
  struct Case {
    const char16_t *From;  // null: the root
    const char16_t *Name;
    UINT64 Mode;
    EFI_STATUS Expected;
  } Cases[] = {
      {nullptr, u"\\efi\\boot\\bootx64.efi", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {nullptr, u"EFI\\TOOLS\\NOTES.TXT", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u"\\EFI\\BOOT", u"..\\Tools\\.\\notes.txt", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u"\\EFI\\BOOT", u"\\startup.nsh", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {nullptr, u"\\Empty", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {nullptr, u"\\EFI\\MISSING.EFI", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {nullptr, u"\\STARTUP.NSH\\X", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {nullptr, u"..", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {nullptr, u"\\startup.nsh", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_WRITE_PROTECTED},
      {nullptr, u"\\NEW.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_WRITE_PROTECTED},
      {nullptr, u"\\startup.nsh", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(ToUtf8(std::u16string(C.Name)));
    EFI_FILE_PROTOCOL *From = Root;
    if (C.From != nullptr) {
      ASSERT_EQ(Root->Open(Root, &From, C.From, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(From->Open(From, &File, C.Name, C.Mode, 0), C.Expected);
    // File stays null when the open fails, so only rows that succeeded have something to close.
    if (File != nullptr) {
      File->Close(File);
    }
    // Root is shared by all rows and must stay open; only a starting directory opened for this row
    // is closed.
    if (From != Root) {
      From->Close(From);
    }
  }
  EXPECT_EQ(Device->Volume()->OpenFileCount(), 1u) << "only the root is open";
}

TEST_F(FileVolumeTest, FilesReadInPiecesAndTellTheirSizeAndKind) {
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, u"\\EFI\\Tools\\notes.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  UINTN Size = 0;
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Info(Size);
  ASSERT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.data()), EFI_SUCCESS);
  auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Info.data());
  EXPECT_EQ(Record->Size, Size);
  // The host file holds "from the host", which is 13 bytes.
  EXPECT_EQ(Record->FileSize, 13u);
  EXPECT_EQ(Record->Attribute & EFI_FILE_DIRECTORY, 0u);
  EXPECT_EQ(ToUtf8(Record->FileName), "notes.txt");

  char Buffer[8] = {};
  // Reads continue where the last one stopped: 5 of the 13 bytes come first, and the remaining 8
  // exactly fill Buffer. Strings are built with Size because the data has no terminator.
  Size = 5;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "from ");
  Size = sizeof(Buffer);
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "the host");
  Size = sizeof(Buffer);
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "at the end";
  // Moving past the end is allowed in itself. Only the read that follows fails, unlike a read
  // exactly at the end, which succeeds with 0 bytes.
  ASSERT_EQ(File->SetPosition(File, 100), EFI_SUCCESS);
  Size = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_DEVICE_ERROR) << "past the end";
  // The file was opened for reading only, so the write is refused.
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, Buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileVolumeTest, DirectoriesListTheirEntriesInNameOrder) {
  EXPECT_EQ(List(Root), (std::vector<std::string>{"EFI/", "Empty/", "startup.nsh"}));
  EFI_FILE_PROTOCOL *Efi = nullptr;
  ASSERT_EQ(Root->Open(Root, &Efi, u"EFI", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // BOOT comes from the entry added in memory and Tools from the host folder; one directory lists
  // both.
  EXPECT_EQ(List(Efi), (std::vector<std::string>{"BOOT/", "Tools/"}));
  // The first listing left the position at the end, so without this rewind the next one would be
  // empty.
  ASSERT_EQ(Efi->SetPosition(Efi, 0), EFI_SUCCESS);
  EXPECT_EQ(List(Efi).size(), 2u) << "the listing starts over";
  // Zero is the one position this directory accepts, since entries have no byte offsets to seek
  // to.
  EXPECT_EQ(Efi->SetPosition(Efi, 1), EFI_UNSUPPORTED);
  Efi->Close(Efi);
}

TEST_F(FileVolumeTest, TheVolumeHoldsItsDisksDiskIoByDriver) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Device->Handle(), &gEfiDiskIoProtocolGuid, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Entries[0].ControllerHandle, Device->Handle());
  EXPECT_EQ(Entries[0].AgentHandle, M.Images().PlatformDriver(FileVolume::kDriverName));
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  Bs->FreePool(Entries);
  // A BY_DRIVER open is exclusive. The volume's driver already holds Disk I/O, so the same request
  // from another agent, here the core image, is denied.
  VOID *DiskIo = nullptr;
  EXPECT_EQ(Bs->OpenProtocol(Device->Handle(), &gEfiDiskIoProtocolGuid, &DiskIo, M.Images().CoreImage(),
                             Device->Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED)
      << "a second driver cannot take the disk";
}

// The volume record of the root: size query, then label (blanks kept) and
// sizes.
TEST_F(FileVolumeTest, TheRootTellsTheVolumesLabelAndSizes) {
  struct Case {
    const char *Label;
  } Cases[] = {{"disk"}, {"MY USB  KEY "}, {""}, {"fs1 data"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    // Root was opened in SetUp, so this also shows that the label is read at each query and not
    // kept from the time of opening.
    Contents.Label = C.Label;
    UINTN Size = 0;
    ASSERT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    // The fixed part of the record is followed by the label in CHAR16 with its terminator: "disk"
    // takes 5 units, or 10 bytes.
    UINTN Expected = SIZE_OF_EFI_FILE_SYSTEM_INFO + (std::strlen(C.Label) + 1) * sizeof(CHAR16);
    EXPECT_EQ(Size, Expected);
    UINTN Short = Size - 1;
    // The fill pattern makes a stray write visible: the record begins with its Size field, so even
    // a partly filled record would change the first byte.
    std::vector<uint8_t> Info(Size, 0xCC);
    EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Short, Info.data()), EFI_BUFFER_TOO_SMALL);
    // Even the failed call writes back the size it needs, so a caller can allocate and try again.
    EXPECT_EQ(Short, Expected);
    EXPECT_EQ(Info[0], 0xCC) << "a short buffer is left alone";
    ASSERT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_SUCCESS);
    auto *Record = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data());
    EXPECT_EQ(Record->Size, Expected);
    EXPECT_TRUE(Record->ReadOnly);
    EXPECT_EQ(Record->VolumeSize, Contents.VolumeSize);
    // Three files of at most one cluster each: the boot file, notes.txt
    // and startup.nsh.
    EXPECT_EQ(Record->FreeSpace, Contents.VolumeSize - 3 * FileVolume::kClusterSize);
    EXPECT_EQ(Record->BlockSize, FileVolume::kClusterSize);
    EXPECT_EQ(ToUtf8(Record->VolumeLabel), C.Label);
  }
}

TEST_F(FileVolumeTest, AFullVolumeHasNoFreeSpace) {
  // Three files occupy a cluster each on a volume of one cluster. A plain subtraction would go two
  // clusters below zero, so the result has to stop at 0.
  Contents.VolumeSize = FileVolume::kClusterSize;
  // 256 bytes are more than the fixed record and this short label need, so the size query can be
  // skipped.
  std::vector<uint8_t> Info(256);
  UINTN Size = Info.size();
  ASSERT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->FreeSpace, 0u);
}

// A failing medium delivers less than asked, with success.
TEST_F(FileVolumeTest, AShortReadingVolumeDeliversFewerBytesThanAsked) {
  Contents.MaxReadSize = 3;
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, u"\\EFI\\Tools\\notes.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Buffer[16] = {};
  std::string Read;
  for (;;) {
    // Read overwrites Size with the count delivered, so it is set again on each pass. The 13 bytes
    // arrive as 3, 3, 3, 3 and 1, and a sixth read returns 0 and ends the loop.
    UINTN Size = sizeof(Buffer);
    ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    EXPECT_LE(Size, 3u);
    Read.append(Buffer, Size);
  }
  EXPECT_EQ(Read, "from the host") << "every byte comes, three at a time";
  UINT64 Position = 0;
  ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  // The position moves by the bytes delivered, not by the 16 asked for; otherwise the loop would
  // have skipped data.
  EXPECT_EQ(Position, 13u);
  File->Close(File);
}

// A module loaded from the volume sees the volume as its device.
TEST_F(FileVolumeTest, AnImageLoadedFromTheVolumeNamesItAsItsDevice) {
  EFI_HANDLE Seen = nullptr;
  // The function is registered under a name, and the file added below carries that same name, so
  // the two must match. The body runs at StartImage and notes the device that the image itself
  // sees.
  M.Images().RegisterHostImage("volume-driver", [&](EFI_HANDLE Image, EFI_SYSTEM_TABLE *System) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EFI_STATUS Status = System->BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                                             reinterpret_cast<VOID **>(&Loaded));
    if (!EFI_ERROR(Status)) {
      Seen = Loaded->DeviceHandle;
    }
    return Status;
  });
  Contents.AddFile("\\drivers\\kova.efi",
                   {ImageManager::HostImageFile("volume-driver", ImageKind::BootServiceDriver), false});
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Device->Volume()->LoadImage("\\drivers\\kova.efi", &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = M.Images().LoadedImage(Image);
  ASSERT_NE(Loaded, nullptr);
  // The device handle is in place once the image is loaded, before its entry point runs.
  EXPECT_EQ(Loaded->DeviceHandle, Device->Handle());
  ASSERT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Seen, Device->Handle());
  EXPECT_EQ(Device->Volume()->LoadImage("\\drivers\\missing.efi", &Image), EFI_NOT_FOUND);
}

TEST_F(FileVolumeTest, AWritableVolumeCreatesWritesTruncatesAndDeletes) {
  // The switch is made after Root was opened and still applies to the opens that follow.
  Contents.Writable = true;
  EFI_FILE_PROTOCOL *File = nullptr;
  // Opening for writing without CREATE finds only what is there.
  EXPECT_EQ(Root->Open(Root, &File, u"\\NEW.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_NOT_FOUND);
  ASSERT_EQ(Root->Open(Root, &File, u"\\New.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  const char Text[] = "0123456789";
  // Ten leaves out the terminator, which sizeof(Text) would have counted as an eleventh byte.
  UINTN Size = 10;
  ASSERT_EQ(File->Write(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  File->Close(File);
  // The file was created as New.txt, so finding it under this name shows that the lookup ignores
  // case.
  ASSERT_NE(Contents.FindFile("\\NEW.TXT"), nullptr);
  EXPECT_EQ(Contents.FindFile("\\NEW.TXT")->Bytes.size(), 10u);
  // Open with CREATE keeps an existing file's length, as UEFI does.
  ASSERT_EQ(Root->Open(Root, &File, u"\\NEW.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  // A newly opened file starts at position 0, so the three bytes replace "012" and the other seven
  // stay, which gives "abc3456789".
  Size = 3;
  ASSERT_EQ(File->Write(File, &Size, "abc"), EFI_SUCCESS);
  EXPECT_EQ(std::string(Contents.FindFile("\\NEW.TXT")->Bytes.begin(), Contents.FindFile("\\NEW.TXT")->Bytes.end()),
            "abc3456789");
  // A smaller size truncates.
  std::vector<uint8_t> Info(sizeof(EFI_FILE_INFO) + 32, 0);
  // The record is sent with its total size and the new length of 4; the remaining bytes are zero.
  // The 32 extra bytes leave room for the name at its end.
  reinterpret_cast<EFI_FILE_INFO *>(Info.data())->Size = Info.size();
  reinterpret_cast<EFI_FILE_INFO *>(Info.data())->FileSize = 4;
  ASSERT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_SUCCESS);
  EXPECT_EQ(Contents.FindFile("\\NEW.TXT")->Bytes.size(), 4u);
  // Delete also closes the handle, so no Close follows and File must not be used again until the
  // next Open sets it.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(Contents.FindFile("\\NEW.TXT"), nullptr);
  // Two writes, a truncation and the delete leave a single entry, kept under the normalised key
  // even though the file itself is gone.
  EXPECT_EQ(Contents.Written, std::vector<std::string>{VolumeContents::Key("\\NEW.TXT")});
  // Read-only opens stay read-only.
  ASSERT_EQ(Root->Open(Root, &File, u"\\startup.nsh", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // The volume as a whole is writable now, so the refusal comes from the mode this handle was
  // opened with.
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "x"), EFI_ACCESS_DENIED);
  File->Close(File);
}

}  // namespace
}  // namespace sim::testing
