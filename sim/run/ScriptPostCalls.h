// The post steps of a script, made by the platform. A step's call of the
// setup driver's post services runs in the notify function of a platform
// event at TPL_CALLBACK, signalled when the step's time comes and again
// when the post services arrive (for steps that came due before them).
// The calls run one after the other in script order, each to its end;
// a popup reads the keys that the script types after its step.
//
// The texts of selection and text entry popups are strings of a small HII
// package list of the platform's own, registered once per boot at the
// first popup that needs them. The progress box's handle is kept from
// step to step for as long as the boot lasts.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Protocol/HiiPackages.h"
#include "sim/Machine.h"
#include "sim/run/Script.h"

namespace sim {

inline constexpr EFI_GUID gScriptStringsPackageListGuid = {
    0x2F7C5A1D, 0x94E3, 0x4B06, {0x8D, 0x52, 0x6E, 0x1A, 0xC4, 0x37, 0xB9, 0x80}};

// The outcome of one call.
struct PostCallRecord {
  int Line = 0;
  std::string Call;  // PostCallName
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<unsigned> Answer;    // message boxes; 255: no box was shown
  std::optional<unsigned> Selected;  // a selection that succeeded
  std::optional<std::vector<std::string>> Texts;  // a text entry that was confirmed
};

class ScriptPostCalls {
 public:
  // Text entry fields hold up to this many characters.
  static constexpr UINT8 kEntryLength = 16;

  ScriptPostCalls(Machine &M, const Script &Plan);

  // The step's time has come (from the script player).
  void Due(const ScriptStep &Step);
  // Every post step of the script has run and returned.
  bool Finished() const { return m_started == m_steps.size() && !m_running; }
  const std::vector<PostCallRecord> &Records() const { return m_records; }

 private:
  struct Step {
    ScriptStep Source;
    // Select and entry: the title's string id, then one per item.
    std::vector<EFI_STRING_ID> StringIds;
  };

  void PowerOn();
  static VOID EFIAPI OnPostWork(EFI_EVENT Event, VOID *Context);
  void RunDueSteps();
  PostCallRecord Run(const Step &S);
  EFI_STATUS RegisterStrings();

  Machine &m_machine;
  std::vector<Step> m_steps;
  std::map<int, size_t> m_stepByLine;
  std::vector<UINT8> m_packageList;  // empty: no popup needs strings
  std::deque<size_t> m_due;
  size_t m_started = 0;
  bool m_running = false;
  std::vector<PostCallRecord> m_records;

  // Of the current boot.
  EFI_EVENT m_event = nullptr;
  VOID *m_registration = nullptr;
  EFI_HII_HANDLE m_hiiHandle = nullptr;
  VOID *m_progressBox = nullptr;
};

}  // namespace sim
