// Device paths of simulated devices, built node by node as bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"

namespace sim {

// Each node method appends to m_bytes and returns the builder, so calls chain from the root
// outwards. PciRoot().Pci(0x1F, 2).Build() gives a 12-byte ACPI node, a 6-byte PCI node and the
// 4-byte end node, 22 bytes in all. The order of calls is the order of the path; nothing checks
// that one node makes sense after another.
class DevicePathBuilder {
 public:
  // PciRoot(Uid): the host bridge, ACPI PNP0A03.
  DevicePathBuilder &PciRoot(UINT32 Uid = 0) {
    ACPI_HID_DEVICE_PATH Node = {};
    // The macro packs the product number above the compressed "PNP" vendor code, giving
    // 0x0A0341D0.
    Node.HID = EISA_PNP_ID(0x0A03);
    Node.UID = Uid;
    return Add(ACPI_DEVICE_PATH, ACPI_DP, Node);
  }
  DevicePathBuilder &Pci(UINT8 Device, UINT8 Function) {
    PCI_DEVICE_PATH Node = {};
    Node.Device = Device;
    Node.Function = Function;
    return Add(HARDWARE_DEVICE_PATH, HW_PCI_DP, Node);
  }
  // AcpiAdr(Adr): a display output of a graphics controller.
  DevicePathBuilder &AcpiAdr(UINT32 Adr) {
    ACPI_ADR_DEVICE_PATH Node = {};
    Node.ADR = Adr;
    return Add(ACPI_DEVICE_PATH, ACPI_ADR_DP, Node);
  }
  DevicePathBuilder &Usb(UINT8 ParentPort, UINT8 Interface) {
    USB_DEVICE_PATH Node = {};
    Node.ParentPortNumber = ParentPort;
    Node.InterfaceNumber = Interface;
    return Add(MESSAGING_DEVICE_PATH, MSG_USB_DP, Node);
  }
  // UsbClass(Vendor,Product,Class,SubClass,Protocol): a short-form USB
  // path; 0xFFFF and 0xFF match any value.
  DevicePathBuilder &UsbClass(UINT16 VendorId, UINT16 ProductId, UINT8 Class = 0xFF, UINT8 SubClass = 0xFF,
                              UINT8 Protocol = 0xFF) {
    USB_CLASS_DEVICE_PATH Node = {};
    Node.VendorId = VendorId;
    Node.ProductId = ProductId;
    Node.DeviceClass = Class;
    Node.DeviceSubClass = SubClass;
    Node.DeviceProtocol = Protocol;
    return Add(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, Node);
  }
  // UsbWwid(Vendor,Product,Interface,"Serial"): a short-form USB path; the
  // serial number fills the rest of the node, without a terminator.
  DevicePathBuilder &UsbWwid(UINT16 VendorId, UINT16 ProductId, UINT16 Interface, const std::u16string &Serial) {
    USB_WWID_DEVICE_PATH Node = {};
    // Length counts the fixed part and the serial in bytes, two per character: a serial of four
    // characters adds 8. The node is written by hand because Add handles only fixed-size nodes.
    // The total must fit the 16-bit length field.
    size_t Length = sizeof(Node) + Serial.size() * sizeof(CHAR16);
    Node.Header.Type = MESSAGING_DEVICE_PATH;
    Node.Header.SubType = MSG_USB_WWID_DP;
    // The length is stored low byte first, as two separate bytes: 300 (0x012C) becomes 0x2C, 0x01.
    Node.Header.Length[0] = static_cast<UINT8>(Length);
    Node.Header.Length[1] = static_cast<UINT8>(Length >> 8);
    Node.InterfaceNumber = Interface;
    Node.VendorId = VendorId;
    Node.ProductId = ProductId;
    Append(m_bytes, &Node, sizeof(Node));
    Append(m_bytes, Serial.data(), Serial.size() * sizeof(CHAR16));
    return *this;
  }
  DevicePathBuilder &NvmeNamespace(UINT32 NamespaceId, UINT64 Eui64 = 0) {
    NVME_NAMESPACE_DEVICE_PATH Node = {};
    Node.NamespaceId = NamespaceId;
    Node.NamespaceUuid = Eui64;
    return Add(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Node);
  }
  // MAC(Address,IfType) of a network controller; IfType 1 is Ethernet.
  DevicePathBuilder &Mac(const std::vector<UINT8> &Address, UINT8 IfType = 1) {
    MAC_ADDR_DEVICE_PATH Node = {};
    // Copies up to the size of the field. A six-byte Ethernet address leaves the rest zero, and
    // bytes beyond the field are ignored.
    for (size_t K = 0; K < Address.size() && K < sizeof(Node.MacAddress); K++) {
      reinterpret_cast<UINT8 *>(&Node.MacAddress)[K] = Address[K];
    }
    Node.IfType = IfType;
    return Add(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Node);
  }
  // IPv4(0.0.0.0): an address to be had by DHCP.
  DevicePathBuilder &IPv4() {
    IPv4_DEVICE_PATH Node = {};
    return Add(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Node);
  }
  // BBS(Type,"Description"): a legacy boot device kind.
  DevicePathBuilder &Bbs(UINT16 DeviceType, const std::string &Description, UINT16 StatusFlag = 0) {
    BBS_BBS_DEVICE_PATH Node = {};
    // Measured from the offset of String, not with sizeof, which would count the struct's own
    // placeholder for the text too. "HDD" takes three characters and a terminator after that
    // offset.
    size_t Length = OFFSET_OF(BBS_BBS_DEVICE_PATH, String) + Description.size() + 1;
    Node.Header.Type = BBS_DEVICE_PATH;
    Node.Header.SubType = BBS_BBS_DP;
    Node.Header.Length[0] = static_cast<UINT8>(Length);
    Node.Header.Length[1] = static_cast<UINT8>(Length >> 8);
    Node.DeviceType = DeviceType;
    Node.StatusFlag = StatusFlag;
    Append(m_bytes, &Node, OFFSET_OF(BBS_BBS_DEVICE_PATH, String));
    // The extra byte is the terminator that c_str() guarantees; Length above has counted it.
    Append(m_bytes, Description.c_str(), Description.size() + 1);
    return *this;
  }
  DevicePathBuilder &HardwareVendor(const EFI_GUID &Guid) {
    VENDOR_DEVICE_PATH Node = {};
    Node.Guid = Guid;
    return Add(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Node);
  }

  // A multiplier port of 0xFFFF means that the disk is attached directly to the HBA port.
  DevicePathBuilder &Sata(UINT16 HbaPort, UINT16 MultiplierPort = 0xFFFF, UINT16 Lun = 0) {
    SATA_DEVICE_PATH Node = {};
    Node.HBAPortNumber = HbaPort;
    Node.PortMultiplierPortNumber = MultiplierPort;
    Node.Lun = Lun;
    return Add(MESSAGING_DEVICE_PATH, MSG_SATA_DP, Node);
  }
  // HD(Partition,GPT,Signature,Start,Size).
  DevicePathBuilder &GptPartition(UINT32 Partition, const EFI_GUID &Signature, UINT64 Start, UINT64 Size) {
    HARDDRIVE_DEVICE_PATH Node = {};
    Node.PartitionNumber = Partition;
    Node.PartitionStart = Start;
    Node.PartitionSize = Size;
    static_assert(sizeof(Node.Signature) == sizeof(EFI_GUID), "GUID signature");
    // The signature field is a byte array, so the GUID is copied as raw bytes; the assertion above
    // ensures that it fills the field exactly.
    __builtin_memcpy(Node.Signature, &Signature, sizeof(EFI_GUID));
    Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Node.SignatureType = SIGNATURE_TYPE_GUID;
    return Add(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Node);
  }
  // HD(Partition,MBR,Signature,Start,Size).
  DevicePathBuilder &MbrPartition(UINT32 Partition, UINT32 Signature, UINT64 Start, UINT64 Size) {
    HARDDRIVE_DEVICE_PATH Node = {};
    Node.PartitionNumber = Partition;
    Node.PartitionStart = Start;
    Node.PartitionSize = Size;
    // An MBR signature fills only the first 4 of the 16 bytes; the others stay zero from the
    // initializer.
    __builtin_memcpy(Node.Signature, &Signature, sizeof(Signature));
    Node.MBRType = MBR_TYPE_PCAT;
    Node.SignatureType = SIGNATURE_TYPE_MBR;
    return Add(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Node);
  }
  // A media file-path node: the path with its terminator.
  DevicePathBuilder &FilePath(const std::u16string &Path) {
    EFI_DEVICE_PATH_PROTOCOL Header = {};
    // Path "ab" gives 4 + (2 + 1) * 2 = 10 bytes. An empty path still yields a node holding just
    // the terminator.
    size_t Length = sizeof(Header) + (Path.size() + 1) * sizeof(CHAR16);
    Header.Type = MEDIA_DEVICE_PATH;
    Header.SubType = MEDIA_FILEPATH_DP;
    Header.Length[0] = static_cast<UINT8>(Length);
    Header.Length[1] = static_cast<UINT8>(Length >> 8);
    Append(m_bytes, &Header, sizeof(Header));
    Append(m_bytes, Path.c_str(), (Path.size() + 1) * sizeof(CHAR16));
    return *this;
  }
  DevicePathBuilder &FirmwareVolume(const EFI_GUID &Name) {
    MEDIA_FW_VOL_DEVICE_PATH Node = {};
    Node.FvName = Name;
    return Add(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Node);
  }
  DevicePathBuilder &FirmwareFile(const EFI_GUID &Name) {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
    Node.FvFileName = Name;
    return Add(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Node);
  }
  // Appends the nodes of a built path (its end node dropped).
  DevicePathBuilder &Nodes(const std::vector<UINT8> &Path) {
    size_t Offset = 0;
    // A node header is four bytes: type, subtype and two of length. With fewer left there is no
    // node to read.
    while (Offset + 4 <= Path.size()) {
      size_t Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
      // A length below 4 cannot cover its own header, and 0 would keep the loop in place for ever.
      // Any end node stops the copy, including one that only separates instances, so just the
      // first instance is taken. A node running past the buffer is dropped whole.
      if (Length < 4 || Path[Offset] == END_DEVICE_PATH_TYPE || Offset + Length > Path.size()) {
        break;
      }
      Append(m_bytes, Path.data() + Offset, Length);
      Offset += Length;
    }
    return *this;
  }

  // The nodes followed by an end node.
  std::vector<UINT8> Build() const {
    // Works on a copy, so m_bytes stays without an end node and the builder can be extended and
    // built again.
    std::vector<UINT8> Path = m_bytes;
    EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                    {sizeof(End), 0}};
    Append(Path, &End, sizeof(End));
    return Path;
  }

 private:
  template <typename Node>
  DevicePathBuilder &Add(UINT8 Type, UINT8 SubType, Node &Value) {
    // Add writes 0 to the high length byte, which is right only for nodes under 256 bytes. Nodes
    // with text of variable length fill in both bytes themselves.
    static_assert(sizeof(Node) < 0x100, "node length fits the low byte");
    // Add fills in the header, so callers set only the fields that follow it.
    Value.Header.Type = Type;
    Value.Header.SubType = SubType;
    Value.Header.Length[0] = static_cast<UINT8>(sizeof(Node));
    Value.Header.Length[1] = 0;
    Append(m_bytes, &Value, sizeof(Node));
    return *this;
  }
  static void Append(std::vector<UINT8> &Bytes, const void *Data, size_t Size) {
    const UINT8 *From = static_cast<const UINT8 *>(Data);
    Bytes.insert(Bytes.end(), From, From + Size);
  }

  // Complete nodes back to back, with no end node; Build supplies that.
  std::vector<UINT8> m_bytes;
};

}  // namespace sim
