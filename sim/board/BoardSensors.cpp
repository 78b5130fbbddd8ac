/*
 * Simulates the board's sensors and inventory behind firmware-style interfaces. Install publishes
 * the function tables and records held by a BoardSensors object, and the static callbacks answer
 * from that object through gSensors, since they get no context of their own. Values come from
 * readings that are constant or ramp over virtual time, so an answer depends on the moment of the
 * call. The object must stay alive and in place while its interfaces are in use, because they
 * point into it.
 */
#include "sim/board/BoardSensors.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/services/ProtocolDatabase.h"

namespace sim {

namespace {
// The board that answers the callbacks: the one constructed or installed last. Null once that one
// is destroyed, which the callbacks treat as a failing part.
BoardSensors *gSensors = nullptr;

// A row's index is also the argument of Readout and the index into m_readouts. Row 0 must stay the
// memory voltage, because Readout and Install both give it a part of its own.
struct ReadoutRow {
  uint16_t Question;
  const EFI_GUID *Guid;
};
// The memory voltage first; question 2011's interface serves its two rows.
const ReadoutRow kReadouts[] = {
    {2002, &gMemoryVoltageGuid},       {1894, &gVoltageReadout1894Guid}, {1920, &gVoltageReadout1920Guid},
    {2005, &gVoltageReadout2005Guid}, {2008, &gVoltageReadout2008Guid}, {2011, &gVoltageReadout2011Guid},
    {2015, &gVoltageReadout2015Guid}, {2023, &gVoltageReadout2023Guid}, {2025, &gVoltageReadout2025Guid},
};
constexpr size_t kReadoutCount = sizeof(kReadouts) / sizeof(kReadouts[0]);
}  // namespace

struct BoardSensorServices {
  static bool Fails(BoardSensors::Part Which) {
    // The mode is looked up at every call, so a part can be switched to Error and back after
    // Install. Missing does not count here; it only keeps Install from publishing the part.
    return gSensors == nullptr || gSensors->ModeOf(Which) == BoardSensors::Mode::Error;
  }
  static EFI_STATUS EFIAPI GetReading(UINT16 Code, UINT32 *Value) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Fails(BoardSensors::Part::Sensor)) {
      return EFI_DEVICE_ERROR;
    }
    // Without a fan speed source the fan codes fall through to the readings like other codes.
    if ((Code == SENSOR_CPU_FAN || Code == SENSOR_CHASSIS_FAN) && gSensors->m_fanSpeed) {
      *Value = gSensors->m_fanSpeed(Code);
      return EFI_SUCCESS;
    }
    *Value = static_cast<UINT32>(std::lround(gSensors->Value(Code)));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetVoltage(UINT16 Code, UINT32 *Millivolts) {
    if (Millivolts == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Fails(BoardSensors::Part::Sensor)) {
      return EFI_DEVICE_ERROR;
    }
    *Millivolts = static_cast<UINT32>(std::lround(gSensors->Value(Code)));
    return EFI_SUCCESS;
  }
  // The callback is not told which readout is meant, so each row gets its own instance with the
  // row index built in.
  template <size_t N>
  static EFI_STATUS EFIAPI Readout(UINT32 *Millivolts) {
    if (Millivolts == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    BoardSensors::Part Which = N == 0 ? BoardSensors::Part::MemoryVoltage : BoardSensors::Part::Readouts;
    if (Fails(Which)) {
      return EFI_DEVICE_ERROR;
    }
    // The reading is looked for with count, because Value gives 0 for an unset code and could not
    // be told from a real 0. Once a reading is set it wins over MemoryMillivolts.
    if (N == 0) {
      *Millivolts = gSensors->m_readings.count(BoardSensors::kMemoryVoltageCode) != 0
                        ? static_cast<UINT32>(std::lround(gSensors->Value(BoardSensors::kMemoryVoltageCode)))
                        : gSensors->MemoryMillivolts;
      return EFI_SUCCESS;
    }
    auto It = gSensors->Readouts.find(kReadouts[N].Question);
    *Millivolts = It == gSensors->Readouts.end() ? 0 : It->second;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetBrand(PROCESSOR_BRAND_INTERFACE *This, UINTN, PROCESSOR_BRAND_RECORD **Record) {
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Fails(BoardSensors::Part::Brand)) {
      return EFI_DEVICE_ERROR;
    }
    // Brand can be assigned at any time, which may move its characters, so the pointer is taken
    // anew at each call. The record stays the board's own.
    gSensors->m_brandRecord.Brand = gSensors->Brand.c_str();
    *Record = &gSensors->m_brandRecord;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetModule(UINT32 Slot, MEMORY_MODULE_RECORD *Record) {
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The tests run in this order so that the slot is read only when a board exists and the index
    // is in range. An empty slot answers like one that is not there.
    if (Fails(BoardSensors::Part::MemoryModule) || Slot >= gSensors->Modules.size() ||
        !gSensors->Modules[Slot].has_value()) {
      return EFI_NOT_FOUND;
    }
    *Record = *gSensors->Modules[Slot];
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI IsAvailable(BOARD_REGISTER_INTERFACE *This) {
    return Fails(BoardSensors::Part::BoardRegister) ? EFI_NOT_READY : EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadRegister(BOARD_REGISTER_INTERFACE *This, UINT16 Register, UINT8 *Value) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Fails(BoardSensors::Part::BoardRegister)) {
      return EFI_DEVICE_ERROR;
    }
    *Value = Register == BOARD_REGISTER_STATUS                   ? gSensors->PlatformKind
             : Register == BOARD_REGISTER_CPU_TEMPERATURE_OFFSET ? gSensors->CpuTemperatureOffset
                                                                 : 0;
    return EFI_SUCCESS;
  }
};

namespace {
// Expands to one table per index, in the order of kReadouts.
template <size_t... N>
std::vector<VOLTAGE_READOUT_INTERFACE> ReadoutTables(std::index_sequence<N...>) {
  return {VOLTAGE_READOUT_INTERFACE{BoardSensorServices::Readout<N>}...};
}
}  // namespace

BoardSensors::BoardSensors(Machine &M) : m_machine(M) {
  gSensors = this;
  Set(SENSOR_CPU_TEMPERATURE, 400);
  Set(SENSOR_BOARD_TEMPERATURE, 320);
  Set(SENSOR_VCORE, 1250);
  Set(SENSOR_3V3, 3328);
  Set(SENSOR_5V, 5040);
  Set(SENSOR_12V, 12096);
  Set(SENSOR_CPU_FAN, 0);
  Set(SENSOR_CHASSIS_FAN, 0);
  Modules = {Module(u"Kova DDR4 8GB", 8192, 3200), Module(u"Kova DDR4 8GB", 8192, 3200)};
  SetBridgeIndex(7);
  // Install hands out the addresses of these elements, so the vector must not be resized
  // afterwards.
  m_readouts = ReadoutTables(std::make_index_sequence<kReadoutCount>());
}

BoardSensors::~BoardSensors() {
  // A newer board may have taken over; destroying the older one must not disconnect it.
  if (gSensors == this) {
    gSensors = nullptr;
  }
}

BoardSensors::Mode BoardSensors::ModeOf(Part Which) const {
  auto It = m_modes.find(Which);
  return It == m_modes.end() ? Mode::Present : It->second;
}

MEMORY_MODULE_RECORD BoardSensors::Module(const std::u16string &Name, uint64_t SizeMb, uint32_t SpeedMhz) {
  MEMORY_MODULE_RECORD Record = {};
  // A longer name is cut to the field; after a shorter one the rest stays zero.
  std::memcpy(Record.Name, Name.data(), std::min<size_t>(Name.size(), MEMORY_MODULE_NAME_CHARS) * sizeof(CHAR16));
  Record.SizeMb = SizeMb;
  Record.SpeedMhz = SpeedMhz;
  return Record;
}

// A duration of 0 marks a constant; it also replaces a ramp that is still running.
void BoardSensors::Set(uint16_t Code, double Value) { m_readings[Code] = {Value, Value, 0, 0}; }

void BoardSensors::Ramp(uint16_t Code, double From, double To, Ticks Start, Ticks Duration) {
  m_readings[Code] = {From, To, Start, Duration};
}

double BoardSensors::ValueAt(uint16_t Code, Ticks Now) const {
  auto It = m_readings.find(Code);
  if (It == m_readings.end()) {
    return 0;
  }
  const Reading &R = It->second;
  // This comes first so that the division below never sees a zero duration. A ramp from 400 to 600
  // that starts at 100 and lasts 50 gives 400 up to tick 100, 500 at 125 and 600 from 150 on.
  if (R.Duration == 0 || Now >= R.Start + R.Duration) {
    return R.To;
  }
  if (Now <= R.Start) {
    return R.From;
  }
  return R.From + (R.To - R.From) * static_cast<double>(Now - R.Start) / static_cast<double>(R.Duration);
}

EFI_STATUS BoardSensors::Install() {
  PlatformScope Scope;
  gSensors = this;
  m_sensor = {BoardSensorServices::GetReading, BoardSensorServices::GetVoltage};
  m_brand.GetBrand = BoardSensorServices::GetBrand;
  m_modules.GetModule = BoardSensorServices::GetModule;
  m_registers = {BoardSensorServices::IsAvailable, BoardSensorServices::ReadRegister};
  // The interface points at the vector's own bytes: SetBridgeIndex still shows through after
  // Install, but a resize could leave the pointer dangling.
  m_pciePort.PortRecord = PortRecord.data();
  auto Add = [this](Part Which, const EFI_GUID *Guid, VOID *Interface) {
    if (ModeOf(Which) == Mode::Missing) {
      // A part left out counts as success, so that the chain below goes on to the next one.
      return EFI_SUCCESS;
    }
    EFI_HANDLE Handle = nullptr;
    return m_machine.Protocols().InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Interface);
  };
  // A failing processor record is one the board never filled.
  static PROCESSOR_INFORMATION Empty = {};
  EFI_STATUS Status =
      Add(Part::ProcessorInfo, &gProcessorInformationGuid, ModeOf(Part::ProcessorInfo) == Mode::Error ? &Empty : &Processor);
  // The first error skips the remaining parts and is returned; parts installed before it stay
  // installed.
  Status = EFI_ERROR(Status) ? Status : Add(Part::Sensor, &gBoardSensorGuid, &m_sensor);
  Status = EFI_ERROR(Status) ? Status : Add(Part::MemoryVoltage, kReadouts[0].Guid, &m_readouts[0]);
  for (size_t Index = 1; Index < kReadoutCount && !EFI_ERROR(Status); Index++) {
    Status = Add(Part::Readouts, kReadouts[Index].Guid, &m_readouts[Index]);
  }
  Status = EFI_ERROR(Status) ? Status : Add(Part::Brand, &gProcessorBrandGuid, &m_brand);
  Status = EFI_ERROR(Status) ? Status : Add(Part::MemoryModule, &gMemoryModuleGuid, &m_modules);
  Status = EFI_ERROR(Status) ? Status : Add(Part::PciePort, &gPciePortGuid, &m_pciePort);
  return EFI_ERROR(Status) ? Status : Add(Part::BoardRegister, &gBoardRegisterInterfaceGuid, &m_registers);
}

}  // namespace sim
