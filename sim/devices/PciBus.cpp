/*
 * Configuration accesses from the memory window, the root bridge protocol and a device's PCI I/O
 * are turned into a location, an offset and a width and end in PciBus::Read or PciBus::Write.
 * Those two ask the function's model first and fall back on its stored bytes. Functions can be
 * added before or after Install, as each access looks them up anew. The bus must outlive its
 * protocols and its mapping, which hold pointers to it.
 */
#include "sim/devices/PciBus.h"

#include <cstring>

#include "sim/DevicePathBuilder.h"
#include "sim/devices/Hardware.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// Width counts bytes: 2 gives 0xFFFF. Four is a case of its own because shifting a 32-bit value by
// 32 is undefined.
uint32_t AllOnes(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }
// Turns a protocol width code into bytes: 0, 1 and 2 give 1, 2 and 4. Other codes give 8, which
// Config refuses.
uint8_t BytesOf(UINT32 Width) { return Width == 0 ? 1 : Width == 1 ? 2 : Width == 2 ? 4 : 8; }
}  // namespace

struct PciBusServices {
  static EFI_STATUS Config(PciBus *Bus, PciBus::Location At, bool Write, UINT32 Width, UINT16 Offset, UINTN Count,
                           VOID *Buffer) {
    uint8_t Bytes = BytesOf(Width);
    if (Buffer == nullptr || Bytes > 4) {
      return EFI_INVALID_PARAMETER;
    }
    auto *Out = static_cast<uint8_t *>(Buffer);
    // The register advances along with the buffer: two 4-byte reads from 0x10 fetch 0x10 and 0x14.
    // A Count of zero succeeds without an access.
    for (UINTN Index = 0; Index < Count; Index++, Offset = static_cast<UINT16>(Offset + Bytes)) {
      if (Write) {
        uint32_t Value = 0;
        std::memcpy(&Value, Out + Index * Bytes, Bytes);
        Bus->Write(At, Offset, Bytes, Value);
      } else {
        uint32_t Value = Bus->Read(At, Offset, Bytes);
        std::memcpy(Out + Index * Bytes, &Value, Bytes);
      }
    }
    return EFI_SUCCESS;
  }
  // Bus, device, function and register take one byte each: 0x01020308 is bus 1, device 2, function
  // 3, register 8. The callers extract the register.
  static PciBus::Location Decode(UINT64 Address) {
    return {static_cast<uint8_t>(Address >> 24), static_cast<uint8_t>(Address >> 16),
            static_cast<uint8_t>(Address >> 8)};
  }
  static EFI_STATUS EFIAPI RootRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                    UINT64 Address, UINTN Count, VOID *Buffer) {
    // Works because Protocol is the first member of RootBridge; the PciIo casts rely on the same
    // layout.
    auto *Root = reinterpret_cast<PciBus::RootBridge *>(This);
    return Config(Root->Bus, Decode(Address), false, Width, static_cast<UINT16>(Address & 0xFF), Count, Buffer);
  }
  static EFI_STATUS EFIAPI RootWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                     UINT64 Address, UINTN Count, VOID *Buffer) {
    auto *Root = reinterpret_cast<PciBus::RootBridge *>(This);
    return Config(Root->Bus, Decode(Address), true, Width, static_cast<UINT16>(Address & 0xFF), Count, Buffer);
  }
  static EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, VOID *Buffer) {
    auto *Io = reinterpret_cast<PciBus::PciIo *>(This);
    return Config(Io->Bus, Io->At, false, Width, static_cast<UINT16>(Offset), Count, Buffer);
  }
  static EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer) {
    auto *Io = reinterpret_cast<PciBus::PciIo *>(This);
    return Config(Io->Bus, Io->At, true, Width, static_cast<UINT16>(Offset), Count, Buffer);
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function) {
    auto *Io = reinterpret_cast<PciBus::PciIo *>(This);
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Segment = 0;
    *Bus = Io->At.Bus;
    *Device = Io->At.Device;
    *Function = Io->At.Function;
    return EFI_SUCCESS;
  }
};

void PciBus::AddFunction(Location At, uint32_t Ids, uint8_t Class, uint8_t SubClass) {
  // Creates the function with zeroed registers, or updates an existing one and keeps its other
  // registers and model.
  Function &F = m_functions[At];
  std::memcpy(&F.Config[0], &Ids, 4);
  F.Config[0x0A] = SubClass;
  F.Config[0x0B] = Class;
}

void PciBus::AddBridge(Location At, uint8_t Secondary, uint32_t Ids) {
  AddFunction(At, Ids, 0x06, 0x04);
  Function &F = m_functions[At];
  // Header type 1 marks a bridge; then come the primary, secondary and subordinate bus numbers.
  // Subordinate equals Secondary, so the bridge claims a single bus behind it.
  F.Config[0x0E] = 0x01;
  F.Config[0x18] = At.Bus;
  F.Config[kSecondaryBus] = Secondary;
  F.Config[0x1A] = Secondary;
}

void PciBus::SetModel(Location At, ConfigRead Read, ConfigWrite Write) {
  Function &F = m_functions[At];
  F.ModelRead = std::move(Read);
  F.ModelWrite = std::move(Write);
}

// An absent function reads as all ones, as on a real bus where no device answers. So does an
// access across the end: 4 bytes at 4094 reach 4098.
uint32_t PciBus::Read(Location At, uint16_t Offset, uint8_t Width) {
  auto It = m_functions.find(At);
  if (It == m_functions.end() || Offset + Width > 4096) {
    return AllOnes(Width);
  }
  uint32_t Value = 0;
  if (It->second.ModelRead && It->second.ModelRead(Offset, Width, Value)) {
    return Value;
  }
  std::memcpy(&Value, &It->second.Config[Offset], Width);
  return Value;
}

// The model sees a write before the read-only range is applied, so it can claim even those below
// 0x0C. That range includes the command and status registers at 4 to 7, whose stored bytes stay as
// they are.
void PciBus::Write(Location At, uint16_t Offset, uint8_t Width, uint32_t Value) {
  auto It = m_functions.find(At);
  if (It == m_functions.end() || Offset + Width > 4096) {
    return;
  }
  if (It->second.ModelWrite && It->second.ModelWrite(Offset, Width, Value)) {
    return;
  }
  // The ids and class are read-only.
  if (Offset < 0x0C) {
    return;
  }
  std::memcpy(&It->second.Config[Offset], &Value, Width);
}

EFI_STATUS PciBus::Install() {
  m_machine.Hw().MapMmio(
      kWindowBase, static_cast<uint64_t>(kBuses) << 20,
      [this](uint64_t Address, uint8_t Width) -> uint64_t {
        // The bus starts at bit 20, the device at 15, the function at 12, with the register below:
        // 0xF8112004 is bus 1, device 2, function 2, register 4.
        uint64_t Offset = Address - kWindowBase;
        Location At{static_cast<uint8_t>(Offset >> 20), static_cast<uint8_t>((Offset >> 15) & 0x1F),
                    static_cast<uint8_t>((Offset >> 12) & 0x7)};
        return Read(At, static_cast<uint16_t>(Offset & 0xFFF), Width > 4 ? 4 : Width);
      },
      [this](uint64_t Address, uint8_t Width, uint64_t Value) {
        uint64_t Offset = Address - kWindowBase;
        Location At{static_cast<uint8_t>(Offset >> 20), static_cast<uint8_t>((Offset >> 15) & 0x1F),
                    static_cast<uint8_t>((Offset >> 12) & 0x7)};
        Write(At, static_cast<uint16_t>(Offset & 0xFFF), Width > 4 ? 4 : Width, static_cast<uint32_t>(Value));
      });
  m_root.Bus = this;
  m_root.Protocol.Pci.Read = PciBusServices::RootRead;
  m_root.Protocol.Pci.Write = PciBusServices::RootWrite;
  m_rootPath = DevicePathBuilder().PciRoot(0).Build();
  PlatformScope Scope;
  EFI_HANDLE Handle = nullptr;
  return m_machine.Protocols().InstallMultiple(
      &Handle, {{&gEfiPciRootBridgeIoProtocolGuid, &m_root.Protocol}, {&gEfiDevicePathProtocolGuid, m_rootPath.data()}});
}

EFI_STATUS PciBus::InstallPciIo(EFI_HANDLE *Handle, Location At, const std::vector<UINT8> &DevicePath) {
  // On the heap, so that the interface keeps its address when m_pciIo grows.
  auto Io = std::make_unique<PciIo>();
  Io->Protocol = {};
  Io->Protocol.Pci.Read = PciBusServices::IoRead;
  Io->Protocol.Pci.Write = PciBusServices::IoWrite;
  Io->Protocol.GetLocation = PciBusServices::GetLocation;
  Io->Bus = this;
  Io->At = At;
  Io->Path = DevicePath;
  PlatformScope Scope;
  EFI_STATUS Status;
  // A handle that already carries a device path keeps it, and only PCI I/O is added.
  if (*Handle != nullptr && m_machine.Protocols().Find(*Handle, gEfiDevicePathProtocolGuid) != nullptr) {
    Status = m_machine.Protocols().InstallProtocolInterface(Handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                            &Io->Protocol);
  } else {
    Status = m_machine.Protocols().InstallMultiple(
        Handle, {{&gEfiPciIoProtocolGuid, &Io->Protocol}, {&gEfiDevicePathProtocolGuid, Io->Path.data()}});
  }
  // A failed entry stays in the list with a null handle, which PciIoHandle passes over.
  Io->Handle = EFI_ERROR(Status) ? nullptr : *Handle;
  m_pciIo.push_back(std::move(Io));
  return Status;
}

EFI_HANDLE PciBus::PciIoHandle(Location At) const {
  for (const auto &Io : m_pciIo) {
    if (Io->Handle != nullptr && !(Io->At < At) && !(At < Io->At)) {
      return Io->Handle;
    }
  }
  return nullptr;
}

}  // namespace sim
