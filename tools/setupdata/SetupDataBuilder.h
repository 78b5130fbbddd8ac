// Writes compiled setup data: SETUP_DATA_HEADER and its tables, from typed
// records of the engine's own layouts (engine/forms/SetupRecords.h).
//
// Layout written: header, title record, page table and pages, control
// data, variable table and records, formset-length array, special-control
// table and records, formset table and records; every table and record at
// the alignment the engine reads it with. Bytes 0-19 of the header hold
// the signature, format version, data size and CRC-32.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/forms/SetupRecords.h"

namespace setupdata {

struct ControlInput {
  // The fixed part; Width, Width2 and DefaultStoreCount come from the
  // defaults below, which must be of equal size.
  CONTROL_RECORD Record = {};
  std::vector<uint8_t> ManufacturingDefault;
  std::vector<uint8_t> StandardDefault;
  struct DefaultStore {
    uint16_t Id = 0;
    std::vector<uint8_t> Value;
  };
  std::vector<DefaultStore> DefaultStores;
};

struct PageInput {
  PAGE_RECORD Record = {};          // ControlCount comes from Controls
  std::vector<uint32_t> Controls;   // offsets that addControl returned
};

class SetupDataBuilder {
 public:
  SetupDataBuilder &setRootFormset(const EFI_GUID &Guid);
  SetupDataBuilder &setTitle(EFI_STRING_ID Title, EFI_STRING_ID Version);

  // Each returns the record's index (addControl: its offset in the
  // control data, which pages list).
  uint32_t addVariable(const VARIABLE_RECORD &Record);
  uint32_t addFormset(const EFI_GUID &Guid, uint16_t Class = 0, uint16_t SubClass = 0);
  uint32_t addLengthRecord(uint32_t PackageLength);
  uint32_t addControl(const ControlInput &Control);
  uint32_t addPage(const PageInput &Page);
  uint32_t addSpecialControl(const SPECIAL_CONTROL_RECORD &Record);

  // SETUP_DATA_HEADER and the tables.
  std::vector<uint8_t> build() const;
  // The section data as the driver's firmware file holds it: the
  // setup-data GUID, then build().
  std::vector<uint8_t> buildSection() const;

  static VARIABLE_RECORD Variable(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes,
                                  uint16_t Size, uint32_t Kind = 0);
  // A control of the given type on a variable, with its two defaults.
  static ControlInput Control(uint16_t Type, uint32_t VariableIndex, std::vector<uint8_t> Manufacturing,
                             std::vector<uint8_t> Standard);
  static PageInput Page(uint16_t PageId, uint16_t FormsetIndex, std::vector<uint32_t> Controls);

 private:
  EFI_GUID m_rootFormset = {};
  SETUP_TITLE_RECORD m_title = {};
  std::vector<VARIABLE_RECORD> m_variables;
  std::vector<FORMSET_ID_RECORD> m_formsets;
  std::vector<FORMSET_LENGTH_RECORD> m_lengths;
  std::vector<uint8_t> m_controlData;
  std::vector<PageInput> m_pages;
  std::vector<SPECIAL_CONTROL_RECORD> m_specials;
};

// CRC-32 as the firmware's CalculateCrc32 computes it.
uint32_t Crc32(const uint8_t *Data, size_t Size);

}  // namespace setupdata
