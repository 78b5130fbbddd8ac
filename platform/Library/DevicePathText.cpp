/*
 * Turns binary device paths into readable text. ConvertDevicePathToText validates the path, walks
 * its nodes and adds the separators, while ConvertDeviceNodeToText handles one node by itself.
 * Both pass nodes to PrintNode, which picks a printer from kNodeTexts by type, subtype and minimum
 * length, or falls back to a generic hex form. The printers return nothing; they append to a
 * shared DevicePathTextBuilder that remembers any failure. Finish must come last, since it either
 * hands the string to the caller or frees it and gives NULL.
 */
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"

namespace {

// Counted in CHAR16 units, with the terminator included.
constexpr UINTN kInitialTextCapacity = 64;
// HID fields are compared as whole 32-bit values; this one is 0x0A0341D0, the product number above
// the letters "PNP".
constexpr UINT32 kPciRootHid = EISA_PNP_ID(0x0A03);
constexpr UINT32 kPcieRootHid = EISA_PNP_ID(0x0A08);
constexpr UINT8 kIpProtocolTcp = 6;
constexpr UINT8 kIpProtocolUdp = 17;
// MAC nodes of Ethernet (1) and of an unspecified interface (0) hold six
// address bytes; other interface types use the whole field.
constexpr UINT8 kIfTypeEthernet = 1;
constexpr UINTN kEthernetAddressSize = 6;

// Grows a pool string as nodes print into it; any failure to grow makes
// the whole text fail.
class DevicePathTextBuilder {
 public:
  // Measures the formatted text first, so the buffer can grow to fit before anything is written.
  // After a failure nothing is written and m_length stays put, which lets printers carry on
  // without checking. m_length ends up on the terminator, and the next piece overwrites it.
  VOID Print(const CHAR16 *Format, ...) {
    VA_LIST Marker;
    VA_START(Marker, Format);
    UINTN Length = VSPrintLength(Format, Marker);
    if (Reserve(Length)) {
      VSPrint(m_text + m_length, m_capacity - m_length, Format, Marker);
      m_length += Length;
    }
    VA_END(Marker);
  }

  VOID PrintChar(CHAR16 Char) {
    // Reserve(1) leaves room for two units, the character and the terminator written after it.
    if (Reserve(1)) {
      m_text[m_length++] = Char;
      m_text[m_length] = 0;
    }
  }

  // Gives two digits for each byte with no separator, so the bytes 01 AB print as "01AB".
  VOID PrintHexBytes(const UINT8 *Bytes, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Print(u"%02X", Bytes[Index]);
    }
  }

  // The text, or NULL after a failure; the builder gives up its buffer.
  CHAR16 *Finish() {
    // Nothing was printed, as for a lone end node. Allocating here makes the result an empty
    // string, so that NULL is left to mean failure; the terminator comes from the zeroed buffer.
    if (!m_failed && m_text == NULL) {
      Reserve(0);
    }
    if (m_failed) {
      // A partly built text is thrown away, so a caller never receives a truncated path.
      FreeAndClear(&m_text);
    }
    CHAR16 *Text = m_text;
    // The caller now owns the buffer. The class has no destructor, so each builder has to go
    // through Finish or its buffer leaks. Length and capacity are not reset, so one builder serves
    // for one text only.
    m_text = NULL;
    return Text;
  }

 private:
  // On TRUE, m_text has room for Length more characters and a terminator after m_length. On FALSE,
  // m_failed is set and stays set, so later calls fail at once.
  BOOLEAN Reserve(UINTN Length) {
    if (m_failed) {
      return FALSE;
    }
    // The strict comparison keeps one unit free for the terminator. Before the first allocation
    // both fields are 0, so even a Length of 0 goes on to allocate.
    if (Length < m_capacity - m_length) {
      return TRUE;
    }
    // Bounds each added piece, which keeps the sum and the doubling below far from overflow.
    if (Length > DEVICE_PATH_SIZE_LIMIT) {
      m_failed = TRUE;
      return FALSE;
    }
    UINTN Needed = m_length + Length + 1;
    // Doubling keeps reallocations rare while many short pieces are added. With 60 characters in a
    // buffer of 64, a piece of 10 needs 71 units and the capacity becomes 128.
    UINTN Capacity = m_capacity < kInitialTextCapacity ? kInitialTextCapacity : m_capacity;
    while (Capacity < Needed) {
      Capacity *= 2;
    }
    CHAR16 *Text = static_cast<CHAR16 *>(
        ReallocatePoolZeroed(m_text, m_capacity * sizeof(CHAR16), Capacity * sizeof(CHAR16)));
    // m_text still points to the old buffer, which Finish frees.
    if (Text == NULL) {
      m_failed = TRUE;
      return FALSE;
    }
    m_text = Text;
    m_capacity = Capacity;
    return TRUE;
  }

  // NULL until the first successful Reserve; from then on a terminated string of m_length
  // characters in a buffer of m_capacity units.
  CHAR16 *m_text = NULL;
  UINTN m_length = 0;
  UINTN m_capacity = 0;
  BOOLEAN m_failed = FALSE;
};

// A printer may assume that the node is at least as long as the MinLength of its table row. It
// reports no errors, because the builder records them.
typedef VOID (*NODE_TEXT_FUNCTION)(DevicePathTextBuilder &Text, const VOID *Node);

// One row of the lookup table. MinLength has to cover the fields that Print reads without testing
// the node length itself.
struct NODE_TEXT_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  UINTN MinLength;  // shorter nodes print in the generic form
  NODE_TEXT_FUNCTION Print;
};

const UINT8 *BytesOf(const VOID *Node) { return static_cast<const UINT8 *>(Node); }

// Node fields are unaligned; GUIDs are copied out before printing.
EFI_GUID GuidAt(const VOID *Node, UINTN Offset) {
  EFI_GUID Guid;
  CopyMem(&Guid, BytesOf(Node) + Offset, sizeof(Guid));
  return Guid;
}

// Only casts; nothing is checked here. Reads through the result stay inside the node because
// PrintNode has already compared its length with MinLength.
template <typename NodeT>
const NodeT *NodeAs(const VOID *Node) {
  return static_cast<const NodeT *>(Node);
}

// Handles nodes with no table row and known nodes too short for their printer. Type 4, subtype 9
// with data 01 AB gives "Path(4,9,01AB)". The length must be at least 4, which both public
// functions establish before a node gets here.
VOID PrintGenericNode(DevicePathTextBuilder &Text, const VOID *Node) {
  UINTN Length = DevicePathNodeLength(Node);
  Text.Print(u"Path(%d,%d", DevicePathType(Node), DevicePathSubType(Node));
  // A node that is only a header has no data, so the second comma is left out as well.
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Text.PrintChar(',');
    Text.PrintHexBytes(BytesOf(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
                       Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  Text.PrintChar(')');
}

// VenHw, VenMsg and VenMedia: the GUID, then any vendor data as hex.
VOID PrintVendor(DevicePathTextBuilder &Text, const VOID *Node, const CHAR16 *Name) {
  EFI_GUID Guid = GuidAt(Node, OFFSET_OF(VENDOR_DEVICE_PATH, Guid));
  Text.Print(u"%s(%G", Name, &Guid);
  UINTN Length = DevicePathNodeLength(Node);
  // Vendor data is optional and its size is known only from the node length, so whatever follows
  // the GUID is printed.
  if (Length > sizeof(VENDOR_DEVICE_PATH)) {
    Text.PrintChar(',');
    Text.PrintHexBytes(BytesOf(Node) + sizeof(VENDOR_DEVICE_PATH),
                       Length - sizeof(VENDOR_DEVICE_PATH));
  }
  Text.PrintChar(')');
}

VOID PrintIPv4Address(DevicePathTextBuilder &Text, const UINT8 *Address) {
  Text.Print(u"%d.%d.%d.%d", Address[0], Address[1], Address[2], Address[3]);
}

// Each group joins two bytes with the high one first, so 20 01 prints as "2001" and 00 01 as "1".
// Runs of zero groups are written out in full and not shortened to "::".
VOID PrintIPv6Address(DevicePathTextBuilder &Text, const UINT8 *Address) {
  for (UINTN Group = 0; Group < 8; Group++) {
    Text.Print(Group == 0 ? u"%x" : u":%x", (Address[2 * Group] << 8) | Address[2 * Group + 1]);
  }
}

// Protocols other than these two print as hex numbers, so no value is lost.
VOID PrintIpProtocol(DevicePathTextBuilder &Text, UINT16 Protocol) {
  if (Protocol == kIpProtocolTcp) {
    Text.Print(u"TCP");
  } else if (Protocol == kIpProtocolUdp) {
    Text.Print(u"UDP");
  } else {
    Text.Print(u"0x%X", Protocol);
  }
}

//
// Hardware nodes.
//
VOID PrintPci(DevicePathTextBuilder &Text, const VOID *Node) {
  const PCI_DEVICE_PATH *Pci = NodeAs<PCI_DEVICE_PATH>(Node);
  Text.Print(u"Pci(0x%X,0x%X)", Pci->Device, Pci->Function);
}

VOID PrintMemoryMapped(DevicePathTextBuilder &Text, const VOID *Node) {
  const MEMMAP_DEVICE_PATH *MemMap = NodeAs<MEMMAP_DEVICE_PATH>(Node);
  // In this print library %lX takes a 64-bit value and %X a 32-bit one, so the formats must follow
  // the field widths.
  Text.Print(u"MemoryMapped(0x%X,0x%lX,0x%lX)", MemMap->MemoryType, MemMap->StartingAddress,
             MemMap->EndingAddress);
}

VOID PrintVendorHardware(DevicePathTextBuilder &Text, const VOID *Node) {
  PrintVendor(Text, Node, u"VenHw");
}

VOID PrintController(DevicePathTextBuilder &Text, const VOID *Node) {
  Text.Print(u"Ctrl(0x%X)", NodeAs<CONTROLLER_DEVICE_PATH>(Node)->ControllerNumber);
}

//
// ACPI nodes.
//
// A compressed EISA id: three 5-bit letters in the low half ("PNP" is
// 0x41D0), the product number in the high half.
VOID PrintEisaId(DevicePathTextBuilder &Text, UINT32 Id) {
  // Letters count from 1 for A, so adding '@', the character before 'A', gives the letter. For
  // 0x41D0 the fields are 16, 14 and 16, which print as "PNP".
  Text.Print(u"%c%c%c%04X", ((Id >> 10) & 0x1F) + '@', ((Id >> 5) & 0x1F) + '@', (Id & 0x1F) + '@',
             Id >> 16);
}

VOID PrintAcpi(DevicePathTextBuilder &Text, const VOID *Node) {
  const ACPI_HID_DEVICE_PATH *Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(Node);
  if (Acpi->HID == kPciRootHid) {
    Text.Print(u"PciRoot(0x%X)", Acpi->UID);
  } else if (Acpi->HID == kPcieRootHid) {
    Text.Print(u"PcieRoot(0x%X)", Acpi->UID);
  } else {
    // Other ids are spelled out: HID 0x050141D0 with UID 0 gives "Acpi(PNP0501,0x0)".
    Text.Print(u"Acpi(");
    PrintEisaId(Text, Acpi->HID);
    Text.Print(u",0x%X)", Acpi->UID);
  }
}

// A display output may list several addresses in one node.
VOID PrintAcpiAdr(DevicePathTextBuilder &Text, const VOID *Node) {
  // The count follows from the node length: 12 bytes less the 4-byte header hold two addresses.
  // The division drops leftover bytes that do not fill a whole address.
  UINTN Count = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(UINT32);
  Text.Print(u"AcpiAdr(");
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Adr = ReadUnaligned32(BytesOf(Node) + OFFSET_OF(ACPI_ADR_DEVICE_PATH, ADR) +
                                 Index * sizeof(UINT32));
    Text.Print(Index == 0 ? u"0x%X" : u",0x%X", Adr);
  }
  Text.PrintChar(')');
}

//
// Messaging nodes.
//
VOID PrintAtapi(DevicePathTextBuilder &Text, const VOID *Node) {
  const ATAPI_DEVICE_PATH *Atapi = NodeAs<ATAPI_DEVICE_PATH>(Node);
  // Any nonzero value counts as secondary or slave, so an unexpected byte still prints a name.
  Text.Print(u"Ata(%s,%s,0x%X)", Atapi->PrimarySecondary != 0 ? u"Secondary" : u"Primary",
             Atapi->SlaveMaster != 0 ? u"Slave" : u"Master", Atapi->Lun);
}

VOID PrintScsi(DevicePathTextBuilder &Text, const VOID *Node) {
  const SCSI_DEVICE_PATH *Scsi = NodeAs<SCSI_DEVICE_PATH>(Node);
  Text.Print(u"Scsi(0x%X,0x%X)", Scsi->Pun, Scsi->Lun);
}

VOID PrintFibre(DevicePathTextBuilder &Text, const VOID *Node) {
  const FIBRECHANNEL_DEVICE_PATH *Fibre = NodeAs<FIBRECHANNEL_DEVICE_PATH>(Node);
  Text.Print(u"Fibre(0x%lX,0x%lX)", Fibre->WWN, Fibre->Lun);
}

VOID PrintUsb(DevicePathTextBuilder &Text, const VOID *Node) {
  const USB_DEVICE_PATH *Usb = NodeAs<USB_DEVICE_PATH>(Node);
  Text.Print(u"USB(0x%X,0x%X)", Usb->ParentPortNumber, Usb->InterfaceNumber);
}

VOID PrintI2O(DevicePathTextBuilder &Text, const VOID *Node) {
  Text.Print(u"I2O(0x%X)", NodeAs<I2O_DEVICE_PATH>(Node)->Tid);
}

VOID PrintInfiniband(DevicePathTextBuilder &Text, const VOID *Node) {
  const INFINIBAND_DEVICE_PATH *Infiniband = NodeAs<INFINIBAND_DEVICE_PATH>(Node);
  EFI_GUID PortGid = GuidAt(Node, OFFSET_OF(INFINIBAND_DEVICE_PATH, PortGid));
  Text.Print(u"Infiniband(0x%X,%G,0x%lX,0x%lX,0x%lX)", Infiniband->ResourceFlags, &PortGid,
             Infiniband->ServiceId, Infiniband->TargetPortId, Infiniband->DeviceId);
}

VOID PrintVendorMessaging(DevicePathTextBuilder &Text, const VOID *Node) {
  PrintVendor(Text, Node, u"VenMsg");
}

VOID PrintMacAddress(DevicePathTextBuilder &Text, const VOID *Node) {
  const MAC_ADDR_DEVICE_PATH *Mac = NodeAs<MAC_ADDR_DEVICE_PATH>(Node);
  // One comparison covers both interface types 0 and 1. The wider size is the whole address field,
  // and the row's MinLength guarantees that it lies inside the node.
  UINTN Size = Mac->IfType <= kIfTypeEthernet ? kEthernetAddressSize : sizeof(EFI_MAC_ADDRESS);
  Text.Print(u"MAC(");
  Text.PrintHexBytes(BytesOf(Node) + OFFSET_OF(MAC_ADDR_DEVICE_PATH, MacAddress), Size);
  Text.Print(u",0x%X)", Mac->IfType);
}

// Nodes of older firmware end before the gateway and mask.
VOID PrintIPv4(DevicePathTextBuilder &Text, const VOID *Node) {
  const IPv4_DEVICE_PATH *Ip = NodeAs<IPv4_DEVICE_PATH>(Node);
  const UINT8 *Bytes = BytesOf(Node);
  Text.Print(u"IPv4(");
  PrintIPv4Address(Text, Bytes + OFFSET_OF(IPv4_DEVICE_PATH, RemoteIpAddress));
  Text.PrintChar(',');
  PrintIpProtocol(Text, Ip->Protocol);
  Text.Print(Ip->StaticIpAddress ? u",Static," : u",DHCP,");
  PrintIPv4Address(Text, Bytes + OFFSET_OF(IPv4_DEVICE_PATH, LocalIpAddress));
  // The table lets a node through once it reaches up to the gateway field, so the last two
  // addresses need this test of their own.
  if (DevicePathNodeLength(Node) >= sizeof(IPv4_DEVICE_PATH)) {
    Text.PrintChar(',');
    PrintIPv4Address(Text, Bytes + OFFSET_OF(IPv4_DEVICE_PATH, GatewayIpAddress));
    Text.PrintChar(',');
    PrintIPv4Address(Text, Bytes + OFFSET_OF(IPv4_DEVICE_PATH, SubnetMask));
  }
  Text.PrintChar(')');
}

// The origin, gateway and prefix length are optional and print only when the node holds the full
// structure. The origin comes before the local address in the text and the other two after it,
// which is why the length is tested twice. A short node prints just the remote address, protocol
// and local address.
VOID PrintIPv6(DevicePathTextBuilder &Text, const VOID *Node) {
  static constexpr const CHAR16 *kOrigins[] = {u"Static", u"StatelessAutoConfigure",
                                               u"StatefulAutoConfigure"};
  const IPv6_DEVICE_PATH *Ip = NodeAs<IPv6_DEVICE_PATH>(Node);
  const UINT8 *Bytes = BytesOf(Node);
  Text.Print(u"IPv6(");
  PrintIPv6Address(Text, Bytes + OFFSET_OF(IPv6_DEVICE_PATH, RemoteIpAddress));
  Text.PrintChar(',');
  PrintIpProtocol(Text, Ip->Protocol);
  if (DevicePathNodeLength(Node) >= sizeof(IPv6_DEVICE_PATH)) {
    // Origins 0 to 2 index the name table; a larger value would read past it and prints as hex
    // instead.
    if (Ip->IpAddressOrigin < ARRAY_SIZE(kOrigins)) {
      Text.Print(u",%s,", kOrigins[Ip->IpAddressOrigin]);
    } else {
      Text.Print(u",0x%X,", Ip->IpAddressOrigin);
    }
  } else {
    Text.PrintChar(',');
  }
  PrintIPv6Address(Text, Bytes + OFFSET_OF(IPv6_DEVICE_PATH, LocalIpAddress));
  if (DevicePathNodeLength(Node) >= sizeof(IPv6_DEVICE_PATH)) {
    Text.PrintChar(',');
    PrintIPv6Address(Text, Bytes + OFFSET_OF(IPv6_DEVICE_PATH, GatewayIpAddress));
    Text.Print(u",%d", Ip->PrefixLength);
  }
  Text.PrintChar(')');
}

// Parity 0-5: default, none, even, odd, mark, space. Stop bits 0-3:
// default, 1, 1.5, 2.
VOID PrintUart(DevicePathTextBuilder &Text, const VOID *Node) {
  // One letter for each parity value in order, so value 2 picks 'E'.
  static constexpr CHAR16 kParity[] = u"DNEOMS";
  static constexpr const CHAR16 *kStopBits[] = {u"D", u"1", u"1.5", u"2"};
  const UART_DEVICE_PATH *Uart = NodeAs<UART_DEVICE_PATH>(Node);
  // StrLen leaves out the terminator, so value 6 gives 'x'; an array size would let it pick the
  // zero character. 115200 baud, 8 data bits, parity 1 and stop bits 1 print as
  // "Uart(115200,8,N,1)".
  CHAR16 Parity = Uart->Parity < StrLen(kParity) ? kParity[Uart->Parity] : 'x';
  const CHAR16 *StopBits =
      Uart->StopBits < ARRAY_SIZE(kStopBits) ? kStopBits[Uart->StopBits] : u"x";
  Text.Print(u"Uart(%ld,%d,%c,%s)", Uart->BaudRate, Uart->DataBits, Parity, StopBits);
}

VOID PrintUsbClass(DevicePathTextBuilder &Text, const VOID *Node) {
  const USB_CLASS_DEVICE_PATH *Usb = NodeAs<USB_CLASS_DEVICE_PATH>(Node);
  Text.Print(u"UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", Usb->VendorId, Usb->ProductId, Usb->DeviceClass,
             Usb->DeviceSubClass, Usb->DeviceProtocol);
}

VOID PrintLogicalUnit(DevicePathTextBuilder &Text, const VOID *Node) {
  Text.Print(u"Unit(0x%X)", NodeAs<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node)->Lun);
}

VOID PrintSata(DevicePathTextBuilder &Text, const VOID *Node) {
  const SATA_DEVICE_PATH *Sata = NodeAs<SATA_DEVICE_PATH>(Node);
  Text.Print(u"Sata(0x%X,0x%X,0x%X)", Sata->HBAPortNumber, Sata->PortMultiplierPortNumber,
             Sata->Lun);
}

// The node holds the VLAN id as a 16-bit field after the header.
VOID PrintVlan(DevicePathTextBuilder &Text, const VOID *Node) {
  Text.Print(u"Vlan(%d)", ReadUnaligned16(BytesOf(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
}

// The namespace's EUI-64 as its bytes in memory order.
VOID PrintNvmeNamespace(DevicePathTextBuilder &Text, const VOID *Node) {
  const NVME_NAMESPACE_DEVICE_PATH *Nvme = NodeAs<NVME_NAMESPACE_DEVICE_PATH>(Node);
  const UINT8 *Uuid = BytesOf(Node) + OFFSET_OF(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  Text.Print(u"NVMe(0x%X,", Nvme->NamespaceId);
  for (UINTN Index = 0; Index < sizeof(UINT64); Index++) {
    // Only the first byte goes without a hyphen, so eight bytes give seven hyphens.
    Text.Print(Index == 0 ? u"%02X" : u"-%02X", Uuid[Index]);
  }
  Text.PrintChar(')');
}

VOID PrintUri(DevicePathTextBuilder &Text, const VOID *Node) {
  // The address fills the rest of the node. MinLength is the offset of Uri, so the subtraction
  // cannot wrap, and an empty address prints as "Uri()".
  UINTN Length = DevicePathNodeLength(Node) - OFFSET_OF(URI_DEVICE_PATH, Uri);
  // The text in the node need not be terminated, so the precision stops the 8-bit string at the
  // end of the node.
  Text.Print(u"Uri(%.*a)", Length,
             reinterpret_cast<const CHAR8 *>(BytesOf(Node) + OFFSET_OF(URI_DEVICE_PATH, Uri)));
}

//
// Media nodes.
//
VOID PrintHardDrive(DevicePathTextBuilder &Text, const VOID *Node) {
  const HARDDRIVE_DEVICE_PATH *Hd = NodeAs<HARDDRIVE_DEVICE_PATH>(Node);
  const UINT8 *Signature = BytesOf(Node) + OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature);
  Text.Print(u"HD(%d,", Hd->PartitionNumber);
  // The meaning of the signature field depends on its type: the MBR form uses only the first 4
  // bytes, the GPT form a whole GUID. With any other type the number itself is printed and 0 takes
  // the place of the signature.
  if (Hd->SignatureType == SIGNATURE_TYPE_MBR) {
    Text.Print(u"MBR,0x%08X,", ReadUnaligned32(Signature));
  } else if (Hd->SignatureType == SIGNATURE_TYPE_GUID) {
    EFI_GUID Guid = GuidAt(Node, OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature));
    Text.Print(u"GPT,%G,", &Guid);
  } else {
    Text.Print(u"%d,0,", Hd->SignatureType);
  }
  Text.Print(u"0x%lX,0x%lX)", Hd->PartitionStart, Hd->PartitionSize);
}

VOID PrintCdrom(DevicePathTextBuilder &Text, const VOID *Node) {
  const CDROM_DEVICE_PATH *Cdrom = NodeAs<CDROM_DEVICE_PATH>(Node);
  Text.Print(u"CDROM(0x%X,0x%lX,0x%lX)", Cdrom->BootEntry, Cdrom->PartitionStart,
             Cdrom->PartitionSize);
}

VOID PrintVendorMedia(DevicePathTextBuilder &Text, const VOID *Node) {
  PrintVendor(Text, Node, u"VenMedia");
}

// The name runs to its terminator or the end of the node, whichever
// comes first; it may sit at an odd address.
VOID PrintFilePath(DevicePathTextBuilder &Text, const VOID *Node) {
  // A leftover odd byte is dropped by the division, so 7 bytes of name give 3 characters.
  UINTN Count = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  const UINT8 *Name = BytesOf(Node) + SIZE_OF_FILEPATH_DEVICE_PATH;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Char = ReadUnaligned16(Name + Index * sizeof(CHAR16));
    if (Char == 0) {
      break;
    }
    // The character goes in as it is, with no surrounding name or brackets, so a file node reads
    // as a plain path. An empty name adds nothing.
    Text.PrintChar(Char);
  }
}

VOID PrintMediaProtocol(DevicePathTextBuilder &Text, const VOID *Node) {
  EFI_GUID Guid = GuidAt(Node, OFFSET_OF(MEDIA_PROTOCOL_DEVICE_PATH, Protocol));
  Text.Print(u"Media(%G)", &Guid);
}

VOID PrintFirmwareFile(DevicePathTextBuilder &Text, const VOID *Node) {
  EFI_GUID Guid = GuidAt(Node, OFFSET_OF(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName));
  Text.Print(u"FvFile(%G)", &Guid);
}

VOID PrintFirmwareVolume(DevicePathTextBuilder &Text, const VOID *Node) {
  EFI_GUID Guid = GuidAt(Node, OFFSET_OF(MEDIA_FW_VOL_DEVICE_PATH, FvName));
  Text.Print(u"Fv(%G)", &Guid);
}

VOID PrintOffsetRange(DevicePathTextBuilder &Text, const VOID *Node) {
  const MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Range =
      NodeAs<MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH>(Node);
  Text.Print(u"Offset(0x%lX,0x%lX)", Range->StartingOffset, Range->EndingOffset);
}

//
// BBS nodes.
//
VOID PrintBbs(DevicePathTextBuilder &Text, const VOID *Node) {
  static constexpr struct {
    UINT16 Type;
    const CHAR16 *Name;
  } kBbsTypes[] = {
      {BBS_TYPE_FLOPPY, u"Floppy"}, {BBS_TYPE_HARDDRIVE, u"HD"},
      {BBS_TYPE_CDROM, u"CDROM"},   {BBS_TYPE_PCMCIA, u"PCMCIA"},
      {BBS_TYPE_USB, u"USB"},       {BBS_TYPE_EMBEDDED_NETWORK, u"Network"},
  };
  const BBS_BBS_DEVICE_PATH *Bbs = NodeAs<BBS_BBS_DEVICE_PATH>(Node);
  UINT16 DeviceType = Bbs->DeviceType;
  // Stays NULL for a device type outside the table, and the number is then printed in hex.
  const CHAR16 *TypeName = NULL;
  for (const auto &Entry : kBbsTypes) {
    if (Entry.Type == DeviceType) {
      TypeName = Entry.Name;
    }
  }
  if (TypeName != NULL) {
    Text.Print(u"BBS(%s,", TypeName);
  } else {
    Text.Print(u"BBS(0x%X,", DeviceType);
  }
  // The description runs to the end of the node, so its bound comes from the node length.
  // MinLength is the offset of String, which keeps this from going below 0.
  UINTN Length = DevicePathNodeLength(Node) - OFFSET_OF(BBS_BBS_DEVICE_PATH, String);
  Text.Print(
      u"\"%.*a\",0x%X)", Length,
      reinterpret_cast<const CHAR8 *>(BytesOf(Node) + OFFSET_OF(BBS_BBS_DEVICE_PATH, String)),
      Bbs->StatusFlag);
}

// Maps a type and subtype to a printer. MinLength is the full structure size for most fixed
// layouts, and the offset of the first optional or variable field where a printer tests the length
// or derives a size from it. A new row needs a MinLength that covers its printer's unconditional
// reads, because the printers do no such check themselves.
constexpr NODE_TEXT_ENTRY kNodeTexts[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PrintPci},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), PrintMemoryMapped},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorHardware},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), PrintController},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), PrintAcpi},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), PrintAcpiAdr},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), PrintAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), PrintScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), PrintFibre},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), PrintUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), PrintI2O},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), PrintInfiniband},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorMessaging},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), PrintMacAddress},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, OFFSET_OF(IPv4_DEVICE_PATH, GatewayIpAddress), PrintIPv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, OFFSET_OF(IPv6_DEVICE_PATH, IpAddressOrigin), PrintIPv6},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), PrintUart},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), PrintUsbClass},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH),
     PrintLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), PrintSata},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT16),
     PrintVlan},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH),
     PrintNvmeNamespace},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, OFFSET_OF(URI_DEVICE_PATH, Uri), PrintUri},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), PrintHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), PrintCdrom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), PrintVendorMedia},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH, PrintFilePath},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), PrintMediaProtocol},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH),
     PrintFirmwareFile},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH),
     PrintFirmwareVolume},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP,
     sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH), PrintOffsetRange},
    {BBS_DEVICE_PATH, BBS_BBS_DP, OFFSET_OF(BBS_BBS_DEVICE_PATH, String), PrintBbs},
};

VOID PrintNode(DevicePathTextBuilder &Text, const VOID *Node) {
  UINTN Length = DevicePathNodeLength(Node);
  for (const NODE_TEXT_ENTRY &Entry : kNodeTexts) {
    // The length is part of the match, so a truncated node of a known type falls through to the
    // generic form. A 5-byte PCI node, one byte short, prints its type, subtype and single data
    // byte.
    if (Entry.Type == DevicePathType(Node) && Entry.SubType == DevicePathSubType(Node) &&
        Length >= Entry.MinLength) {
      Entry.Print(Text, Node);
      return;
    }
  }
  PrintGenericNode(Text, Node);
}

}  // namespace

CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The node comes alone and unvalidated, so its length is checked here; the generic printer
  // subtracts the header size from it.
  if (Node == NULL || DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }
  DevicePathTextBuilder Text;
  // Without this branch an instance end would reach PrintNode and print in the generic form, as it
  // is not an end of the whole path. An end of the whole path prints nothing and gives an empty
  // string.
  if (IsDevicePathEndInstance(Node)) {
    Text.PrintChar(',');
  } else if (!IsDevicePathEnd(Node)) {
    PrintNode(Text, Node);
  }
  return Text.Finish();
}

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // The walk below has no bounds of its own. Validation has shown that the node lengths stay
  // within the limit and lead to an end node.
  if (!IsDevicePathValid(DevicePath, 0)) {
    return NULL;
  }
  DevicePathTextBuilder Text;
  // TRUE when the last thing printed was a node of the current instance, which is when the next
  // node needs a slash before it.
  BOOLEAN AfterNode = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (IsDevicePathEndInstance(Node)) {
      Text.PrintChar(',');
      // A new instance starts without a slash: nodes A and B, an instance end and node C print as
      // "A/B,C".
      AfterNode = FALSE;
      continue;
    }
    if (AfterNode) {
      Text.PrintChar('/');
    }
    PrintNode(Text, Node);
    AfterNode = TRUE;
  }
  return Text.Finish();
}
