// The hardware monitor on a simulated board: the board's sensors, its PCI
// configuration space with the memory controller, the fan controller, and
// an engine access interface whose cached buffers the test owns.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hwmon/HwmonVariables.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/EngineAccessInterface.h"
#include "sim/Machine.h"
#include "sim/board/BoardSensors.h"
#include "sim/devices/FanController.h"
#include "sim/devices/Hardware.h"
#include "sim/devices/MemoryController.h"
#include "sim/devices/PciBus.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"

namespace hwmon::testing {

using Bytes = std::vector<uint8_t>;

// The engine's cached buffers, by name and GUID, served through slot 4.
class CachedVariables {
 public:
  // Creates an empty buffer when the name is new, and a lookup then succeeds with size 0. The
  // reference stays valid until Remove(), as map entries do not move.
  Bytes &operator()(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) {
    return m_values[Key(Name, Guid)];
  }
  // After this a lookup gives EFI_NOT_FOUND, unlike a buffer that is merely empty.
  void Remove(const std::u16string &Name, const EFI_GUID &Guid = gSetupVariableGuid) { m_values.erase(Key(Name, Guid)); }
  EFI_STATUS Install(sim::Machine &M) {
    // Find() is a plain function without a context argument, so it reaches the buffers through
    // this pointer. The instance installed last is the one served.
    s_instance = this;
    m_interface.FindVariable = Find;
    sim::PlatformScope Scope;
    EFI_HANDLE Handle = nullptr;
    return M.Protocols().InstallProtocolInterface(&Handle, &gEngineAccessInterfaceGuid, EFI_NATIVE_INTERFACE,
                                                  &m_interface);
  }

 private:
  static std::string Key(const std::u16string &Name, const EFI_GUID &Guid) {
    // The GUID's raw bytes have a fixed length, so they cannot run into the name that follows.
    // Each name character keeps its low byte only, which is enough for ASCII names.
    std::string K(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
    for (char16_t C : Name) {
      K.push_back(static_cast<char>(C));
    }
    return K;
  }
  // Hands out the buffer's own memory, so what the monitor writes is at once visible to the test.
  // Resizing a buffer afterwards may move it and leave the monitor with a stale pointer.
  static EFI_STATUS EFIAPI Find(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size) {
    auto It = s_instance->m_values.find(Key(std::u16string(Name), *Guid));
    if (It == s_instance->m_values.end()) {
      return EFI_NOT_FOUND;
    }
    *Buffer = It->second.data();
    *Size = It->second.size();
    return EFI_SUCCESS;
  }
  static inline CachedVariables *s_instance = nullptr;
  std::map<std::string, Bytes> m_values;
  ENGINE_ACCESS_INTERFACE m_interface = {};
};

inline constexpr size_t kSetupSize = 462;
inline constexpr size_t kTurvoSize = 34;
inline constexpr size_t kTurvoConfigSize = 56;
inline constexpr size_t kOcSettingsSize = 32;

class HwmonTest : public ::testing::Test {
 protected:
  // The buffers get their full size here so that tests can set bytes by index. A derived SetUp()
  // must call this before touching them.
  void SetUp() override {
    Cache(u"Setup").assign(kSetupSize, 0);
    Cache(u"Turvo").assign(kTurvoSize, 0);
    Cache(u"TurvoConfig").assign(kTurvoConfigSize, 0);
    Cache(u"VARSTORE_OCMR_SETTINGS_NAME", gOcSettingsVariableGuid).assign(kOcSettingsSize, 0);
  }
  // Installs what the test set up; call after changing the modes.
  void Start() {
    // A failed ASSERT leaves Start() only; the calling test goes on.
    ASSERT_EQ(Sensors.Install(), EFI_SUCCESS);
    ASSERT_EQ(Pci.Install(), EFI_SUCCESS);
    ASSERT_EQ(Fans.Install(), EFI_SUCCESS);
    if (WithEngineAccess) {
      ASSERT_EQ(Cache.Install(M), EFI_SUCCESS);
    }
  }
  // Copies the text before freeing it, and turns null into a visible "(null)" so that a mismatch
  // prints clearly.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Out = Text != nullptr ? std::u16string(Text) : u"(null)";
    FreePool(Text);
    return Out;
  }
  void SetCpu(uint32_t Eax, uint32_t PackageType = 2) {
    // Extended leaves are only valid up to the number leaf 0x80000000 reports, so that is set
    // along with the signature. The package type sits in the top four bits of EBX.
    M.Hw().SetCpuid(0x80000000, 0, {0x8000001F, 0, 0, 0});
    M.Hw().SetCpuid(0x80000001, 0, {Eax, PackageType << 28, 0, 0});
  }
  // Goes to the variable store, not to the cached buffers that Cache serves.
  void Store(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
    M.Variables().Seed(Name, Guid, 7, Data);
  }

  // Must stay the first member: the devices below are built from it in declaration order, and it
  // owns them.
  sim::Machine M;
  CachedVariables Cache;
  bool WithEngineAccess = true;
  sim::BoardSensors &Sensors = M.OwnForBoot<sim::BoardSensors>(M);
  sim::PciBus &Pci = M.OwnForBoot<sim::PciBus>(M);
  sim::MemoryController &Memory = M.OwnForBoot<sim::MemoryController>(Pci);
  // Fan 1 follows the CPU temperature and other fans the board temperature. Sensor values are in
  // tenths of a degree, so 455 is 45.5.
  sim::FanController &Fans = M.OwnForBoot<sim::FanController>(M, [this](unsigned Fan, sim::Ticks At) {
    return Sensors.ValueAt(Fan == 1 ? SENSOR_CPU_TEMPERATURE : SENSOR_BOARD_TEMPERATURE, At) / 10.0;
  });
};

}  // namespace hwmon::testing
