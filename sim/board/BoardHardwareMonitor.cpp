/*
 * Builds the sample board's hardware and publishes it to the simulated firmware. The constructor
 * lays out the PCI functions, fills in the memory timings and couples sensors and fans in both
 * directions: the fan model asks the sensors for temperatures, and the sensors ask the fan model
 * for speeds. Install then publishes the PCI space, the controllers' PCI I/O, the drives and last
 * the sensors and fans. SetSensor changes a reading afterwards, and the fans follow from there.
 */
#include "sim/board/BoardHardwareMonitor.h"

#include "sim/DevicePathBuilder.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// Device id in the upper half and vendor id in the lower, as a PCI function's first configuration
// dword holds them: 0x79011022 is device 0x7901 of vendor 0x1022.
constexpr uint32_t kSataControllerIds = 0x79011022;
constexpr uint32_t kChipsetSataIds = 0x43B61022;
constexpr uint32_t kAddOnAhciIds = 0x06121B21;
constexpr uint8_t kSataBus = 1, kM2Bus = 2;
}  // namespace

// Both callbacks capture this object, so it must stay at its address while sensors and fans are in
// use.
BoardHardwareMonitor::BoardHardwareMonitor(Machine &M)
    : m_machine(M),
      m_pci(M),
      m_memory(m_pci),
      m_sensors(M),
      m_fans(M, [this](unsigned Fan, Ticks At) {
        // The sensors answer tenths and the curves take degrees, so 455 becomes 45.5. Fan 1
        // follows the CPU, any other the board.
        return m_sensors.ValueAt(Fan == 1 ? SENSOR_CPU_TEMPERATURE : SENSOR_BOARD_TEMPERATURE, At) / 10.0;
      }) {
  m_sensors.SetFanSpeedSource(
      [this](uint16_t Code) { return m_fans.Speed(Code == SENSOR_CPU_FAN ? 1 : 2); });
  m_pci.AddBridge({0, 8, 1}, kSataBus);
  m_pci.AddFunction({kSataBus, 0, 2}, kSataControllerIds, 0x01, 0x06);
  m_pci.AddBridge({0, 1, 3}, kM2Bus);
  m_pci.AddFunction({kM2Bus, 0, 1}, kChipsetSataIds, 0x01, 0x06);
  m_pci.AddFunction({kM2Bus, 0, 0}, kAddOnAhciIds, 0x01, 0x06);
  // The memory controller's timings of both channels, as the forms ask.
  for (int Channel = 0; Channel < 2; Channel++) {
    m_memory.SetRegister(Channel, 0x200, 0x16161616);  // tCL, tRCDRD, tRCDWR, tRP
    m_memory.SetRegister(Channel, 0x204, 0x00240036);  // tRAS
    m_memory.SetRegister(Channel, 0x2A0, 0x022B022B);  // tRFC
    m_memory.SetIndirect(Channel, 0x10041, 49);        // ProcODT
    m_memory.SetSmn((Channel == 0 ? 0x150000u : 0x50000u) + 0x204, 0x00001616);
  }
}

// The path is stored before its bytes are handed to the protocol database, which is given a
// pointer to them. Growing m_paths moves the inner vectors but not their buffers, so the pointers
// of earlier drives stay valid.
void BoardHardwareMonitor::AddDrive(std::vector<UINT8> Path, uint32_t Port, std::vector<uint8_t> Identify) {
  m_paths.push_back(std::move(Path));
  EFI_HANDLE Handle = nullptr;
  {
    PlatformScope Scope;
    if (EFI_ERROR(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, m_paths.back().data()))) {
      return;
    }
  }
  m_drives.push_back(std::make_unique<DiskInfo>(m_machine, Port, 0xFFFF, std::move(Identify)));
  m_drives.back()->Install(Handle);
}

bool BoardHardwareMonitor::SetSensor(const std::string &Name, double From, double To, double Seconds) {
  struct Known {
    const char *Name;
    uint16_t Code;
    double Scale;  // the sensor answers tenths of a degree
  };
  static const Known kSensors[] = {
      {"cpu-temperature", SENSOR_CPU_TEMPERATURE, 10}, {"board-temperature", SENSOR_BOARD_TEMPERATURE, 10},
      {"vcore", SENSOR_VCORE, 1},       {"12v", SENSOR_12V, 1},
      {"5v", SENSOR_5V, 1},             {"3v3", SENSOR_3V3, 1},
      {"memory-voltage", BoardSensors::kMemoryVoltageCode, 1},
  };
  for (const Known &K : kSensors) {
    if (Name == K.Name) {
      // The fans have run on the old readings until now.
      m_fans.Update();
      // A temperature of 45 degrees is stored as 450, while voltages keep their millivolts.
      m_sensors.Ramp(K.Code, From * K.Scale, To * K.Scale, m_machine.Now(), sim::Seconds(Seconds));
      return true;
    }
  }
  return false;
}

std::vector<UINT8> BoardHardwareMonitor::SataControllerPath() {
  return DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Build();
}

// PCI must be up before any PCI I/O is put on a handle, hence the early returns.
EFI_STATUS BoardHardwareMonitor::Install(EFI_HANDLE SataDisk, uint64_t SataBlocks) {
  EFI_STATUS Status = m_pci.Install();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Controller = nullptr;
  Status = m_pci.InstallPciIo(&Controller, kSataController, SataControllerPath());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (uint8_t Function : {0, 1}) {
    EFI_HANDLE Handle = nullptr;
    m_pci.InstallPciIo(&Handle, {kM2Bus, 0, Function}, DevicePathBuilder().PciRoot().Pci(1, 3).Pci(0, Function).Build());
  }
  auto Sata = [](uint16_t Port) { return DevicePathBuilder().PciRoot().Pci(8, 1).Pci(0, 2).Sata(Port).Build(); };
  auto BehindM2 = [](uint8_t Function, uint16_t Port) {
    return DevicePathBuilder().PciRoot().Pci(1, 3).Pci(0, Function).Sata(Port).Build();
  };
  // A disk passed in already has its handle, so Disk Info joins that one. Otherwise AddDrive
  // creates a handle with the port 0 path.
  if (SataDisk != nullptr) {
    // Its IDENTIFY agrees with its Block I/O size.
    m_drives.push_back(std::make_unique<DiskInfo>(
        m_machine, 0, 0xFFFF,
        IdentifyBuilder().Model(kSataDiskModel).Lba28(static_cast<uint32_t>(SataBlocks)).Lba48(SataBlocks).Build()));
    m_drives.back()->Install(SataDisk);
  } else {
    // The 28-bit count is at its maximum because the drive is larger than it can express;
    // 976773168 sectors of 512 bytes make about 500 GB.
    AddDrive(Sata(0), 0, IdentifyBuilder().Model("Kova SSD 500").Lba28(0x0FFFFFFF).Lba48(976773168).Build());
  }
  // Port 1 holds the board's data HDD.
  AddDrive(Sata(3), 3, IdentifyBuilder().Model("Kova DVD-RW").Packet().Build());
  // Port 3 is wired to the M.2 socket.
  AddDrive(Sata(2), 2, IdentifyBuilder().Model("Kova M.2 SATA 256").Lba28(0x0FFFFFFF).Lba48(500118192).Build());
  // With 4096-byte sectors, 244190646 of them make about 1 TB.
  AddDrive(BehindM2(1, 4), 4,
           IdentifyBuilder().Model("Kova HDD 1TB").Lba48(244190646).LogicalSectorBytes(4096).Build());
  AddDrive(BehindM2(0, 0), 0, IdentifyBuilder().Model("Kova Add-on Disk").Lba48(468862128).Build());
  Status = m_sensors.Install();
  return EFI_ERROR(Status) ? Status : m_fans.Install();
}

}  // namespace sim
