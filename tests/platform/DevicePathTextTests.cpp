// Device path text: one case per node form, then whole paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/platform/DevicePathBuilder.h"
#include "tests/platform/FakeFirmware.h"
#include "tests/platform/TestText.h"

namespace {

using fake::DevicePathBuilder;
using fake::FirmwareTest;
using fake::NodeData;

// The GUID that the vendor, Infiniband, partition and firmware-volume cases put into their nodes.
// kGuidText below is its printed form, so the two must change together.
const EFI_GUID &TestGuid() { return gEfiGlobalVariableGuid; }
const std::string kGuidText = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

// Conversion results are pool memory owned by the caller, and FirmwareTest::TearDown fails a test
// that leaves pool memory live. Text returned by a conversion therefore has to pass through Take
// or FreePool.
class DevicePathTextTest : public FirmwareTest {
 protected:
  // The text of a pool string the library returned; frees it.
  std::string Take(CHAR16 *Text) {
    // A failed conversion becomes a visible text mismatch. The marker also differs from "", which
    // is the valid text of an empty path.
    if (Text == nullptr) {
      return "<NULL>";
    }
    // The characters are copied before the free, because the pool string is gone after FreePool.
    std::string Result = fake::Narrow(Text);
    FreePool(Text);
    return Result;
  }
};

// One row of the node table. Node holds a single node without an end node, so the same row can
// serve the node conversion as it is and the path conversion once End is added.
struct NodeTextCase {
  std::string Expected;
  DevicePathBuilder Node;
};

// The payload is the hardware ID followed by the unique ID, 32 bits each. The text depends on the
// ID: 0x0A03 prints as PciRoot, 0x0A08 as PcieRoot, and the others in the table as
// Acpi(PNPxxxx,uid).
DevicePathBuilder Acpi(uint32_t Hid, uint32_t Uid) {
  return DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_DP, NodeData().U32(Hid).U32(Uid));
}
DevicePathBuilder Hw(uint8_t SubType, const NodeData &Data) {
  return DevicePathBuilder().Node(HARDWARE_DEVICE_PATH, SubType, Data);
}
// Payload fields follow the node layout, which can differ from the order of the text. The IPv4
// node stores the local address first and the remote one second, while the text starts with the
// remote address and prints neither port.
DevicePathBuilder Msg(uint8_t SubType, const NodeData &Data) {
  return DevicePathBuilder().Node(MESSAGING_DEVICE_PATH, SubType, Data);
}
// For a hard drive, start and size precede the signature in the node but follow it in the text.
// The last payload byte selects the signature form: 2 prints GPT and a GUID, 1 prints MBR and a
// 32-bit number.
DevicePathBuilder Media(uint8_t SubType, const NodeData &Data) {
  return DevicePathBuilder().Node(MEDIA_DEVICE_PATH, SubType, Data);
}
// Four address bytes in the order they are read aloud. Callers append them to a larger payload
// through Get and Bytes.
NodeData Ipv4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  return NodeData().U8(A).U8(B).U8(C).U8(D);
}

// Builds the table that EveryNodeForm runs. Chained calls append payload fields in node order, so
// both their order and their widths matter: a U16 where the node has a U32 would shift the fields
// behind it and could make the node too short for its named form.
std::vector<NodeTextCase> NodeCases() {
  const std::vector<uint8_t> Fe80Local = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> Remote6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0,    0,
                                        0,    0,    0,    0,    0, 0, 0xAB, 0xCD};
  const std::vector<uint8_t> Zero16(16, 0);
  // IPv6 groups print as lower-case hex without leading zeros, and runs of zero groups are written
  // out. The bytes 0D B8 become db8, and the five zero groups stay as five zeros instead of "::".
  const std::string Remote6Text = "2001:db8:0:0:0:0:0:abcd";
  const std::string Zero6Text = "0:0:0:0:0:0:0:0";
  // Local, remote, ports, UDP, stateless origin, prefix 64, no gateway.
  const NodeData Ipv6Node =
      NodeData().Bytes(Fe80Local).Bytes(Remote6).U16(0).U16(0).U16(17).U8(1).U8(64).Bytes(Zero16);
  // Several rows come in pairs that pin one decision. Interface type 1 prints 6 of the 32 MAC
  // address bytes, type 6 prints all 32. An IPv4 payload of 15 bytes ends after the origin byte,
  // so its text has no gateway or mask. The last rows show the fallback Path(type,subtype,bytes):
  // a hard-drive payload of U32(1) and one zero byte is too short for its fields and prints as
  // 0100000000. An empty URI is not too short and prints as Uri().
  return {
      // ACPI
      {"PciRoot(0x0)", Acpi(EISA_PNP_ID(0x0A03), 0)},
      {"PcieRoot(0x1)", Acpi(EISA_PNP_ID(0x0A08), 1)},
      {"Acpi(PNP0501,0x0)", Acpi(EISA_PNP_ID(0x0501), 0)},
      {"Acpi(PNP0303,0x2)", Acpi(EISA_PNP_ID(0x0303), 2)},
      {"AcpiAdr(0x80010100)",
       DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, NodeData().U32(0x80010100))},
      {"AcpiAdr(0x1,0x2)",
       DevicePathBuilder().Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, NodeData().U32(1).U32(2))},
      // Hardware
      {"Pci(0x1F,0x2)", DevicePathBuilder().Pci(0x1F, 2)},
      {"MemoryMapped(0xB,0xFED00000,0xFED003FF)",
       Hw(HW_MEMMAP_DP, NodeData().U32(0xB).U64(0xFED00000).U64(0xFED003FF))},
      {"VenHw(" + kGuidText + ")", Hw(HW_VENDOR_DP, NodeData().Guid(TestGuid()))},
      {"VenHw(" + kGuidText + ",0102AB)",
       Hw(HW_VENDOR_DP, NodeData().Guid(TestGuid()).U8(1).U8(2).U8(0xAB))},
      {"Ctrl(0x1)", Hw(HW_CONTROLLER_DP, NodeData().U32(1))},
      // Messaging
      {"Ata(Primary,Master,0x0)", Msg(MSG_ATAPI_DP, NodeData().U8(0).U8(0).U16(0))},
      {"Ata(Secondary,Slave,0x1)", Msg(MSG_ATAPI_DP, NodeData().U8(1).U8(1).U16(1))},
      {"Scsi(0x1,0x2)", Msg(MSG_SCSI_DP, NodeData().U16(1).U16(2))},
      {"Fibre(0x1122334455667788,0x1)",
       Msg(MSG_FIBRECHANNEL_DP, NodeData().U32(0).U64(0x1122334455667788).U64(1))},
      {"USB(0x3,0x0)", Msg(MSG_USB_DP, NodeData().U8(3).U8(0))},
      {"I2O(0x7)", Msg(MSG_I2O_DP, NodeData().U32(7))},
      {"Infiniband(0x1," + kGuidText + ",0x2,0x3,0x4)",
       Msg(MSG_INFINIBAND_DP, NodeData().U32(1).Guid(TestGuid()).U64(2).U64(3).U64(4))},
      {"VenMsg(" + kGuidText + ")", Msg(MSG_VENDOR_DP, NodeData().Guid(TestGuid()))},
      {"MAC(001122AABBCC,0x1)",
       Msg(MSG_MAC_ADDR_DP, NodeData()
                                .Bytes({0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC})
                                .Bytes(std::vector<uint8_t>(26))
                                .U8(1))},
      {"MAC(" + std::string(62, '0') + "FF,0x6)",
       Msg(MSG_MAC_ADDR_DP, NodeData().Bytes(std::vector<uint8_t>(31)).U8(0xFF).U8(6))},
      {"IPv4(192.168.0.2,TCP,Static,192.168.0.10,192.168.0.1,255.255.255.0)",
       Msg(MSG_IPv4_DP, NodeData()
                            .Bytes(Ipv4(192, 168, 0, 10).Get())
                            .Bytes(Ipv4(192, 168, 0, 2).Get())
                            .U16(0)
                            .U16(80)
                            .U16(6)
                            .U8(1)
                            .Bytes(Ipv4(192, 168, 0, 1).Get())
                            .Bytes(Ipv4(255, 255, 255, 0).Get()))},
      {"IPv4(10.0.0.1,UDP,DHCP,0.0.0.0)",
       Msg(MSG_IPv4_DP,
           NodeData().U32(0).Bytes(Ipv4(10, 0, 0, 1).Get()).U16(0).U16(69).U16(17).U8(0))},
      {"IPv6(" + Remote6Text + ",UDP,StatelessAutoConfigure,fe80:0:0:0:0:0:0:1," + Zero6Text +
           ",64)",
       Msg(MSG_IPv6_DP, Ipv6Node)},
      {"Uart(115200,8,N,1)", Msg(MSG_UART_DP, NodeData().U32(0).U64(115200).U8(8).U8(1).U8(1))},
      {"Uart(9600,7,E,1.5)", Msg(MSG_UART_DP, NodeData().U32(0).U64(9600).U8(7).U8(2).U8(2))},
      {"Uart(0,0,D,D)", Msg(MSG_UART_DP, NodeData().U32(0).U64(0).U8(0).U8(0).U8(0))},
      {"UsbClass(0x1234,0xABCD,0x3,0x1,0x2)",
       Msg(MSG_USB_CLASS_DP, NodeData().U16(0x1234).U16(0xABCD).U8(3).U8(1).U8(2))},
      {"Unit(0x3)", Msg(MSG_DEVICE_LOGICAL_UNIT_DP, NodeData().U8(3))},
      {"Sata(0x0,0xFFFF,0x0)", DevicePathBuilder().Sata(0, 0xFFFF, 0)},
      {"Vlan(100)", Msg(MSG_VLAN_DP, NodeData().U16(100))},
      {"NVMe(0x1,01-02-03-04-05-06-07-08)",
       Msg(MSG_NVME_NAMESPACE_DP, NodeData().U32(1).Bytes({1, 2, 3, 4, 5, 6, 7, 8}))},
      {"Uri(http://boot.test/x.efi)",
       Msg(MSG_URI_DP, NodeData().Ascii("http://boot.test/x.efi", false))},
      {"Uri()", Msg(MSG_URI_DP, NodeData())},
      // Media
      {"HD(1,GPT," + kGuidText + ",0x800,0x100000)",
       Media(MEDIA_HARDDRIVE_DP,
             NodeData().U32(1).U64(0x800).U64(0x100000).Guid(TestGuid()).U8(2).U8(2))},
      {"HD(2,MBR,0x1234ABCD,0x3F,0x2000)",
       Media(MEDIA_HARDDRIVE_DP, NodeData()
                                     .U32(2)
                                     .U64(0x3F)
                                     .U64(0x2000)
                                     .U32(0x1234ABCD)
                                     .Bytes(std::vector<uint8_t>(12))
                                     .U8(1)
                                     .U8(1))},
      {"CDROM(0x0,0x10,0x200)", Media(MEDIA_CDROM_DP, NodeData().U32(0).U64(0x10).U64(0x200))},
      {"VenMedia(" + kGuidText + ",FF)",
       Media(MEDIA_VENDOR_DP, NodeData().Guid(TestGuid()).U8(0xFF))},
      {"\\EFI\\BOOT\\BOOTX64.EFI", DevicePathBuilder().File(u"\\EFI\\BOOT\\BOOTX64.EFI")},
      {"Media(" + kGuidText + ")", Media(MEDIA_PROTOCOL_DP, NodeData().Guid(TestGuid()))},
      {"FvFile(" + kGuidText + ")", Media(MEDIA_PIWG_FW_FILE_DP, NodeData().Guid(TestGuid()))},
      {"Fv(" + kGuidText + ")", Media(MEDIA_PIWG_FW_VOL_DP, NodeData().Guid(TestGuid()))},
      {"Offset(0x100,0x1FF)",
       Media(MEDIA_RELATIVE_OFFSET_RANGE_DP, NodeData().U32(0).U64(0x100).U64(0x1FF))},
      // BBS
      {"BBS(HD,\"Disk 0\",0x0)",
       DevicePathBuilder().Node(BBS_DEVICE_PATH, BBS_BBS_DP,
                                NodeData().U16(BBS_TYPE_HARDDRIVE).U16(0).Ascii("Disk 0", true))},
      {"BBS(0x80,\"Net\",0x1)",
       DevicePathBuilder().Node(BBS_DEVICE_PATH, BBS_BBS_DP,
                                NodeData().U16(BBS_TYPE_BEV).U16(1).Ascii("Net", true))},
      // Nodes without a name, and named nodes too short for their fields.
      {"Path(1,6,0102)", Hw(HW_BMC_DP, NodeData().U8(1).U8(2))},
      {"Path(9,1)", DevicePathBuilder().Node(9, 1)},
      {"Path(1,1,00)", Hw(HW_PCI_DP, NodeData().U8(0))},
      {"Path(4,1,0100000000)", Media(MEDIA_HARDDRIVE_DP, NodeData().U32(1).U8(0))},
  };
}

TEST_F(DevicePathTextTest, EveryNodeForm) {
  for (const NodeTextCase &Case : NodeCases()) {
    SCOPED_TRACE(Case.Expected);
    // End is added to a copy because the table row is const, and because the node conversion below
    // uses the row without an end node. Both conversions must give the same text for a single
    // node.
    DevicePathBuilder Path = Case.Node;
    Path.End();
    EXPECT_EQ(Take(ConvertDeviceNodeToText(Case.Node.Path())), Case.Expected);
    EXPECT_EQ(Take(ConvertDevicePathToText(Path.Path())), Case.Expected);
  }
}

// Checks the separators between nodes. A slash joins two nodes of one instance, and an
// end-of-instance node gives a comma with no slash on either side.
TEST_F(DevicePathTextTest, NodesJoinWithSlashesAndInstancesWithCommas) {
  DevicePathBuilder Boot =
      DevicePathBuilder()
          .PciRoot(0)
          .Pci(0x1F, 2)
          .Sata(0, 0xFFFF, 0)
          .Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP,
                NodeData().U32(1).U64(0x800).U64(0x100000).Guid(TestGuid()).U8(2).U8(2))
          .File(u"\\EFI\\BOOT\\BOOTX64.EFI")
          .End();
  // The file name keeps its own leading backslash, so the joining slash and the backslash both
  // appear before EFI.
  EXPECT_EQ(Take(ConvertDevicePathToText(Boot.Path())),
            "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT," + kGuidText +
                ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI");

  DevicePathBuilder Consoles =
      DevicePathBuilder().PciRoot(0).Pci(2, 0).EndInstance().PciRoot(0).Pci(3, 0).End();
  EXPECT_EQ(Take(ConvertDevicePathToText(Consoles.Path())),
            "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x0)/Pci(0x3,0x0)");
  // A path with nothing but its end node gives an empty string and not null. The temporary builder
  // lives until the end of the full expression, so the path exists while it is converted.
  EXPECT_EQ(Take(ConvertDevicePathToText(DevicePathBuilder().End().Path())), "");
}

TEST_F(DevicePathTextTest, FileNameAfterAnOddLengthNode) {
  // The 11-byte USB class node leaves the file name at an odd address.
  DevicePathBuilder Path =
      DevicePathBuilder()
          .Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, NodeData().U16(1).U16(2).U8(3).U8(4).U8(5))
          .File(u"\\k.efi")
          .End();
  // The first node has 4 header bytes and 7 payload bytes, so the file node starts at offset 11
  // and its first character at offset 15. The name must be read without assuming 2-byte alignment.
  EXPECT_EQ(Take(ConvertDevicePathToText(Path.Path())), "UsbClass(0x1,0x2,0x3,0x4,0x5)/\\k.efi");
}

// The node length has to bound the text. A reader that looked for a terminator would run on from
// "ab" into the header of the BBS node, and from "Stick" into the end node.
TEST_F(DevicePathTextTest, StringsStopAtTheEndOfTheirNode) {
  // Neither the file name nor the BBS description is terminated.
  DevicePathBuilder Path =
      DevicePathBuilder()
          .Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, NodeData().U16('a').U16('b'))
          .Node(BBS_DEVICE_PATH, BBS_BBS_DP,
                NodeData().U16(BBS_TYPE_USB).U16(0).Ascii("Stick", false))
          .End();
  EXPECT_EQ(Take(ConvertDevicePathToText(Path.Path())), "ab/BBS(USB,\"Stick\",0x0)");
}

// Converted on its own, an end-of-instance node is the comma that separates instances, and the
// final end node has no text.
TEST_F(DevicePathTextTest, EndNodesAlone) {
  EXPECT_EQ(Take(ConvertDeviceNodeToText(DevicePathBuilder().EndInstance().Path())), ",");
  EXPECT_EQ(Take(ConvertDeviceNodeToText(DevicePathBuilder().End().Path())), "");
}

TEST_F(DevicePathTextTest, InvalidInputGivesNull) {
  EXPECT_EQ(ConvertDevicePathToText(nullptr), nullptr);
  EXPECT_EQ(ConvertDeviceNodeToText(nullptr), nullptr);
  // The bad node follows a good one, so the conversion has to give up midway. The result is null
  // and not the text so far, and TearDown notices if partial text stays allocated.
  EXPECT_EQ(ConvertDevicePathToText(DevicePathBuilder().Pci(0, 0).RawNode(1, 1, 2).End().Path()),
            nullptr);
  EXPECT_EQ(ConvertDeviceNodeToText(DevicePathBuilder().RawNode(1, 1, 3).Path()), nullptr);
}

// Repeats one conversion and lets a later allocation fail on each pass, until a pass gets through.
// This covers a failure of the first allocation as well as of the growths after it.
TEST_F(DevicePathTextTest, RunningOutOfMemoryAnywhereGivesNullAndLeaksNothing) {
  DevicePathBuilder Long;
  for (int Index = 0; Index < 12; Index++) {
    // The mask keeps the PCI function within 0 to 7; index 11, for example, gives function 3.
    Long.PciRoot(Index).Pci(0x1F, Index & 7);
  }
  Long.File(u"\\a\\rather\\long\\file\\name\\to\\force\\several\\growths.efi").End();
  CHAR16 *Reference = ConvertDevicePathToText(Long.Path());
  ASSERT_NE(Reference, nullptr);
  const std::string Expected = Take(Reference);
  // This counts successful allocations since SetUp, which here come from the reference conversion.
  // More than two are required so that the loop below also fails a growth and not just the first
  // allocation.
  size_t Allocations = Firmware().AllocationCount();
  ASSERT_GT(Allocations, 2u) << "the text should grow more than once";

  // The loop has no condition because the number of passes depends on the conversion. If it needs
  // four allocations, passes 0 to 3 fail and pass 4 succeeds and breaks out.
  for (size_t Successes = 0;; Successes++) {
    SCOPED_TRACE("failing after " + std::to_string(Successes) + " allocations");
    Firmware().FailAllocationAfter(Successes);
    CHAR16 *Text = ConvertDevicePathToText(Long.Path());
    // In the pass that succeeds the countdown has not fired yet, so it is disarmed here before it
    // can hit a later allocation.
    Firmware().StopFailingAllocations();
    // A returned text must be the one live allocation, which means that outgrown buffers were
    // released. After a failure nothing may be left.
    ASSERT_EQ(Firmware().LiveAllocations(), Text != nullptr ? 1u : 0u);
    if (Text != nullptr) {
      EXPECT_EQ(Take(Text), Expected);
      break;
    }
    // Bounds the loop, so a conversion that keeps returning null fails the test instead of running
    // forever.
    ASSERT_LT(Successes, 64u);
  }
}

}  // namespace
