/*
 * Makes the post steps of a script as calls of the post services and records how each ended. The
 * constructor gives the popup texts their string ids and packs them, and at each power-on a fresh
 * event is made. Due only queues a step and signals that event; its notify function empties the
 * queue through Run, one call at a time. The steps, queue and records outlast a reset, while the
 * event and the handles belong to one boot.
 */
#include "sim/run/ScriptPostCalls.h"

#include "platform/Protocol/HiiDatabase.h"
#include "sim/drivers/PostServicesClient.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace sim {

namespace {

constexpr const char *kStringsLanguage = "en-US";
// Id 1 names the language; it is also the id a selection popup takes for
// a hidden action, so no item may have it.
constexpr EFI_STRING_ID kLanguageNameId = 1;
constexpr EFI_STRING_ID kFirstTextId = 2;

// These two calls take their texts as string ids; the others get the text itself.
bool NeedsStrings(PostCall::Kind What) { return What == PostCall::Kind::Select || What == PostCall::Kind::Entry; }

}  // namespace

ScriptPostCalls::ScriptPostCalls(Machine &M, const Script &Plan) : m_machine(M) {
  hiibuild::StringPackageBuilder Strings(kStringsLanguage, kLanguageNameId);
  Strings.Add(kLanguageNameId, u"English");
  EFI_STRING_ID Next = kFirstTextId;
  for (const ScriptStep &Source : Plan.Steps) {
    if (Source.What != ScriptStep::Kind::Post) {
      continue;
    }
    // StringIds[0] is the title's and StringIds[K + 1] item K's. If the first popup is a selection
    // with two items, it gets ids 2, 3 and 4, and an entry with one prompt after it gets 5 and 6.
    Step Entry{Source, {}};
    if (NeedsStrings(Source.Post.What)) {
      Entry.StringIds.push_back(Next);
      Strings.Add(Next++, FromUtf8(Source.Post.Title));
      for (const std::string &Item : Source.Post.Items) {
        Entry.StringIds.push_back(Next);
        Strings.Add(Next++, FromUtf8(Item));
      }
    }
    // The index is taken before the push, so it is the one the new entry gets. The line can serve
    // as the key because a line holds one step.
    m_stepByLine[Source.Line] = m_steps.size();
    m_steps.push_back(std::move(Entry));
  }
  // Next has moved only if some popup was given ids.
  if (Next > kFirstTextId) {
    m_packageList = hiibuild::PackageListBuilder(gScriptStringsPackageListGuid).Add(Strings.Build()).Build();
  }
  // The hook holds this object's address, so the object must stay where it is for as long as the
  // machine can power on.
  M.AddPowerOnHook([this](Machine &) { PowerOn(); });
}

// The queue, the count of started steps and the records are left alone. A step still queued at a
// reset runs in the next boot; one cut short has already left the queue, so it is not repeated.
void ScriptPostCalls::PowerOn() {
  // Whatever the last boot had (a box, registered strings, a call cut
  // short by a reset) is gone with it.
  m_event = nullptr;
  m_registration = nullptr;
  m_hiiHandle = nullptr;
  m_progressBox = nullptr;
  // A call cut short never got to the line that clears this, and while it is set no step would
  // run.
  m_running = false;
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPostWork, this, &m_event);
  if (!EFI_ERROR(Status)) {
    // The same event is signalled when the interface is installed, which runs the steps that came
    // due before it.
    Status = Bs->RegisterProtocolNotify(&gPostServicesInterfaceGuid, m_event, &m_registration);
  }
  if (EFI_ERROR(Status)) {
    m_machine.Trace().Fault("script: no event for the post steps: %s", StatusToString(Status).c_str());
  }
}

// This runs in the middle of firmware calls, so it makes no post call itself. With no event yet,
// the step just stays queued.
void ScriptPostCalls::Due(const ScriptStep &Step) {
  auto It = m_stepByLine.find(Step.Line);
  if (It == m_stepByLine.end()) {
    return;
  }
  m_due.push_back(It->second);
  if (m_event != nullptr) {
    PlatformScope Scope;
    m_machine.BootServices()->SignalEvent(m_event);
  }
}

VOID EFIAPI ScriptPostCalls::OnPostWork(EFI_EVENT, VOID *Context) {
  static_cast<ScriptPostCalls *>(Context)->RunDueSteps();
}

void ScriptPostCalls::RunDueSteps() {
  // A popup waits for keys at a lowered TPL, where this notify can run
  // again: the steps that come due meanwhile wait for it to return.
  if (m_running || m_due.empty() || !PostServicesClient::Find(m_machine)) {
    return;
  }
  m_running = true;
  // Tested again after each call, since steps may have come due while a popup was open.
  while (!m_due.empty()) {
    const Step &Next = m_steps[m_due.front()];
    m_due.pop_front();
    // Counted before the call, so Finished also needs m_running to be clear: the last step may be
    // started with its popup still open.
    m_started++;
    m_records.push_back(Run(Next));
    m_machine.Trace().Addf("script", "line %d: post %s: %s", Next.Source.Line, m_records.back().Call.c_str(),
                           StatusToString(m_records.back().Status).c_str());
  }
  m_running = false;
}

// The handle is null until the first success in a boot, so a failed registration is tried again at
// the next popup.
EFI_STATUS ScriptPostCalls::RegisterStrings() {
  if (m_hiiHandle != nullptr) {
    return EFI_SUCCESS;
  }
  PlatformScope Scope;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_STATUS Status = m_machine.BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr,
                                                               reinterpret_cast<VOID **>(&Database));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(m_packageList.data()),
                                  nullptr, &m_hiiHandle);
}

// The strings, items and buffers built here live until the call returns, since the services get
// bare pointers to them.
PostCallRecord ScriptPostCalls::Run(const Step &S) {
  using Kind = PostCall::Kind;
  const PostCall &Call = S.Source.Post;
  PostCallRecord Record;
  Record.Line = S.Source.Line;
  Record.Call = PostCallName(Call.What);
  // If the strings can't be registered, the popup is not called and the record carries the
  // registration's status.
  if (NeedsStrings(Call.What)) {
    Record.Status = RegisterStrings();
    if (EFI_ERROR(Record.Status)) {
      return Record;
    }
  }
  PostServicesClient Client = PostServicesClient::Find(m_machine);
  std::u16string Title = FromUtf8(Call.Title);
  std::u16string Text = FromUtf8(Call.Text);
  // An update step with no text passes null, not an empty string.
  const CHAR16 *TextOrNone = Call.Text.empty() ? nullptr : Text.c_str();
  POST_HOT_KEY Key = {};
  switch (Call.What) {
    case Kind::Message:
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) { return T.ShowPostMessage(Title.c_str()); });
      break;
    case Kind::MessageEx:
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) { return T.ShowPostMessageEx(Title.c_str(), 1); });
      break;
    case Kind::MessageBox: {
      // Stays in the record if the call returns without writing an answer.
      UINT8 Answer = POST_NO_ANSWER;
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        return T.ShowMessageBox(Title.c_str(), Text.c_str(), static_cast<UINT8>(Call.Number), &Answer);
      });
      Record.Answer = Answer;
      break;
    }
    case Kind::InfoBox: {
      // The box's timer event is the driver's: it closes it itself.
      EFI_EVENT Timer = nullptr;
      Record.Status = Client.Call(
          [&](POST_SERVICES_TABLE &T) { return T.ShowInfoBox(Title.c_str(), Text.c_str(), Call.Number, &Timer); });
      break;
    }
    case Kind::ProgressOpen:
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        // The handle is passed by address and kept in the object, so the update and close steps
        // work on the box that this step opened.
        return T.ShowProgressBox(PROGRESS_BOX_OPEN, Title.c_str(), Text.c_str(), nullptr, 0, &m_progressBox, &Key);
      });
      break;
    case Kind::ProgressUpdate:
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        return T.ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, TextOrNone, nullptr, Call.Number, &m_progressBox,
                                 &Key);
      });
      break;
    case Kind::ProgressClose:
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        return T.ShowProgressBox(PROGRESS_BOX_CLOSE, nullptr, nullptr, nullptr, 0, &m_progressBox, &Key);
      });
      break;
    case Kind::Select: {
      std::vector<SELECTION_ITEM> Items(Call.Items.size());
      for (size_t K = 0; K < Items.size(); K++) {
        // Skips the title's id: item 0 takes StringIds[1].
        Items[K].StringId = S.StringIds[K + 1];
        Items[K].State = SELECTION_ITEM_NORMAL;
      }
      UINT16 Selected = 0;
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        return T.ShowSelectionPopup(m_hiiHandle, S.StringIds[0], 0, Items.data(), static_cast<UINT16>(Items.size()),
                                    &Selected);
      });
      // Left unset on failure, so the initial 0 is not taken for a choice.
      if (!EFI_ERROR(Record.Status)) {
        Record.Selected = Selected;
      }
      break;
    }
    case Kind::Entry: {
      // 17 units each, 16 characters and a terminator. The items point into these buffers, so the
      // vector must not be resized before the texts are read.
      std::vector<std::u16string> Buffers(Call.Items.size(), std::u16string(kEntryLength + 1, u'\0'));
      std::vector<TEXT_ENTRY_ITEM> Items(Call.Items.size());
      for (size_t K = 0; K < Items.size(); K++) {
        Items[K].PromptId = S.StringIds[K + 1];
        Items[K].MaxLength = kEntryLength;
        Items[K].CharClass = 0;
        Items[K].Masked = 0;
        Items[K].Buffer = Buffers[K].data();
      }
      Record.Status = Client.Call([&](POST_SERVICES_TABLE &T) {
        return T.ShowTextEntryPopup(m_hiiHandle, S.StringIds[0], Items.data(), static_cast<UINT16>(Items.size()),
                                    nullptr);
      });
      if (!EFI_ERROR(Record.Status)) {
        // Set even with no prompts, so a confirmed entry differs from a failed one.
        Record.Texts.emplace();
        for (const std::u16string &Buffer : Buffers) {
          // Going through c_str() ends the text at its terminator: "abc" gives 3 characters, not
          // the buffer's 17.
          Record.Texts->push_back(ToUtf8(Buffer.c_str()));
        }
      }
      break;
    }
  }
  return Record;
}

}  // namespace sim
