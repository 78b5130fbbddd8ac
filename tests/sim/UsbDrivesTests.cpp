// USB drives plugged in and pulled while firmware runs, seen as firmware
// sees them: through LocateHandleBuffer, the device path and the file
// system.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/UsbIo.h"
#include "sim/DevicePathBuilder.h"
#include "sim/devices/UsbDrives.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "tests/sim/SimTestSupport.h"
#include "tests/sim/VolumeTestSupport.h"

namespace sim::testing {
namespace {

// Plugs simulated USB drives in and out and compares what the boot services then report.
// FileSystems, PathOf and LabelOf turn protocol calls into plain values: the handles in the order
// they were located, the raw bytes of a device path, and a volume label. A failed lookup gives an
// empty list, an empty path or "?", so a comparison fails instead of the helper crashing.
// FileSystems copies the handles before it frees the buffer, which LocateHandleBuffer leaves to
// its caller.
std::vector<EFI_HANDLE> FileSystems(EFI_BOOT_SERVICES *Bs) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  std::vector<EFI_HANDLE> Out;
  if (Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles) ==
      EFI_SUCCESS) {
    Out.assign(Handles, Handles + Count);
    Bs->FreePool(Handles);
  }
  return Out;
}

// Copies the path node by node, end node included, so that two paths can be compared as byte
// vectors. It relies on a well-formed path, as the end node is the only thing that stops the walk.
std::vector<uint8_t> PathOf(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) {
  VOID *Path = nullptr;
  if (Bs->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path) != EFI_SUCCESS) {
    return {};
  }
  std::vector<uint8_t> Out;
  const auto *Node = static_cast<const uint8_t *>(Path);
  for (;;) {
    // Bytes 2 and 3 hold the node's length, low byte first, with the four header bytes counted in.
    // An end node with 04 00 there gives 4 | (0 << 8) = 4.
    size_t Length = Node[2] | (Node[3] << 8);
    Out.insert(Out.end(), Node, Node + Length);
    // Tested after the copy, so the end node is in the result.
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      return Out;
    }
    Node += Length;
  }
}

// The label GetInfo tells for the volume of the handle.
std::string LabelOf(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  // The order matters: OpenVolume is reached only when the first call succeeded and Fs points to a
  // protocol.
  if (Bs->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs)) != EFI_SUCCESS ||
      Fs->OpenVolume(Fs, &Root) != EFI_SUCCESS) {
    return "?";
  }
  // Room for the fixed fields and the label that follows them. Were it too small, GetInfo would
  // fail and the label would stay "?".
  std::vector<uint8_t> Info(512);
  UINTN Size = Info.size();
  std::string Label = "?";
  if (Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()) == EFI_SUCCESS) {
    Label = ToUtf8(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->VolumeLabel);
  }
  Root->Close(Root);
  return Label;
}

// Late and Other are only descriptions of volumes; no drive exists until a test attaches one.
class UsbDrivesTest : public MachineTest {
 protected:
  void SetUp() override {
    M.RunPowerOnHooks();
    // The machine owns the object and the fixture keeps a plain pointer, so Drives must not be
    // deleted here.
    Drives = &M.OwnForBoot<UsbDrives>(M);
    Late.Label = "LATE";
    Late.AddFile("\\late.png", {{0x89, 'P', 'N', 'G'}, false});
    Other.Label = "OTHER DRIVE";
  }
  UsbDrives *Drives = nullptr;
  VolumeContents Late;
  VolumeContents Other;
};

TEST_F(UsbDrivesTest, APluggedDriveIsAUsbMassStorageVolumeOfItsOwn) {
  // The machine starts without any file system, so whatever is listed later comes from the drives.
  EXPECT_TRUE(FileSystems(Bs).empty());
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Drives->Attach(Late, &Handle), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(Bs), std::vector<EFI_HANDLE>{Handle});
  EXPECT_EQ(PathOf(Bs, Handle), UsbDrives::PortPath(UsbDrives::kFirstPort));
  // The same path spelled out by hand, so that an error in PortPath cannot hide by being on both
  // sides of the comparison. The first port is 4 here.
  EXPECT_EQ(PathOf(Bs, Handle), DevicePathBuilder().PciRoot().Pci(0x14, 0).Usb(4, 0).Build());
  EXPECT_EQ(LabelOf(Bs, Handle), "LATE");
  VOID *Interface = nullptr;
  // Block I/O has to stay last: Interface keeps the pointer from the final pass, and the cast
  // below takes it for that protocol.
  for (const EFI_GUID *Guid : {&gEfiUsbIoProtocolGuid, &gEfiBlockIoProtocolGuid}) {
    EXPECT_EQ(Bs->HandleProtocol(Handle, Guid, &Interface), EFI_SUCCESS);
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  EXPECT_TRUE(BlockIo->Media->RemovableMedia);
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo)), EFI_SUCCESS);
  EFI_USB_DEVICE_DESCRIPTOR Descriptor = {};
  ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.IdVendor, UsbDrives::kVendorId);

  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Drives->Attach(Other, &Second), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(Bs), (std::vector<EFI_HANDLE>{Handle, Second})) << "a later drive comes later";
  // The second drive gets the next port, not the first one's.
  EXPECT_EQ(PathOf(Bs, Second), UsbDrives::PortPath(UsbDrives::kFirstPort + 1));
  EXPECT_EQ(LabelOf(Bs, Second), "OTHER DRIVE");
}

TEST_F(UsbDrivesTest, APulledDriveIsGoneFromEveryList) {
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Drives->Attach(Late, &First), EFI_SUCCESS);
  ASSERT_EQ(Drives->Attach(Other, &Second), EFI_SUCCESS);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(First, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs)),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  // The volume is opened before the pull and Root is kept on purpose, to see what an old pointer
  // answers afterwards.
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);

  EXPECT_EQ(Drives->Detach("LATE"), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(Bs), std::vector<EFI_HANDLE>{Second});
  // A handle exists only as long as it carries a protocol, so this also catches an interface that
  // the lists above do not ask for.
  EXPECT_FALSE(M.Protocols().IsHandle(First)) << "no interface is left on the handle";
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Handles, Handles + Count), std::vector<EFI_HANDLE>{Second});
  Bs->FreePool(Handles);
  EFI_FILE_PROTOCOL *File = nullptr;
  // The answer is "no medium" rather than "not found": the file was on the drive, but the drive is
  // gone.
  EXPECT_EQ(Root->Open(Root, &File, u"\\late.png", EFI_FILE_MODE_READ, 0), EFI_NO_MEDIA)
      << "a file system kept open from before answers no medium";
  // A second pull finds no drive of that label and changes nothing for the one still plugged in.
  EXPECT_EQ(Drives->Detach("LATE"), EFI_NOT_FOUND);
  EXPECT_EQ(Drives->Find("LATE"), nullptr);

  // Plugged in again: a new handle at a new port.
  EFI_HANDLE Again = nullptr;
  ASSERT_EQ(Drives->Attach(Late, &Again), EFI_SUCCESS);
  EXPECT_EQ(FileSystems(Bs), (std::vector<EFI_HANDLE>{Second, Again}));
  // Late had the first port and Other the second, so the new one is the third. The port freed by
  // the pull is not given out again.
  EXPECT_EQ(PathOf(Bs, Again), UsbDrives::PortPath(UsbDrives::kFirstPort + 2));
  EXPECT_EQ(LabelOf(Bs, Again), "LATE");
  // Using Root after the pull must not count as a fault either.
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

// With twelve volumes the numbers reach two digits, so an order by name, with VOL10 before VOL2,
// would show up here.
TEST(ManyVolumesMachineTest, TwelveVolumesComeInOrderWithTheirOwnFiles) {
  ManyVolumesMachine Many;
  EFI_BOOT_SERVICES *Bs = Many.M.BootServices();
  std::vector<EFI_HANDLE> Handles = FileSystems(Bs);
  ASSERT_EQ(Handles.size(), 12u);
  for (size_t K = 0; K < Handles.size(); K++) {
    SCOPED_TRACE(K);
    EXPECT_EQ(Handles[K], Many.Drive(K)->Handle());
    EXPECT_EQ(LabelOf(Bs, Handles[K]), "VOL" + std::to_string(K));
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = Many.Drive(K)->Volume()->Protocol();
    ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *File = nullptr;
    std::u16string Own = FromUtf8("\\vol" + std::to_string(K) + ".txt");
    // The neighbour's file, wrapping round at the end: volume 11 looks for vol0.txt.
    std::u16string Next = FromUtf8("\\vol" + std::to_string((K + 1) % 12) + ".txt");
    ASSERT_EQ(Root->Open(Root, &File, Own.c_str(), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    char Text[4] = {};
    // Size goes in as the room in Text and comes back as the bytes read, 1 for "7" and 2 for "11".
    // The string is built with it because a file's contents carry no terminator.
    UINTN Size = sizeof(Text);
    ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
    EXPECT_EQ(std::string(Text, Size), std::to_string(K));
    File->Close(File);
    // A volume that showed another one's files would pass the read above if they were all merged,
    // but not this.
    EXPECT_EQ(Root->Open(Root, &File, Next.c_str(), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    Root->Close(Root);
  }
}

}  // namespace
}  // namespace sim::testing
