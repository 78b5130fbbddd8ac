// Builds device paths byte by byte, the way firmware would lay them out,
// including damaged ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Protocol/DevicePath.h"

namespace fake {

// Little-endian node data.
class NodeData {
 public:
  // Each appender returns the object itself, so calls chain and the bytes land in call order.
  NodeData &U8(uint64_t Value) { return Field(Value, 1); }
  NodeData &U16(uint64_t Value) { return Field(Value, 2); }
  NodeData &U32(uint64_t Value) { return Field(Value, 4); }
  NodeData &U64(uint64_t Value) { return Field(Value, 8); }
  // The three leading integers go out low byte first, while Data4 is already a byte array and
  // keeps its order. Every GUID therefore adds 16 bytes: 4 + 2 + 2 + 8.
  NodeData &Guid(const EFI_GUID &Value) {
    U32(Value.Data1).U16(Value.Data2).U16(Value.Data3);
    for (uint8_t Byte : Value.Data4) {
      U8(Byte);
    }
    return *this;
  }
  NodeData &Bytes(const std::vector<uint8_t> &Value) {
    m_bytes.insert(m_bytes.end(), Value.begin(), Value.end());
    return *this;
  }
  // Without Terminate only the characters are added, so an empty string adds nothing.
  NodeData &Ascii(const std::string &Value, bool Terminate) {
    m_bytes.insert(m_bytes.end(), Value.begin(), Value.end());
    if (Terminate) {
      U8(0);
    }
    return *this;
  }
  // The terminator is always written: u"\\a" becomes six bytes, 5C 00 61 00 00 00.
  NodeData &Ucs2(const std::u16string &Value) {
    for (char16_t C : Value) {
      U16(C);
    }
    return U16(0);
  }
  const std::vector<uint8_t> &Get() const { return m_bytes; }

 private:
  // Emits the low Size bytes of Value, lowest first, and drops higher bits. Field(0x1234, 2)
  // appends 34 and then 12.
  NodeData &Field(uint64_t Value, int Size) {
    for (int Index = 0; Index < Size; Index++) {
      m_bytes.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
    }
    return *this;
  }
  std::vector<uint8_t> m_bytes;
};

// Nodes are appended exactly as asked and nothing is checked. No end node is added unless End() is
// called, so a chain can be left open and extended later.
class DevicePathBuilder {
 public:
  DevicePathBuilder &Node(uint8_t Type, uint8_t SubType, const NodeData &Data = NodeData()) {
    // The 4 is the node header, which the length field counts along with the data. The sum has to
    // fit in 16 bits, because the cast keeps no more than that.
    return RawNode(Type, SubType, static_cast<uint16_t>(4 + Data.Get().size()), Data);
  }
  // A node whose length field says DeclaredLength whatever its data.
  DevicePathBuilder &RawNode(uint8_t Type, uint8_t SubType, uint16_t DeclaredLength,
                             const NodeData &Data = NodeData()) {
    m_bytes.push_back(Type);
    m_bytes.push_back(SubType);
    m_bytes.push_back(static_cast<uint8_t>(DeclaredLength));
    m_bytes.push_back(static_cast<uint8_t>(DeclaredLength >> 8));
    m_bytes.insert(m_bytes.end(), Data.Get().begin(), Data.Get().end());
    return *this;
  }

  DevicePathBuilder &PciRoot(uint32_t Uid) {
    return Node(ACPI_DEVICE_PATH, ACPI_DP, NodeData().U32(EISA_PNP_ID(0x0A03)).U32(Uid));
  }
  DevicePathBuilder &Pci(uint8_t Device, uint8_t Function) {
    // Function comes before Device in the node, the reverse of the parameter order: Pci(0x1F, 2)
    // stores 02 1F.
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, NodeData().U8(Function).U8(Device));
  }
  DevicePathBuilder &Sata(uint16_t Port, uint16_t Multiplier, uint16_t Lun) {
    return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, NodeData().U16(Port).U16(Multiplier).U16(Lun));
  }
  DevicePathBuilder &File(const std::u16string &Name) {
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, NodeData().Ucs2(Name));
  }
  DevicePathBuilder &EndInstance() {
    return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }
  DevicePathBuilder &End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE); }

  const std::vector<uint8_t> &Bytes() const { return m_bytes; }
  // Points into m_bytes, so it is good only while the builder lives and no further node is
  // appended, since growth may move the buffer.
  const EFI_DEVICE_PATH_PROTOCOL *Path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(m_bytes.data());
  }
  size_t Size() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
};

// The bytes of a pool device path, for comparing with a built one.
inline std::vector<uint8_t> BytesOf(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  // Copies Size bytes without looking at node lengths, so the caller must know that many are
  // readable.
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Path);
  return std::vector<uint8_t>(Bytes, Bytes + Size);
}

}  // namespace fake
