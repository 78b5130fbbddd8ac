/*
 * Copies what the setup driver reports about a parse into members of the platform's own while the
 * driver is signalling it. Install stores the machine and registers OnParsed with the reader
 * itself as context; the notify hands over to Read, which looks up the report protocol and walks
 * its boot options, pages and controls by index. Each notification that finds the report replaces
 * the earlier results, while the parse count adds up. The event holds a plain pointer to the
 * reader, so the reader must outlive it.
 */
#include "sim/run/SetupFormsReportReader.h"

#include <algorithm>

#include <cstdio>

#include "sim/services/EventSystem.h"
#include "sim/Text.h"

namespace sim {

namespace {

// Two digits a byte in memory order, so 0x01 then 0x0a gives "010a". No bytes give "-", which
// keeps a zero-width value visible as a field of its line.
std::string Hex(const UINT8 *Bytes, size_t Size) {
  std::string Out;
  char Digits[4];
  for (size_t K = 0; K < Size; K++) {
    std::snprintf(Digits, sizeof(Digits), "%02x", Bytes[K]);
    Out += Digits;
  }
  return Out.empty() ? "-" : Out;
}

std::string PageLine(UINT32 Index, const SETUP_FORMS_PAGE_INFO &Page) {
  char Line[256];
  std::snprintf(Line, sizeof(Line), "page %u form 0x%04x formset %s parent %u flags 0x%08x title 0x%04x controls %u%s",
                Index, Page.FormId, GuidToString(Page.FormsetGuid).c_str(), Page.ParentPageId, Page.Flags,
                Page.TitleStringId, Page.ControlCount, Page.HiiHandle == 0 ? " empty" : "");
  return Line;
}

std::string ControlLine(UINT32 Position, const SETUP_FORMS_CONTROL_INFO &Control) {
  char Line[256];
  std::snprintf(Line, sizeof(Line),
                "  control %u type %u qid 0x%04x var %u offset 0x%04x width %u flags 0x%08x dest 0x%04x opcode 0x%02x",
                Position, Control.ControlType, Control.QuestionId, Control.VariableIndex, Control.VarOffset,
                Control.Width, Control.Flags, Control.DestinationPageId, Control.Opcode);
  std::string Out = Line;
  Out += " mfg " + Hex(Control.Manufacturing, Control.Width) + " std " + Hex(Control.Standard, Control.Width);
  Out += " stores";
  if (Control.DefaultStoreCount == 0) {
    Out += " -";
  }
  for (UINT8 K = 0; K < Control.DefaultStoreCount; K++) {
    // Entries are packed without padding: a two-byte store id, low byte first, then Width bytes of
    // value. With Width 1 the stride is 3, so entry 2 starts at byte 6.
    const UINT8 *Entry = Control.Stores + static_cast<size_t>(K) * (2 + Control.Width);
    char Id[8];
    std::snprintf(Id, sizeof(Id), "%04x", static_cast<unsigned>(Entry[0] | Entry[1] << 8));
    Out += std::string(K ? "," : " ") + Id + ":" + Hex(Entry + 2, Control.Width);
  }
  if (Control.ConditionOpcode == 0) {
    Out += " condition -";
  } else {
    // Line can be reused because Out took a copy of it above. The offset is signed and may print
    // as negative.
    std::snprintf(Line, sizeof(Line), " condition 0x%02x@%d", Control.ConditionOpcode, Control.ConditionOffset);
    Out += Line;
  }
  return Out;
}

}  // namespace

EFI_STATUS SetupFormsReportReader::Install(Machine &M) {
  m_machine = &M;
  PlatformScope Scope;
  EFI_EVENT Event = nullptr;
  // TPL_NOTIFY, so that the notify runs inside the driver's signal, while
  // its tables are alive.
  return M.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnParsed, this, &gSetupFormsParsedGuid, &Event);
}

VOID EFIAPI SetupFormsReportReader::OnParsed(EFI_EVENT, VOID *Context) {
  static_cast<SetupFormsReportReader *>(Context)->Read();
}

void SetupFormsReportReader::Read() {
  VOID *Found = nullptr;
  // Without a report the members keep the results of the previous parse, and this notification is
  // not counted.
  if (m_machine == nullptr ||
      EFI_ERROR(m_machine->BootServices()->LocateProtocol(&gSetupFormsReportGuid, nullptr,
                                                          &Found)) ||
      Found == nullptr) {
    return;
  }
  auto *Report = static_cast<SETUP_FORMS_REPORT_INTERFACE *>(Found);
  m_parses++;
  m_formsetsParsed = Report->FormsetsParsed;
  m_pagesParsed = Report->PagesParsed;
  m_errors.clear();
  // The array's capacity bounds the loop as well, should the count be larger.
  for (UINT32 K = 0; K < Report->ErrorCount && K < SETUP_FORMS_REPORT_MAX_ERRORS; K++) {
    m_errors.push_back({Report->Errors[K].FormsetGuid, Report->Errors[K].Status});
  }
  if (m_listRecords) {
    m_records = ListRecords(Report);
  }
  m_bootOptions.clear();
  for (UINT32 Index = 0; Report->GetBootOption != nullptr && Index < Report->BootOptionCount; Index++) {
    SETUP_FORMS_BOOT_OPTION_INFO Option = {};
    if (EFI_ERROR(Report->GetBootOption(Report, Index, &Option))) {
      break;
    }
    std::u16string Name;
    for (const CHAR16 *C = Option.Description; C != nullptr && *C != 0; C++) {
      Name.push_back(*C);
    }
    m_bootOptions.push_back({Option.Number, Option.Attributes, ToUtf8(Name)});
  }
  m_questionIds.clear();
  for (UINT32 Index = 0; Index < Report->PageCount; Index++) {
    SETUP_FORMS_PAGE_INFO Page = {};
    if (EFI_ERROR(Report->GetPage(Report, Index, &Page))) {
      break;
    }
    for (UINT32 Position = 0; Position < Page.ControlCount; Position++) {
      SETUP_FORMS_CONTROL_INFO Control = {};
      if (EFI_ERROR(Report->GetControl(Report, Index, Position, &Control))) {
        break;
      }
      // Id 0 is left out. The linear search keeps the ids in the order they are first met, which a
      // sorted set would lose.
      if (Control.QuestionId != 0 &&
          std::find(m_questionIds.begin(), m_questionIds.end(), Control.QuestionId) == m_questionIds.end()) {
        m_questionIds.push_back(Control.QuestionId);
      }
    }
  }
}

// A failing getter ends its own loop and keeps the lines made so far: a page failure ends the
// listing, a control failure only that page's part.
std::string SetupFormsReportReader::ListRecords(SETUP_FORMS_REPORT_INTERFACE *Report) {
  std::string Out;
  for (UINT32 Index = 0; Index < Report->PageCount; Index++) {
    SETUP_FORMS_PAGE_INFO Page = {};
    if (EFI_ERROR(Report->GetPage(Report, Index, &Page))) {
      break;
    }
    Out += PageLine(Index, Page) + "\n";
    for (UINT32 Position = 0; Position < Page.ControlCount; Position++) {
      SETUP_FORMS_CONTROL_INFO Control = {};
      if (EFI_ERROR(Report->GetControl(Report, Index, Position, &Control))) {
        break;
      }
      Out += ControlLine(Position, Control) + "\n";
    }
  }
  return Out;
}

}  // namespace sim
