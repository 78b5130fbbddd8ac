// The platform's side of the setup driver's forms report: joins the
// driver's "formsets parsed" event group at every power-on and, at each
// notification, takes the counts and parse errors of that parse and,
// when asked, a text listing of its page and control records. What the
// last parse of the run reported is kept.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/SetupFormsReport.h"
#include "sim/Machine.h"

namespace sim {

class SetupFormsReportReader {
 public:
  struct ParseError {
    EFI_GUID FormsetGuid = {};
    EFI_STATUS Status = EFI_SUCCESS;
  };

  explicit SetupFormsReportReader(bool ListRecords) : m_listRecords(ListRecords) {}

  // Joins the group on the machine's current boot.
  EFI_STATUS Install(Machine &M);

  unsigned Parses() const { return m_parses; }
  unsigned FormsetsParsed() const { return m_formsetsParsed; }
  unsigned PagesParsed() const { return m_pagesParsed; }
  const std::vector<ParseError> &Errors() const { return m_errors; }
  // One line per page and per control of the last parse, empty unless
  // asked for:
  //   page 3 form 0x0001 formset <guid> parent 2 flags 0x00000021 title 0x0002 controls 4
  //     control 0 type 6 qid 0x0001 var 18 offset 0x0004 width 1 flags 0x00000000 dest 0xffff
  //       opcode 0x05 mfg 01 std 00 stores 0000:00 condition 0x0a@-12
  const std::string &Records() const { return m_records; }
  // The question ids of the last parse's controls, in page order, once each.
  const std::vector<uint16_t> &QuestionIds() const { return m_questionIds; }

  // The engine's boot options at the last parse, as it named them.
  struct BootOption {
    uint16_t Number = 0;
    uint32_t Attributes = 0;
    std::string Name;
  };
  const std::vector<BootOption> &BootOptions() const { return m_bootOptions; }

  // The listing of what the report describes.
  static std::string ListRecords(SETUP_FORMS_REPORT_INTERFACE *Report);

 private:
  static VOID EFIAPI OnParsed(EFI_EVENT Event, VOID *Context);
  void Read();

  bool m_listRecords;
  Machine *m_machine = nullptr;
  unsigned m_parses = 0;
  unsigned m_formsetsParsed = 0;
  unsigned m_pagesParsed = 0;
  std::vector<ParseError> m_errors;
  std::string m_records;
  std::vector<uint16_t> m_questionIds;
  std::vector<BootOption> m_bootOptions;
};

}  // namespace sim
