/*
 * Collects the parts of a setup-data blob in memory and serialises them into one block with a
 * header, offset tables and a CRC. The add methods mostly queue a record and return its index, but
 * addControl() writes its bytes at once and returns an offset, which pages then list; a control
 * therefore has to be added before the page that shows it. build() lays out the sections one after
 * another, notes each start in the header and writes the header last, and buildSection() puts the
 * section GUID in front.
 */
#include "tools/setupdata/SetupDataBuilder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace setupdata {

namespace {

void Align(std::vector<uint8_t> &Out, size_t Alignment) {
  while (Out.size() % Alignment != 0) {
    Out.push_back(0);
  }
}

// Copies the object's memory as it is, so the struct layout is the stored format: a changed field
// or padding changes the data. T has to be trivially copyable.
template <typename T>
void Append(std::vector<uint8_t> &Out, const T &Value) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

void Put32(std::vector<uint8_t> &Out, size_t Offset, uint32_t Value) { std::memcpy(Out.data() + Offset, &Value, 4); }

uint32_t Offset32(size_t Value) {
  if (Value > UINT32_MAX) {
    throw std::length_error("setup data larger than 4 GiB");
  }
  return static_cast<uint32_t>(Value);
}

// A table of Count offsets at the end of Out; returns where it starts.
size_t AppendTable(std::vector<uint8_t> &Out, size_t Count) {
  Align(Out, 4);
  size_t Start = Out.size();
  // The entries start as 0 and SetEntry() fills them as the records are appended. Callers hold the
  // table's position as an offset, because Out may reallocate while it grows.
  Out.resize(Out.size() + EngineTableSize(static_cast<UINT32>(Count)), 0);
  Put32(Out, Start, static_cast<uint32_t>(Count));
  return Start;
}

// The count occupies the first 4 bytes, so entry 2 of a table at 64 is written at 76. The caller
// decides what Offset is measured from.
void SetEntry(std::vector<uint8_t> &Out, size_t Table, size_t Index, size_t Offset) {
  Put32(Out, Table + 4 * (1 + Index), Offset32(Offset));
}

}  // namespace

uint32_t Crc32(const uint8_t *Data, size_t Size) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), Data, static_cast<uInt>(Size)));
}

SetupDataBuilder &SetupDataBuilder::setRootFormset(const EFI_GUID &Guid) {
  m_rootFormset = Guid;
  return *this;
}

SetupDataBuilder &SetupDataBuilder::setTitle(EFI_STRING_ID Title, EFI_STRING_ID Version) {
  m_title.TitleStringId = Title;
  m_title.VersionStringId = Version;
  return *this;
}

uint32_t SetupDataBuilder::addVariable(const VARIABLE_RECORD &Record) {
  m_variables.push_back(Record);
  return static_cast<uint32_t>(m_variables.size() - 1);
}

uint32_t SetupDataBuilder::addFormset(const EFI_GUID &Guid, uint16_t Class, uint16_t SubClass) {
  m_formsets.push_back({Guid, Class, SubClass});
  return static_cast<uint32_t>(m_formsets.size() - 1);
}

uint32_t SetupDataBuilder::addLengthRecord(uint32_t PackageLength) {
  m_lengths.push_back({PackageLength, 0});
  return static_cast<uint32_t>(m_lengths.size() - 1);
}

uint32_t SetupDataBuilder::addControl(const ControlInput &Control) {
  // Both defaults have to be equally wide because the record stores one width for all its values.
  // The upper limits keep the width and the store count within their 16-bit and 8-bit fields.
  if (Control.ManufacturingDefault.size() != Control.StandardDefault.size() ||
      Control.StandardDefault.size() > UINT16_MAX || Control.DefaultStores.size() > UINT8_MAX) {
    throw std::invalid_argument("control defaults of different widths");
  }
  CONTROL_RECORD Record = Control.Record;
  Record.Width = static_cast<UINT16>(Control.StandardDefault.size());
  Record.Width2 = Record.Width;
  Record.DefaultStoreCount = static_cast<UINT8>(Control.DefaultStores.size());

  // build() starts the control data on a multiple of 8 as well, so a record aligned here is still
  // aligned in the finished blob. The first control gets offset 0.
  Align(m_controlData, 8);
  uint32_t Offset = Offset32(m_controlData.size());
  Append(m_controlData, Record);
  m_controlData.insert(m_controlData.end(), Control.ManufacturingDefault.begin(), Control.ManufacturingDefault.end());
  m_controlData.insert(m_controlData.end(), Control.StandardDefault.begin(), Control.StandardDefault.end());
  for (const ControlInput::DefaultStore &Store : Control.DefaultStores) {
    if (Store.Value.size() != Record.Width) {
      throw std::invalid_argument("default store of another width");
    }
    Append(m_controlData, Store.Id);
    m_controlData.insert(m_controlData.end(), Store.Value.begin(), Store.Value.end());
  }
  return Offset;
}

uint32_t SetupDataBuilder::addPage(const PageInput &Page) {
  m_pages.push_back(Page);
  return static_cast<uint32_t>(m_pages.size() - 1);
}

uint32_t SetupDataBuilder::addSpecialControl(const SPECIAL_CONTROL_RECORD &Record) {
  m_specials.push_back(Record);
  return static_cast<uint32_t>(m_specials.size() - 1);
}

std::vector<uint8_t> SetupDataBuilder::build() const {
  std::vector<uint8_t> Out(sizeof(SETUP_DATA_HEADER), 0);
  SETUP_DATA_HEADER Header = {};
  Header.Signature = SETUP_DATA_SIGNATURE;
  Header.Version = SETUP_DATA_VERSION;
  Header.RootFormsetGuid = m_rootFormset;

  Align(Out, 8);
  Header.TitleRecordOffset = Offset32(Out.size());
  Append(Out, m_title);

  size_t PageTable = AppendTable(Out, m_pages.size());
  Header.PageTableOffset = Offset32(PageTable);
  for (size_t Index = 0; Index < m_pages.size(); Index++) {
    const PageInput &Input = m_pages[Index];
    Align(Out, 8);
    // Page entries count from the start of the blob, while the variable, special-control and
    // formset entries below count from the start of their own table.
    SetEntry(Out, PageTable, Index, Out.size());  // from the header
    PAGE_RECORD Record = Input.Record;
    Record.ControlCount = static_cast<UINT32>(Input.Controls.size());
    size_t Start = Out.size();
    // Only the fixed part is copied from the struct; the control offsets follow one by one, as
    // many as the page has.
    Out.insert(Out.end(), reinterpret_cast<const uint8_t *>(&Record),
               reinterpret_cast<const uint8_t *>(&Record) + OFFSET_OF(PAGE_RECORD, ControlOffsets));
    for (uint32_t Control : Input.Controls) {
      Append(Out, Control);
    }
    // Stored pages are at least 40 bytes and carry 4 bytes past their
    // offsets, as the parser copies them.
    size_t StoredSize = 36 + 4 * Input.Controls.size();
    // Pads with zeros: pages with no control or one take 40 bytes, and a page with three takes 48.
    Out.resize(Start + (StoredSize < 40 ? 40 : StoredSize), 0);
  }

  Align(Out, 8);
  Header.ControlDataOffset = Offset32(Out.size());
  Out.insert(Out.end(), m_controlData.begin(), m_controlData.end());

  // AppendTable() aligns to 4 only. Starting the table on a multiple of 8 makes the table-relative
  // offsets of its records multiples of 8 too.
  Align(Out, 8);
  size_t VariableTable = AppendTable(Out, m_variables.size());
  Header.VariableTableOffset = Offset32(VariableTable);
  for (size_t Index = 0; Index < m_variables.size(); Index++) {
    Align(Out, 8);
    SetEntry(Out, VariableTable, Index, Out.size() - VariableTable);
    Append(Out, m_variables[Index]);
  }

  Align(Out, 8);
  Header.FormsetLengthsOffset = Offset32(Out.size());
  // These records are packed back to back without an offset table, so one is found by its index
  // times the record size.
  for (const FORMSET_LENGTH_RECORD &Length : m_lengths) {
    Append(Out, Length);
  }

  size_t SpecialTable = AppendTable(Out, m_specials.size());
  Header.SpecialTableOffset = Offset32(SpecialTable);
  for (size_t Index = 0; Index < m_specials.size(); Index++) {
    Align(Out, 4);
    SetEntry(Out, SpecialTable, Index, Out.size() - SpecialTable);
    Append(Out, m_specials[Index]);
  }

  size_t FormsetTable = AppendTable(Out, m_formsets.size());
  Header.FormsetTableOffset = Offset32(FormsetTable);
  for (size_t Index = 0; Index < m_formsets.size(); Index++) {
    SetEntry(Out, FormsetTable, Index, Out.size() - FormsetTable);
    Append(Out, m_formsets[Index]);
  }

  Align(Out, 8);
  Header.DataSize = Offset32(Out.size());
  // The header goes in with its Crc32 field still 0, and the checksum is taken over the whole blob
  // in that state, final padding included. A check has to zero the field before recomputing.
  // DataSize and all offsets must be set before this copy.
  std::memcpy(Out.data(), &Header, sizeof(Header));
  Header.Crc32 = Crc32(Out.data(), Out.size());
  std::memcpy(Out.data(), &Header, sizeof(Header));
  return Out;
}

std::vector<uint8_t> SetupDataBuilder::buildSection() const {
  // The offsets inside the data don't count this GUID: offset 0 of the blob is byte 16 of the
  // section.
  std::vector<uint8_t> Section(sizeof(EFI_GUID));
  std::memcpy(Section.data(), &gSetupDataSectionGuid, sizeof(EFI_GUID));
  std::vector<uint8_t> Data = build();
  Section.insert(Section.end(), Data.begin(), Data.end());
  return Section;
}

VARIABLE_RECORD SetupDataBuilder::Variable(std::u16string_view Name, const EFI_GUID &Guid, uint32_t Attributes,
                                           uint16_t Size, uint32_t Kind) {
  // Leaves room for a terminating zero, which the zero-initialised record supplies. An empty name
  // is accepted.
  if (Name.size() >= VARIABLE_NAME_CHARS) {
    throw std::invalid_argument("variable name longer than 39 characters");
  }
  VARIABLE_RECORD Record = {};
  Record.Guid = Guid;
  std::copy(Name.begin(), Name.end(), Record.Name);
  Record.Attributes = Attributes;
  Record.Kind = Kind;
  Record.Size = Size;
  return Record;
}

// Fills in only the basic fields; addControl() derives the widths and checks that the two defaults
// match. Empty defaults give a control of width 0.
ControlInput SetupDataBuilder::Control(uint16_t Type, uint32_t VariableIndex, std::vector<uint8_t> Manufacturing,
                                      std::vector<uint8_t> Standard) {
  ControlInput Input;
  Input.Record.ControlType = Type;
  Input.Record.VariableIndex = VariableIndex;
  Input.Record.DestinationPageId = 0xFFFF;
  Input.ManufacturingDefault = std::move(Manufacturing);
  Input.StandardDefault = std::move(Standard);
  return Input;
}

// Controls holds offsets returned by addControl(), not indexes. Other fields, such as the title,
// are set on the result before addPage() copies it; build() fills in the control count.
PageInput SetupDataBuilder::Page(uint16_t PageId, uint16_t FormsetIndex, std::vector<uint32_t> Controls) {
  PageInput Input;
  Input.Record.PageId = PageId;
  Input.Record.FormsetIndex = FormsetIndex;
  Input.Controls = std::move(Controls);
  return Input;
}

}  // namespace setupdata
