/*
 * Keeps a readable snapshot of a hardware monitor report, taken again whenever the report's event
 * group is signalled. Install must come first: it stores the machine and registers the
 * notification that leads to Read. Read then replaces the previous lists, with texts passing
 * through Readable on their way to UTF-8.
 */
#include "sim/run/HardwareMonitorReportReader.h"

#include <cstring>

#include "sim/Text.h"
#include "sim/services/EventSystem.h"

namespace sim {

namespace {
constexpr UINTN kTextChars = 160;
}  // namespace

std::string HardwareMonitorReportReader::Readable(const CHAR16 *Text) {
  static const std::pair<std::u16string, const char *> kEscapes[] = {
      {u"\x1b[;42;m", "{warn}"}, {u"\x1b[;45;m", "{value}"}, {u"\x1b[;37;m", "{normal}"}};
  std::string Out;
  std::u16string In(Text);
  // An escape is skipped whole, anything else one unit at a time: "\x1b[;45;m42" gives
  // "{value}42", K going 0, 7, 8, 9.
  for (size_t K = 0; K < In.size();) {
    bool Matched = false;
    for (const auto &[Escape, Name] : kEscapes) {
      if (In.compare(K, Escape.size(), Escape) == 0) {
        Out += Name;
        K += Escape.size();
        Matched = true;
        break;
      }
    }
    if (!Matched) {
      Out += ToUtf8(In.substr(K++, 1));
    }
  }
  return Out;
}

EFI_STATUS HardwareMonitorReportReader::Install(Machine &M) {
  m_machine = &M;
  PlatformScope Scope;
  EFI_EVENT Event = nullptr;
  // The event carries this object as its context, so the reader must outlive it.
  return M.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnReported, this, &gHardwareMonitorReportedGuid,
                                &Event);
}

VOID EFIAPI HardwareMonitorReportReader::OnReported(EFI_EVENT, VOID *Context) {
  static_cast<HardwareMonitorReportReader *>(Context)->Read();
}

void HardwareMonitorReportReader::Read() {
  VOID *Found = nullptr;
  // Without the protocol the earlier snapshot and count stay as they were.
  if (m_machine == nullptr ||
      EFI_ERROR(m_machine->BootServices()->LocateProtocol(&gHardwareMonitorReportGuid, nullptr, &Found)) ||
      Found == nullptr) {
    return;
  }
  auto *Report = static_cast<HARDWARE_MONITOR_REPORT_INTERFACE *>(Found);
  m_reports++;
  CHAR16 Text[kTextChars];
  m_info.clear();
  for (UINTN Index = 0; Index < HWMON_REPORT_INFO_TEXTS; Index++) {
    // Emptied first, so a call that writes nothing cannot repeat the previous text.
    Text[0] = 0;
    // A failure still adds an entry, keeping positions equal to Index.
    m_info.push_back(EFI_ERROR(Report->GetInfoText(Index, Text, kTextChars)) ? std::string() : Readable(Text));
  }
  m_dimms.clear();
  for (UINTN Slot = 0; Slot < HWMON_REPORT_DIMM_SLOTS; Slot++) {
    Text[0] = 0;
    Report->GetDimmText(Slot, Text, kTextChars);
    m_dimms.push_back(Readable(Text));
  }
  m_storage.clear();
  for (UINTN Entry = 0; Entry < HWMON_REPORT_STORAGE_ENTRIES; Entry++) {
    Text[0] = 0;
    Report->GetStorageText(Entry, Text, kTextChars);
    m_storage.push_back(Readable(Text));
  }
  m_values.clear();
  for (uint16_t Question : m_questions ? m_questions() : std::vector<uint16_t>()) {
    UINT8 Kind = 0;
    if (!Report->HasCurrentValueText(Question, &Kind)) {
      continue;
    }
    CurrentValue Value{Question, Kind, {}};
    // Kind 255 gives one text, any other kind two, for types 0 and 1 in that order.
    for (UINT8 Type : Kind == 255 ? std::vector<UINT8>{255} : std::vector<UINT8>{0, 1}) {
      Text[0] = 0;
      Report->GetCurrentValueText(Question, Type, Text, kTextChars);
      Value.Texts.push_back(Readable(Text));
    }
    m_values.push_back(Value);
  }
  VOID *Tables = nullptr;
  m_hasTables = !EFI_ERROR(m_machine->BootServices()->LocateProtocol(&gTurvoFanTableProtocolGuid, nullptr, &Tables)) &&
                Tables != nullptr;
  // When the tables are absent m_tables keeps its old bytes, so m_hasTables decides whether they
  // count.
  if (m_hasTables) {
    std::memcpy(m_tables, Tables, sizeof(m_tables));
  }
}

}  // namespace sim
