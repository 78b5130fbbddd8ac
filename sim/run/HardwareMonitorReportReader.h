// The platform's side of the setup driver's hardware-monitor report: joins
// the driver's "reported" event group at every power-on and, at each
// notification, takes the information, DIMM and storage texts, the
// current-value texts of the questions of the last forms parse, and the
// two published fan tables. What the last report gave is kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Protocol/HardwareMonitorReport.h"
#include "platform/Protocol/TurvoFanTable.h"
#include "sim/Machine.h"

namespace sim {

class HardwareMonitorReportReader {
 public:
  struct CurrentValue {
    uint16_t QuestionId;
    uint8_t Kind;
    std::vector<std::string> Texts;  // channels A and B, or the voltage
  };

  // Questions asks for the question ids of the last forms parse.
  explicit HardwareMonitorReportReader(std::function<std::vector<uint16_t>()> Questions)
      : m_questions(std::move(Questions)) {}
  EFI_STATUS Install(Machine &M);

  unsigned Reports() const { return m_reports; }
  // Texts as UTF-8 with the colour escapes written {warn}, {value}, {normal}.
  const std::vector<std::string> &InfoTexts() const { return m_info; }
  const std::vector<std::string> &DimmTexts() const { return m_dimms; }
  const std::vector<std::string> &StorageTexts() const { return m_storage; }
  const std::vector<CurrentValue> &CurrentValues() const { return m_values; }
  bool HasTables() const { return m_hasTables; }
  const TURVO_FAN_TABLE &Table(size_t Index) const { return m_tables[Index]; }

  static std::string Readable(const CHAR16 *Text);

 private:
  static VOID EFIAPI OnReported(EFI_EVENT Event, VOID *Context);
  void Read();

  std::function<std::vector<uint16_t>()> m_questions;
  Machine *m_machine = nullptr;
  unsigned m_reports = 0;
  std::vector<std::string> m_info;
  std::vector<std::string> m_dimms;
  std::vector<std::string> m_storage;
  std::vector<CurrentValue> m_values;
  TURVO_FAN_TABLE m_tables[2] = {};
  bool m_hasTables = false;
};

}  // namespace sim
