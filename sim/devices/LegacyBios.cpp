/*
 * Simulates the legacy BIOS boot service on top of a boot device table built once from the
 * configuration. The constructor fills the protocol's function slots and the table, and copies
 * descriptions into a page mapped at a real-mode address. Install then publishes the interface.
 * Firmware calls enter through the static functions of LegacyBiosServices, which find the owning
 * object again, and LegacyBoot picks a device from the priorities the table holds at that moment.
 */
#include "sim/devices/LegacyBios.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/Library/DevicePathLib.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// A page of the option ROM area, where compatibility code keeps its texts.
constexpr UINT16 kStringSegment = 0xE000;
// A real-mode address is segment times 16 plus offset, so segment 0xE000 starts at 0xE0000.
constexpr uintptr_t kStringAddress = static_cast<uintptr_t>(kStringSegment) * 16;
constexpr size_t kStringAreaSize = 0x1000;

// Mapped once for the process; null when the address cannot be had.
char *LowMemoryPage() {
  // The static initializer runs on first use and its result is kept, so a failed mapping is not
  // tried again.
  static char *Page = [] {
    // MAP_FIXED_NOREPLACE makes the call fail rather than replace a mapping already at this
    // address.
    void *At = mmap(reinterpret_cast<void *>(kStringAddress), kStringAreaSize, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know the flag treats the address as a hint and may map elsewhere.
    // Such a page is useless for segment:offset access, so it is given back.
    if (At == MAP_FAILED || reinterpret_cast<uintptr_t>(At) != kStringAddress) {
      if (At != MAP_FAILED) {
        munmap(At, kStringAreaSize);
      }
      return static_cast<char *>(nullptr);
    }
    return static_cast<char *>(At);
  }();
  return Page;
}

}  // namespace

// The C-style entry points of the protocol. As a friend of LegacyBios, this type can reach the
// private table and the private LegacyBoot.
struct LegacyBiosServices {
  static EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption, UINT32,
                                      VOID *) {
    LegacyBios *Bios = BoundProtocol<EFI_LEGACY_BIOS_PROTOCOL, LegacyBios>::From(This, "LegacyBoot");
    return Bios == nullptr ? EFI_INVALID_PARAMETER : Bios->LegacyBoot(BootOption);
  }

  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable) {
    LegacyBios *Bios = BoundProtocol<EFI_LEGACY_BIOS_PROTOCOL, LegacyBios>::From(This, "GetBbsInfo");
    // All four outputs are required, and nothing is written unless all are present. The pointers
    // handed out refer to the object's own vectors: the caller does not own them, and priorities
    // written through them are seen by LegacyBoot.
    if (Bios == nullptr || HddCount == nullptr || HddInfo == nullptr || BbsCount == nullptr || BbsTable == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *HddCount = static_cast<UINT16>(Bios->m_config.Hdd.size());
    *HddInfo = Bios->m_hdd.data();
    *BbsCount = static_cast<UINT16>(Bios->m_table.size());
    *BbsTable = Bios->m_table.data();
    return EFI_SUCCESS;
  }
};

LegacyBios::LegacyBios(Machine &M, LegacyBiosConfig Config) : m_machine(M), m_config(std::move(Config)) {
  m_legacyBios.Owner = this;
  EFI_LEGACY_BIOS_PROTOCOL &P = m_legacyBios.Interface;
  for (EFI_LEGACY_BIOS_UNUSED *Slot : {&P.Int86, &P.FarCall86, &P.CheckPciRom, &P.InstallPciRom,
                                       &P.UpdateKeyboardLedStatus, &P.ShadowAllLegacyOproms, &P.PrepareToBootEfi,
                                       &P.GetLegacyRegion, &P.CopyLegacyRegion, &P.BootUnconventionalDevice}) {
    *Slot = LegacyBiosServices::Unused;
  }
  P.LegacyBoot = LegacyBiosServices::LegacyBoot;
  P.GetBbsInfo = LegacyBiosServices::GetBbsInfo;

  // The count reported by GetBbsInfo comes from m_config.Hdd, so the zeroed filler entry added for
  // an empty list is never counted.
  m_hdd = m_config.Hdd;
  if (m_hdd.empty()) {
    m_hdd.resize(1);  // the pointer handed out stays valid
    std::memset(m_hdd.data(), 0, sizeof(HDD_INFO));
  }
  char *Strings = LowMemoryPage();
  size_t Used = 0;
  for (const LegacyBootDevice &D : m_config.Devices) {
    BBS_TABLE Entry;
    std::memset(&Entry, 0, sizeof(Entry));
    Entry.BootPriority = D.BootPriority;
    Entry.Bus = D.Bus;
    Entry.Device = D.Device;
    Entry.Function = D.Function;
    Entry.Class = D.Class;
    Entry.SubClass = D.SubClass;
    Entry.DeviceType = D.DeviceType;
    Entry.AssignedDriveNumber = D.AssignedDriveNumber;
    // The handle is split over two 32-bit fields: 0x123456789 gives IBV1 0x23456789 and IBV2 0x1.
    // Widening before the shift keeps it defined where uintptr_t has only 32 bits.
    auto Handle = reinterpret_cast<uintptr_t>(D.Handle);
    Entry.IBV1 = static_cast<UINT32>(Handle);
    Entry.IBV2 = static_cast<UINT32>(static_cast<uint64_t>(Handle) >> 32);
    // The extra byte is the terminating zero. A text that does not fit leaves segment and offset 0
    // and uses no space, so a shorter one later may still be placed.
    if (Strings != nullptr && !D.Description.empty() && Used + D.Description.size() + 1 <= kStringAreaSize) {
      std::memcpy(Strings + Used, D.Description.c_str(), D.Description.size() + 1);
      Entry.DescStringSegment = kStringSegment;
      Entry.DescStringOffset = static_cast<UINT16>(Used);
      Used += D.Description.size() + 1;
    }
    m_table.push_back(Entry);
  }
}

bool LegacyBios::HaveLowMemory() { return LowMemoryPage() != nullptr; }

std::string LegacyBios::LowMemoryText(UINT16 Segment, UINT16 Offset) {
  // Different pairs can name the same byte: 0xE000:0x0010 and 0xE001:0x0000 both give 0xE0010.
  uintptr_t Address = static_cast<uintptr_t>(Segment) * 16 + Offset;
  char *Page = LowMemoryPage();
  if (Page == nullptr || Address < kStringAddress || Address >= kStringAddress + kStringAreaSize) {
    return {};
  }
  const char *Text = Page + (Address - kStringAddress);
  // The length is bounded by the rest of the page, so a text without a terminating zero cannot
  // lead the read past its end.
  return std::string(Text, strnlen(Text, kStringAreaSize - (Address - kStringAddress)));
}

EFI_STATUS LegacyBios::Install() {
  if (m_handle != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  PlatformScope Scope;
  return m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &m_legacyBios.Interface);
}

EFI_STATUS LegacyBios::LegacyBoot(BBS_BBS_DEVICE_PATH *BootOption) {
  m_machine.Poll();
  BootRecord Record;
  for (const BBS_TABLE &Entry : m_table) {
    UINT16 Priority = Entry.BootPriority;
    Record.Priorities.push_back(Priority);
  }
  if (BootOption != nullptr) {
    UINTN Size = GetDevicePathSize(&BootOption->Header);
    const auto *Bytes = reinterpret_cast<const uint8_t *>(BootOption);
    Record.Path.assign(Bytes, Bytes + Size);
  }
  Record.Time = m_machine.Now();
  // Stored before the outcome is known, so failed calls leave a record too; the failure paths fill
  // in Result through back().
  m_boots.push_back(Record);
  m_machine.Trace().Addf("legacy", "LegacyBoot");
  if (EFI_ERROR(m_config.BootStatus)) {
    m_boots.back().Result = m_config.BootStatus;
    return m_config.BootStatus;
  }
  // The compatibility code tries devices by priority, 0 first.
  size_t Best = m_table.size();
  for (size_t K = 0; K < m_table.size(); K++) {
    UINT16 Priority = m_table[K].BootPriority;
    // The strict comparison lets the lower index win a tie: priorities 2, 0, 0 choose entry 1.
    // Values from BBS_DO_NOT_BOOT_FROM upwards are never candidates.
    if (Priority < BBS_DO_NOT_BOOT_FROM && (Best == m_table.size() || Priority < m_table[Best].BootPriority)) {
      Best = K;
    }
  }
  if (Best == m_table.size()) {
    m_boots.back().Result = EFI_NOT_FOUND;
    return EFI_NOT_FOUND;
  }
  // Best indexes both m_table and m_config.Devices, so the table must keep the order and size of
  // the configured devices.
  std::string What = m_config.Devices[Best].Description;
  if (What.empty()) {
    What = "BBS device " + std::to_string(Best);
  }
  m_machine.RecordBooted("Legacy:" + What);
  // Points into the last recorded string, so nothing may be added to that list before Halt has
  // used it.
  const char *Detail = m_machine.Booted().back().c_str();
  m_machine.Trace().Addf("legacy", "%s takes the machine over", Detail);
  // No value is returned on this path, so it depends on Halt not coming back.
  m_machine.Halt(HaltReason::Booted, Detail);
}

}  // namespace sim
