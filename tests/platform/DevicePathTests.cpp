// Device path walking, validation and building.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/platform/DevicePathBuilder.h"
#include "tests/platform/FakeFirmware.h"

namespace {

using fake::BytesOf;
using fake::DevicePathBuilder;
using fake::FirmwareTest;
using fake::NodeData;

class DevicePathTest : public FirmwareTest {
 protected:
  // The bytes of a pool path the library returned; frees it.
  std::vector<uint8_t> Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // ADD_FAILURE records the failure and carries on, whereas a fatal ASSERT cannot be used in a
    // function that returns a value. The empty result then also fails the caller's comparison.
    if (Path == nullptr) {
      ADD_FAILURE() << "no path returned";
      return {};
    }
    // The size is taken from the path's own nodes and then compared with the pool allocation,
    // which catches a buffer that is too large as well as one too small. Both reads and the copy
    // must come before FreePool.
    UINTN Size = GetDevicePathSize(Path);
    EXPECT_EQ(Firmware().AllocationSize(Path), Size) << "pool buffer not sized to the path";
    std::vector<uint8_t> Bytes = BytesOf(Path, Size);
    FreePool(Path);
    return Bytes;
  }
};

// Left without an end node so that callers can add more nodes first. The three nodes take 12 + 6 +
// 10 = 28 bytes, hence 32 once End() is added.
DevicePathBuilder SataDisk() {
  return DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0);
}

TEST_F(DevicePathTest, NodeAccessors) {
  DevicePathBuilder Path = SataDisk().End();
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path.Path();
  EXPECT_EQ(DevicePathType(Node), ACPI_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(Node), ACPI_DP);
  // Two 32-bit fields after the 4-byte header give 12; the PCI node below has two single bytes and
  // gives 6.
  EXPECT_EQ(DevicePathNodeLength(Node), 12u);
  Node = NextDevicePathNode(Node);
  EXPECT_EQ(DevicePathType(Node), HARDWARE_DEVICE_PATH);
  EXPECT_EQ(DevicePathNodeLength(Node), 6u);
  // Two steps at once, over the PCI node and then the SATA node, to land on the end node.
  Node = NextDevicePathNode(NextDevicePathNode(Node));
  EXPECT_TRUE(IsDevicePathEnd(Node));
  EXPECT_TRUE(IsDevicePathEndType(Node));
  EXPECT_FALSE(IsDevicePathEndInstance(Node));

  uint8_t Built[8] = {};
  // The length sits in bytes 2 and 3, low byte first, so 0x1234 is stored as 34 12.
  SetDevicePathNodeLength(Built, 0x1234);
  EXPECT_EQ(Built[2], 0x34);
  EXPECT_EQ(Built[3], 0x12);
  SetDevicePathEndNode(Built);
  EXPECT_EQ(std::vector<uint8_t>(Built, Built + 4), (std::vector<uint8_t>{0x7F, 0xFF, 4, 0}));
}

TEST_F(DevicePathTest, WalksStopAtDamagedNodes) {
  // A length of 0 would make a plain pointer advance return the same node forever. The buffer also
  // has no end node, so a walk must stop on the length alone.
  DevicePathBuilder Damaged = DevicePathBuilder().RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0);
  EXPECT_EQ(NextDevicePathNode(Damaged.Path()), nullptr);
  EXPECT_EQ(NextDevicePathNode(nullptr), nullptr);
  // Null counts as an end, which is what lets a loop finish after NextDevicePathNode has returned
  // null.
  EXPECT_TRUE(IsDevicePathEnd(nullptr));
  EXPECT_TRUE(IsDevicePathEndInstance(nullptr));

  // A walk written the usual way ends instead of spinning on the node.
  int Steps = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Damaged.Path(); !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    // The expected walk takes one step: the damaged node is visited, the next pointer is null and
    // the loop ends. The bound turns an endless loop into a failure.
    ASSERT_LT(++Steps, 10);
  }
}

TEST_F(DevicePathTest, Validity) {
  // With its header each node is exactly 4000 bytes, a length that is fine by itself. Seventeen of
  // them plus the end node make 68004 bytes, so only the total can be the reason for refusal.
  std::vector<uint8_t> Large(4000 - 4, 0);
  DevicePathBuilder Oversized;
  for (int Index = 0; Index < 17; Index++) {
    Oversized.Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, NodeData().Bytes(Large));
  }
  Oversized.End();

  // A MaxSize of 0 means the caller gives no bound. Valid depends on MaxSize but Size does not, so
  // a path can be invalid under a tight bound and still have a full size.
  struct ValidityCase {
    const char *Name;
    DevicePathBuilder Path;
    UINTN MaxSize;
    bool Valid;
    UINTN Size;  // GetDevicePathSize
  };
  // Sizes are sums of node lengths: two instances take 28 + 4 + 12 + 4 = 48, and the 36-byte
  // vendor node takes 4 + 36 + 4 = 44. A bound of 30 covers the 28 bytes of device nodes but cuts
  // the end node in half. Paths that are malformed in themselves report size 0, including one
  // whose end node is longer than its 4-byte header.
  const std::vector<ValidityCase> Cases = {
      {"lone end node", DevicePathBuilder().End(), 0, true, 4},
      {"three nodes", SataDisk().End(), 0, true, 32},
      {"two instances", SataDisk().EndInstance().PciRoot(1).End(), 0, true, 48},
      {"exactly inside the bound", SataDisk().End(), 32, true, 32},
      {"one byte past the bound", SataDisk().End(), 31, false, 32},
      {"bound cuts a header", SataDisk().End(), 2, false, 32},
      {"node shorter than a header",
       DevicePathBuilder()
           .Pci(0, 0)
           .RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3, NodeData().U8(0))
           .End(),
       0, false, 0},
      {"zero-length node", DevicePathBuilder().RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 0).End(), 0,
       false, 0},
      {"node running past the bound",
       DevicePathBuilder()
           .Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, NodeData().Bytes(std::vector<uint8_t>(36)))
           .End(),
       10, false, 44},
      {"end node outside the bound", SataDisk().End(), 30, false, 32},
      {"end node with data", DevicePathBuilder().Pci(0, 0).Node(0x7F, 0xFF, NodeData().U32(0)), 0,
       false, 0},
      {"more than the sane total", Oversized, 0, false, 0},
  };
  for (const ValidityCase &Case : Cases) {
    // Adds the case name to any failure message, since all cases share the same two checks.
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(IsDevicePathValid(Case.Path.Path(), Case.MaxSize), Case.Valid ? TRUE : FALSE);
    EXPECT_EQ(GetDevicePathSize(Case.Path.Path()), Case.Size);
  }
  EXPECT_FALSE(IsDevicePathValid(nullptr, 0));
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Oversized.Size(), 17u * 4000 + 4);
  // A larger bound from the caller does not lift the limit.
  EXPECT_TRUE(IsDevicePathValid(SataDisk().End().Path(), DEVICE_PATH_SIZE_LIMIT * 4));
  // The bound here covers the whole buffer, so it is the size limit that refuses the path.
  EXPECT_FALSE(IsDevicePathValid(Oversized.Path(), Oversized.Size()));
}

TEST_F(DevicePathTest, NodeCount) {
  // The end node is not counted. A malformed path also gives 0, as the last check shows, so 0
  // alone does not tell an empty path from a bad one.
  EXPECT_EQ(GetDevicePathNodeCount(DevicePathBuilder().End().Path()), 0u);
  EXPECT_EQ(GetDevicePathNodeCount(SataDisk().End().Path()), 3u);
  EXPECT_EQ(GetDevicePathNodeCount(DevicePathBuilder().RawNode(1, 1, 2).End().Path()), 0u);
}

TEST_F(DevicePathTest, Duplicate) {
  DevicePathBuilder Path = SataDisk().End();
  EXPECT_EQ(Take(DuplicateDevicePath(Path.Path())), Path.Bytes());
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
  // A declared length of 1 is shorter than the header, so there is no size to copy and the result
  // is null.
  EXPECT_EQ(DuplicateDevicePath(DevicePathBuilder().RawNode(1, 1, 1).Path()), nullptr);
  // Armed directly before the call it is meant for, after the earlier copies have been made and
  // freed.
  Firmware().FailNextAllocation();
  EXPECT_EQ(DuplicateDevicePath(Path.Path()), nullptr);
}

TEST_F(DevicePathTest, AppendDevicePath) {
  DevicePathBuilder First = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End();
  DevicePathBuilder Second = DevicePathBuilder().Sata(1, 0xFFFF, 0).File(u"\\a").End();
  DevicePathBuilder Joined =
      DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(1, 0xFFFF, 0).File(u"\\a").End();
  DevicePathBuilder End = DevicePathBuilder().End();

  // The first path loses its 4-byte end node and the second keeps its own: 22 - 4 + 24 = 42 bytes,
  // the size of Joined.
  EXPECT_EQ(Take(AppendDevicePath(First.Path(), Second.Path())), Joined.Bytes());
  // A null path acts as an empty one on either side, and two nulls still yield an allocated lone
  // end node rather than null.
  EXPECT_EQ(Take(AppendDevicePath(nullptr, Second.Path())), Second.Bytes());
  EXPECT_EQ(Take(AppendDevicePath(First.Path(), nullptr)), First.Bytes());
  EXPECT_EQ(Take(AppendDevicePath(nullptr, nullptr)), End.Bytes());
  EXPECT_EQ(Take(AppendDevicePath(First.Path(), End.Path())), First.Bytes());
  EXPECT_EQ(Take(AppendDevicePath(End.Path(), Second.Path())), Second.Bytes());

  // Only the final end node of the first path goes; its instances stay.
  DevicePathBuilder TwoInstances = DevicePathBuilder().PciRoot(0).EndInstance().PciRoot(1).End();
  DevicePathBuilder Expected =
      DevicePathBuilder().PciRoot(0).EndInstance().PciRoot(1).Sata(1, 0xFFFF, 0).File(u"\\a").End();
  EXPECT_EQ(Take(AppendDevicePath(TwoInstances.Path(), Second.Path())), Expected.Bytes());

  DevicePathBuilder Invalid = DevicePathBuilder().RawNode(1, 1, 2).End();
  // A malformed path on either side gives null, not a partial result. The third check shows that a
  // null second path does not let a bad first one through.
  EXPECT_EQ(AppendDevicePath(Invalid.Path(), Second.Path()), nullptr);
  EXPECT_EQ(AppendDevicePath(First.Path(), Invalid.Path()), nullptr);
  EXPECT_EQ(AppendDevicePath(Invalid.Path(), nullptr), nullptr);
  Firmware().FailNextAllocation();
  EXPECT_EQ(AppendDevicePath(First.Path(), Second.Path()), nullptr);
}

TEST_F(DevicePathTest, AppendDevicePathNode) {
  DevicePathBuilder Path = DevicePathBuilder().PciRoot(0).End();
  // Has no end node on purpose: the function takes a single node, sized by its own length field,
  // and supplies the end itself.
  DevicePathBuilder Node = DevicePathBuilder().Pci(3, 1);
  EXPECT_EQ(Take(AppendDevicePathNode(Path.Path(), Node.Path())),
            DevicePathBuilder().PciRoot(0).Pci(3, 1).End().Bytes());
  EXPECT_EQ(Take(AppendDevicePathNode(nullptr, Node.Path())),
            DevicePathBuilder().Pci(3, 1).End().Bytes());
  // With no node to add, the result is still a fresh pool copy, which Take frees.
  EXPECT_EQ(Take(AppendDevicePathNode(Path.Path(), nullptr)), Path.Bytes());
  EXPECT_EQ(Take(AppendDevicePathNode(nullptr, nullptr)), DevicePathBuilder().End().Bytes());
  // Lengths 3 and 0 are both below the 4-byte header, so the call fails whether the bad node is
  // the one added or part of the path.
  EXPECT_EQ(AppendDevicePathNode(Path.Path(), DevicePathBuilder().RawNode(1, 1, 3).Path()),
            nullptr);
  EXPECT_EQ(AppendDevicePathNode(DevicePathBuilder().RawNode(1, 1, 0).Path(), Node.Path()),
            nullptr);
}

TEST_F(DevicePathTest, CreateDeviceNode) {
  EFI_DEVICE_PATH_PROTOCOL *Node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, 6);
  ASSERT_NE(Node, nullptr);
  // Four header bytes, type 3, subtype 5 and length 6, then two data bytes that must come back
  // zeroed.
  EXPECT_EQ(BytesOf(Node, 6), (std::vector<uint8_t>{3, 5, 6, 0, 0, 0}));
  FreePool(Node);
  // A node cannot be shorter than its header, so 3 is refused.
  EXPECT_EQ(CreateDeviceNode(1, 1, 3), nullptr);
  Firmware().FailNextAllocation();
  EXPECT_EQ(CreateDeviceNode(1, 1, 8), nullptr);
}

TEST_F(DevicePathTest, FileDevicePathLayout) {
  // Media file-path node: type 4, subtype 4, length 4 + the name with its
  // terminator, then the end node.
  const std::vector<uint8_t> FileNode = {4, 4, 14, 0, '\\', 0, 'a', 0, '.', 0, 'b', 0, 0, 0};
  const std::vector<uint8_t> EndNode = {0x7F, 0xFF, 4, 0};

  std::vector<uint8_t> Expected = FileNode;
  Expected.insert(Expected.end(), EndNode.begin(), EndNode.end());
  // No handle and a handle without a device path both give the bare file path.
  EXPECT_EQ(Take(FileDevicePath(nullptr, u"\\a.b")), Expected);
  EXPECT_EQ(Take(FileDevicePath(Firmware().HandleWithoutDevicePath(), u"\\a.b")), Expected);

  DevicePathBuilder Disk = SataDisk().End();
  Firmware().SetDeviceHandlePath(Disk.Bytes());
  // The disk path drops its 4-byte end node before the file node and the closing end node follow:
  // 28 + 14 + 4 = 46 bytes.
  std::vector<uint8_t> OnDisk(Disk.Bytes().begin(), Disk.Bytes().end() - 4);
  OnDisk.insert(OnDisk.end(), Expected.begin(), Expected.end());
  EXPECT_EQ(Take(FileDevicePath(Firmware().DeviceHandle(), u"\\a.b")), OnDisk);

  // A file name is required, unlike the device handle.
  EXPECT_EQ(FileDevicePath(nullptr, nullptr), nullptr);
  Firmware().FailNextAllocation();
  EXPECT_EQ(FileDevicePath(Firmware().DeviceHandle(), u"\\a.b"), nullptr);
  // Repeats the failure at a later allocation than the check above; the result must be null there
  // too.
  Firmware().FailAllocationAfter(1);
  EXPECT_EQ(FileDevicePath(Firmware().DeviceHandle(), u"\\a.b"), nullptr);
}

TEST_F(DevicePathTest, DevicePathFromHandle) {
  DevicePathBuilder Disk = SataDisk().End();
  // The path has to be set on the fake handle before it is looked up.
  Firmware().SetDeviceHandlePath(Disk.Bytes());
  const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Firmware().DeviceHandle());
  ASSERT_NE(Path, nullptr);
  // Compared through BytesOf and not Take, so the returned path is not freed here.
  EXPECT_EQ(BytesOf(Path, Disk.Size()), Disk.Bytes());
  EXPECT_EQ(DevicePathFromHandle(Firmware().HandleWithoutDevicePath()), nullptr);
  EXPECT_EQ(DevicePathFromHandle(nullptr), nullptr);
}

TEST_F(DevicePathTest, Prefixes) {
  DevicePathBuilder Disk = SataDisk().File(u"\\x").End();
  struct PrefixCase {
    const char *Name;
    DevicePathBuilder Prefix;
    bool IsPrefix;
  };
  // The prefix's own end node takes no part in the match, so an empty path is a prefix of Disk.
  // Function 3 against 2 differs in a single data byte, which is enough to refuse it. A prefix
  // that matches all of Disk and then goes on is refused as well.
  const std::vector<PrefixCase> Cases = {
      {"whole path", SataDisk().File(u"\\x").End(), true},
      {"first nodes", DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).End(), true},
      {"empty path", DevicePathBuilder().End(), true},
      {"other function", DevicePathBuilder().PciRoot(0).Pci(0x1F, 3).End(), false},
      {"longer than the path", SataDisk().File(u"\\x").Pci(0, 0).End(), false},
      {"invalid", DevicePathBuilder().RawNode(2, 1, 2).End(), false},
  };
  for (const PrefixCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(IsDevicePathPrefix(Case.Prefix.Path(), Disk.Path()), Case.IsPrefix ? TRUE : FALSE);
  }
  // Null is not treated as an empty path here, unlike in the append functions.
  EXPECT_FALSE(IsDevicePathPrefix(nullptr, Disk.Path()));
}

}  // namespace
