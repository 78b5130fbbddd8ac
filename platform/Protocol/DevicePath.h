// Device paths: a packed sequence of typed nodes ended by an end node.
// Nodes are byte-aligned, so their multi-byte fields may be unaligned.
#pragma once

#include "platform/Uefi.h"

// Lays out device paths as they sit in memory. Each node struct begins with the same four-byte
// header: Type and SubType tell a reader which struct to cast to, and Length leads to the next
// node, until an end node stops the walk. One-byte packing is in force for all these structs, so
// no padding shifts a field, and the assertions at the bottom pin several of the sizes. Some nodes
// carry data past their struct, and for those Length, not sizeof, gives the true extent.
inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

#pragma pack(push, 1)

// As a protocol this has no member functions: the interface pointer on a handle is the address of
// the path's first node.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Kept as two bytes, so it can be read at any address: a 42-byte node stores 0x2A, 0x00, read as
  // Length[0] | Length[1] << 8. A value under 4 cannot cover the header, and 0 would keep a walk
  // on the same node forever.
  UINT8 Length[2];  // whole node, header included, little-endian
};

// Node types.
constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 BBS_DEVICE_PATH = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

// Closes the whole path. The instance subtype below closes just one instance and another follows
// it, so a walk that stops at either end node sees only the first instance.
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Hardware subtypes.
constexpr UINT8 HW_PCI_DP = 0x01;
constexpr UINT8 HW_PCCARD_DP = 0x02;
constexpr UINT8 HW_MEMMAP_DP = 0x03;
// Subtype numbers repeat from type to type: 0x04 is a vendor node here, 1394 under messaging and a
// file path under media. Test Type before SubType.
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 HW_CONTROLLER_DP = 0x05;
constexpr UINT8 HW_BMC_DP = 0x06;

// ACPI subtypes.
constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
constexpr UINT8 ACPI_ADR_DP = 0x03;

// Messaging subtypes.
constexpr UINT8 MSG_ATAPI_DP = 0x01;
constexpr UINT8 MSG_SCSI_DP = 0x02;
constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;
constexpr UINT8 MSG_1394_DP = 0x04;
constexpr UINT8 MSG_USB_DP = 0x05;
constexpr UINT8 MSG_I2O_DP = 0x06;
constexpr UINT8 MSG_INFINIBAND_DP = 0x09;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
constexpr UINT8 MSG_IPv4_DP = 0x0C;
constexpr UINT8 MSG_IPv6_DP = 0x0D;
constexpr UINT8 MSG_UART_DP = 0x0E;
constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
constexpr UINT8 MSG_USB_WWID_DP = 0x10;
constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
constexpr UINT8 MSG_SATA_DP = 0x12;
constexpr UINT8 MSG_ISCSI_DP = 0x13;
constexpr UINT8 MSG_VLAN_DP = 0x14;
constexpr UINT8 MSG_FIBRECHANNELEX_DP = 0x15;
constexpr UINT8 MSG_SASEX_DP = 0x16;
constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
constexpr UINT8 MSG_URI_DP = 0x18;

// Media subtypes.
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 MEDIA_CDROM_DP = 0x02;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

// BBS subtypes.
constexpr UINT8 BBS_BBS_DP = 0x01;

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The function byte comes before the device byte: device 0x1F, function 2 is stored as 02 1F.
  UINT8 Function;
  UINT8 Device;
};

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};

// Hardware, messaging and media vendor nodes share this shape; vendor
// data may follow the GUID.
struct VENDOR_DEVICE_PATH {
  // The fixed part is 20 bytes, so a node with a Length of 28 carries 8 bytes of vendor data after
  // the GUID.
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // EISA_PNP_ID(0x0A03) gives 0x0A0341D0: the product number in the high half, the packed letters
  // "PNP" in the low half.
  UINT32 HID;
  UINT32 UID;
};

// Compressed EISA id as ACPI HID values carry it ("PNP0A03" and so on).
constexpr UINT32 EISA_PNP_ID(UINT32 Id) { return (Id << 16) | 0x41D0; }

struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // More 32-bit values may follow this one; (Length - 4) / 4 tells how many the node holds.
  UINT32 ADR;
};

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};

// Followed by the serial number, UCS-2 without a terminator (to the end of
// the node).
struct USB_WWID_DEVICE_PATH {
  // The fixed part is 10 bytes, so a Length of 26 leaves 16 bytes, a serial number of 8
  // characters. Add a terminator to a copy before using it as a string.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A fixed 32-byte field, wider than the six bytes an Ethernet address fills; IfType tells what
  // kind of address it holds.
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Zero here, as in the data bits, parity and stop bits, means the device's default rather than a
  // literal setting.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;  // 0xFFFF when directly attached
  UINT16 Lun;
};

struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
  // CHAR8 TargetName[] follows
};

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};

struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The text is Length - 4 bytes long. The one-element array makes sizeof 5, so a node with an
  // empty URI is shorter than this struct.
  CHAR8 Uri[1];  // not terminated; runs to the end of the node
};

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size are counted in logical blocks, not bytes.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // Read it by SignatureType: an MBR signature fills the first four bytes only, a GUID all 16.
  UINT8 Signature[16];
  UINT8 MBRType;        // 1 MBR, 2 GPT
  UINT8 SignatureType;  // 0 none, 1 32-bit MBR signature, 2 GUID
};

constexpr UINT8 MBR_TYPE_PCAT = 0x01;
constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};

struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];  // terminated; runs to the end of the node
};
// The bytes before the name: 4, where sizeof would give 6 because it counts one character. A
// five-character name with its terminator makes a node of 4 + 6 * 2 = 16 bytes.
constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = OFFSET_OF(FILEPATH_DEVICE_PATH, PathName);

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};

struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  CHAR8 String[1];  // terminated ASCII description
};

// BBS device types.
constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
constexpr UINT16 BBS_TYPE_CDROM = 0x03;
constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
constexpr UINT16 BBS_TYPE_USB = 0x05;
constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
constexpr UINT16 BBS_TYPE_BEV = 0x80;
constexpr UINT16 BBS_TYPE_UNKNOWN = 0xFF;

#pragma pack(pop)

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "node header");
// 4 + 4 + 8 + 8 + 16 + 1 + 1 = 42. With natural alignment the 64-bit fields would round the struct
// up to 48, so this fails if the packing is lost.
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");
static_assert(sizeof(SATA_DEVICE_PATH) == 10, "SATA node");
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11, "USB class node");
