// A simulated machine on which the engine's setup data, variables and
// caches are driven as the driver entry does: the compiled setup data is a
// section of the driver's own firmware file, variables live in the
// machine's variable store.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/core/post/PostServices.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/FirmwareVolume.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/VariableStore.h"
#include "tools/setupdata/SetupDataBuilder.h"

namespace engine::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kDriverFileGuid = {0x1B7E04D2, 0x5C9A, 0x4F31, {0x8E, 0x6D, 0x27, 0xA4, 0x90, 0x3C, 0x5B, 0x18}};
inline constexpr EFI_GUID kFlashGuid = {0x2E51C0A7, 0x94B3, 0x4D06, {0xB1, 0x48, 0x6A, 0x0F, 0xD2, 0x73, 0x1E, 0x95}};
inline constexpr EFI_GUID kVendorGuid = {0x7D1A6B20, 0x3E45, 0x4C9F, {0xA2, 0x81, 0x5B, 0x0C, 0xE7, 0x64, 0x39, 0xD2}};
inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A variable table with the given records at their indexes and inert
// placeholders (never read, never written) everywhere else.
inline std::vector<VARIABLE_RECORD> VariableTable(const std::map<uint32_t, VARIABLE_RECORD> &Records) {
  uint32_t Count = Records.empty() ? 0 : Records.rbegin()->first + 1;
  std::vector<VARIABLE_RECORD> Table;
  for (uint32_t Index = 0; Index < Count; Index++) {
    auto Found = Records.find(Index);
    Table.push_back(Found != Records.end()
                        ? Found->second
                        : setupdata::SetupDataBuilder::Variable(
                              u"", EFI_GUID{}, 0, 0, VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY));
  }
  return Table;
}

// Setup data with one root formset and page, a record 0 in the control
// data, and the given variables.
inline setupdata::SetupDataBuilder MinimalSetupData(const std::vector<VARIABLE_RECORD> &Variables) {
  setupdata::SetupDataBuilder Builder;
  Builder.setRootFormset(kVendorGuid).setTitle(3, 4);
  for (const VARIABLE_RECORD &Record : Variables) {
    Builder.addVariable(Record);
  }
  Builder.addFormset(kVendorGuid);
  Builder.addControl(setupdata::SetupDataBuilder::Control(CONTROL_TYPE_SUBTITLE, 0, {}, {}));
  Builder.addPage(setupdata::SetupDataBuilder::Page(0, 0, {}));
  return Builder;
}

// The driver's image on a machine: its firmware file on a flash volume and
// a loaded-image record pointing at it, so that FindSetupData reads the
// sections as at driver entry.
class DriverImage {
 public:
  explicit DriverImage(sim::Machine &Machine) : m_machine(Machine) {}

  // The driver's firmware file holds these sections; returns what
  // FindSetupData answers for it.
  EFI_STATUS FindSetupDataIn(std::vector<sim::FirmwareSection> Sections,
                             std::vector<UINT8> FilePath = sim::DevicePathBuilder().FirmwareFile(kDriverFileGuid).Build()) {
    m_flash.Name = kFlashGuid;
    m_flash.Files.push_back({kDriverFileGuid, std::move(Sections)});
    sim::FirmwareVolume &Volume = m_machine.OwnForBoot<sim::FirmwareVolume>(m_machine, m_flash);
    EXPECT_EQ(Volume.Install(), EFI_SUCCESS);
    m_filePath = std::move(FilePath);
    m_loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    m_loaded.DeviceHandle = Volume.Handle();
    m_loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(m_filePath.data());
    EXPECT_EQ(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &m_loaded),
              EFI_SUCCESS);
    return FindSetupData(Handle);
  }

  // Loads the data as the driver entry does.
  void LoadSetupData(const setupdata::SetupDataBuilder &Builder) {
    ASSERT_EQ(FindSetupDataIn({{sim::kSectionFreeformSubtypeGuid, Builder.buildSection()}}), EFI_SUCCESS);
    ASSERT_NE(m_progressBar = ParseSetupDataHeader(), nullptr);
  }

  EFI_HANDLE Handle = nullptr;

 private:
  sim::Machine &m_machine;
  sim::FirmwareVolumeContents m_flash;
  std::vector<UINT8> m_filePath;
  EFI_LOADED_IMAGE_PROTOCOL m_loaded = {};
  PROGRESS_BAR_STATE *m_progressBar = nullptr;
};

class EngineTest : public ::testing::Test {
 protected:
  sim::Machine M;
  EFI_RUNTIME_SERVICES *Rt = M.RuntimeServices();
  DriverImage Driver{M};

  EFI_STATUS FindSetupDataIn(std::vector<sim::FirmwareSection> Sections,
                             std::vector<UINT8> FilePath = sim::DevicePathBuilder().FirmwareFile(kDriverFileGuid).Build()) {
    return Driver.FindSetupDataIn(std::move(Sections), std::move(FilePath));
  }
  void LoadSetupData(const setupdata::SetupDataBuilder &Builder) { Driver.LoadSetupData(Builder); }
  void LoadVariables(const std::map<uint32_t, VARIABLE_RECORD> &Records) {
    LoadSetupData(MinimalSetupData(VariableTable(Records)));
  }

  // The language table as BuildLanguageList leaves it.
  void UseLanguages(const std::vector<std::string> &Codes) {
    m_codes = Codes;
    m_unicodeCodes.clear();
    m_languages.clear();
    for (const std::string &Code : m_codes) {
      m_unicodeCodes.emplace_back(Code.begin(), Code.end());
    }
    for (size_t Index = 0; Index < m_codes.size(); Index++) {
      m_languages.push_back({m_codes[Index].data(), m_unicodeCodes[Index].data(), nullptr, 0});
    }
    gSetupTables.Languages = m_languages.data();
    gSetupTables.LanguageCount = m_languages.size();
  }

  void Store(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt) {
    M.Variables().Seed(Name, Guid, Attributes, Data);
  }
  Bytes Stored(const std::u16string &Name, const EFI_GUID &Guid) {
    auto Found = M.Variables().Find(Name, Guid);
    return Found ? Found->Data : Bytes{};
  }
  bool IsStored(const std::u16string &Name, const EFI_GUID &Guid) {
    return M.Variables().Find(Name, Guid).has_value();
  }

  static Bytes Entry(const VARIABLE_CACHE &Cache, UINT32 Index) {
    const VARIABLE_CACHE_ENTRY *E = GetCacheEntry(&Cache, Index);
    if (E == nullptr || E->Buffer == nullptr) {
      return {};
    }
    return Bytes(E->Buffer, E->Buffer + E->Size);
  }
  static Bytes Value(UINT32 Index, UINTN Offset, UINTN Width, EFI_STATUS Expected = EFI_SUCCESS) {
    Bytes Out(Width, 0xEE);
    EXPECT_EQ(GetVariableValue(Index, Offset, Width, Out.data(), FALSE), Expected);
    return Out;
  }

 private:
  std::vector<std::string> m_codes;
  std::vector<std::u16string> m_unicodeCodes;
  std::vector<LANGUAGE_ENTRY> m_languages;
};

inline VARIABLE_RECORD Var(std::u16string_view Name, const EFI_GUID &Guid, uint16_t Size, uint32_t Kind = 0,
                           uint32_t Attributes = kNvBsRt) {
  return setupdata::SetupDataBuilder::Variable(Name, Guid, Attributes, Size, Kind);
}

}  // namespace engine::testing
