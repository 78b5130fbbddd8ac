// The platform's calls of the post services for a script's post steps,
// against a post services table of the test's own: what each slot is
// given, and what the run records of its answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/services/EventSystem.h"
#include "sim/drivers/PostServicesBootFlow.h"
#include "sim/run/ScriptPostCalls.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

// Hands parsed script steps to a ScriptPostCalls object and checks what reaches a post services
// table and what is recorded of the answers. Play parses the text into Plan and powers the machine
// on, InstallTable publishes Table as a protocol, and Due passes in one step. The slot functions
// are static and get no context, so they find the running test through gTest, append their
// arguments to Seen and give fixed answers. Play must come before Due because the tests take their
// steps from Plan, while InstallTable may come before or after it.
class ScriptPostCallsTest : public HiiTest {
 protected:
  void SetUp() override {
    HiiTest::SetUp();
    gTest = this;
  }
  void TearDown() override {
    EXPECT_EQ(M.Trace().FaultCount(), 0u);
    gTest = nullptr;
    HiiTest::TearDown();
  }

  // The script's post calls on this machine, powered on.
  ScriptPostCalls &Play(const std::string &Text) {
    std::string Error;
    std::optional<Script> Parsed = Script::Parse(Text, &Error);
    EXPECT_TRUE(Parsed) << Error;
    Plan = *Parsed;
    // The machine owns the object, so the returned reference is good only as long as M. It is
    // created before the power-on hooks run, so that it is there when they do.
    ScriptPostCalls &Calls = M.Own<ScriptPostCalls>(M, Plan);
    M.RunPowerOnHooks();
    return Calls;
  }
  void InstallTable() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &Table),
              EFI_SUCCESS);
  }
  // Turns a string id back into its English text, so that Seen can be compared with the words of
  // the script and not with ids handed out at run time.
  std::string Text(EFI_HII_HANDLE List, EFI_STRING_ID Id) {
    std::u16string Out;
    EXPECT_EQ(Get(List, "en-US", Id, &Out), EFI_SUCCESS) << "string " << Id;
    return ToUtf8(Out);
  }

  static inline ScriptPostCallsTest *gTest = nullptr;
  Script Plan;
  std::vector<std::string> Seen;  // what the slots were called with
  // Empty unless a test sets it. It runs inside the MessageBox slot, while that call has not yet
  // returned.
  std::function<void()> DuringMessageBox;
  // Only its address is used, as the box handle that Progress gives out and recognises again.
  int ProgressBox = 0;

  static EFI_STATUS EFIAPI Message(const CHAR16 *Text) {
    gTest->Seen.push_back("message " + ToUtf8(Text));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI MessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
    // The popup is expected to be called at TPL_CALLBACK, not at application level.
    EXPECT_EQ(CurrentMachine().Events().CurrentTpl(), TPL_CALLBACK);
    gTest->Seen.push_back("messagebox " + std::to_string(BoxType) + " " + ToUtf8(Title) + " | " + ToUtf8(Message));
    if (gTest->DuringMessageBox) {
      gTest->DuringMessageBox();
    }
    *Answer = 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Select(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, EFI_STRING_ID HelpId,
                                  SELECTION_ITEM *Items, UINT16 ItemCount, UINT16 *Selected) {
    // Selected is read here, before it is overwritten below, because on entry it carries the item
    // that is chosen at first.
    std::string Call = "select " + gTest->Text(Handle, TitleId) + " help " + std::to_string(HelpId) + " from " +
                       std::to_string(*Selected);
    for (UINT16 K = 0; K < ItemCount; K++) {
      EXPECT_EQ(Items[K].State, SELECTION_ITEM_NORMAL);
      EXPECT_EQ(Items[K].Callback, nullptr);
      EXPECT_EQ(Items[K].HotKeyScanCode | Items[K].HotKeyChar, 0);
      Call += " | " + gTest->Text(Handle, Items[K].StringId);
    }
    gTest->Seen.push_back(Call);
    *Selected = 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Progress(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text, const CHAR16 *,
                                    UINTN Percentage, VOID **BoxHandle, POST_HOT_KEY *KeyOut) {
    EXPECT_NE(KeyOut, nullptr);
    std::string Call = "progress " + std::to_string(Action) + " " + std::to_string(Percentage);
    Call += Title != nullptr ? " " + ToUtf8(Title) : "";
    Call += Text != nullptr ? " | " + ToUtf8(Text) : "";
    // BoxHandle goes in and out: open sets it, updates must bring the same pointer back, and close
    // clears it. The "(box)" mark therefore appears on updates and close but not on open.
    Call += *BoxHandle == &gTest->ProgressBox ? " (box)" : "";
    gTest->Seen.push_back(Call);
    *BoxHandle = Action == PROGRESS_BOX_OPEN ? &gTest->ProgressBox : *BoxHandle;
    *BoxHandle = Action == PROGRESS_BOX_CLOSE ? nullptr : *BoxHandle;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Entry(EFI_HII_HANDLE Handle, EFI_STRING_ID TitleId, TEXT_ENTRY_ITEM *Items,
                                 UINT16 ItemCount, UINT8(EFIAPI *Filter)(UINT16, CHAR16, const CHAR16 *)) {
    EXPECT_EQ(Filter, nullptr);
    std::string Call = "entry " + gTest->Text(Handle, TitleId);
    // One answer for each of the two prompts in the script. The K % 2 below keeps the index inside
    // this array if a script has more.
    const char16_t *Typed[] = {u"Kova", u"KV-0012"};
    for (UINT16 K = 0; K < ItemCount; K++) {
      EXPECT_EQ(Items[K].MaxLength, 16);
      EXPECT_EQ(Items[K].CharClass, 0);
      EXPECT_EQ(Items[K].Masked, 0);
      EXPECT_EQ(Items[K].Buffer[0], 0) << "the fields start empty";
      Call += " | " + gTest->Text(Handle, Items[K].PromptId);
      std::u16string(Typed[K % 2]).copy(Items[K].Buffer, 16);
    }
    gTest->Seen.push_back(Call);
    return EFI_SUCCESS;
  }
  // The slots are filled by position, so each function must stand where POST_SERVICES_TABLE
  // declares its slot. A null slot has no function behind it, so a step that needs one must get
  // its function here first.
  POST_SERVICES_TABLE Table = {nullptr, Message, nullptr, nullptr, MessageBox, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr,    nullptr,
                               nullptr, Select,  nullptr, Progress, nullptr,  Entry};
};

TEST_F(ScriptPostCallsTest, EachStepCallsItsSlotAndTheRunKeepsTheAnswers) {
  ScriptPostCalls &Calls = Play(
      "post messagebox 2 Question | Boot from the network?\n"
      "post select Boot device | SATA SSD | USB stick\n"
      "post entry Owner | Name | Asset tag\n"
      "post progress open Update | Erasing\n"
      "post progress update 40\n"
      "post progress update 80 Writing\n"
      "post progress close\n");
  InstallTable();
  for (const ScriptStep &Step : Plan.Steps) {
    // Checked before each step, the seventh included, so the run counts as finished only once the
    // last step has been carried out.
    EXPECT_FALSE(Calls.Finished());
    Calls.Due(Step);
  }
  EXPECT_TRUE(Calls.Finished());
  // The first number of a progress line is the action: 1 opens, 2 updates, 3 closes. The second is
  // the percentage, 0 where the script gives none. Update and close pass no title, so it is left
  // out.
  EXPECT_EQ(Seen, (std::vector<std::string>{
                      "messagebox 2 Question | Boot from the network?",
                      "select Boot device help 0 from 0 | SATA SSD | USB stick",
                      "entry Owner | Name | Asset tag",
                      "progress 1 0 Update | Erasing",
                      "progress 2 40 (box)",
                      "progress 2 80 | Writing (box)",
                      "progress 3 0 (box)",
                  }));
  const std::vector<PostCallRecord> &R = Calls.Records();
  ASSERT_EQ(R.size(), 7u);
  EXPECT_EQ(R[0].Line, 1);
  EXPECT_EQ(R[0].Call, "messagebox");
  EXPECT_EQ(R[0].Answer, 1u);
  EXPECT_EQ(R[1].Call, "select");
  EXPECT_EQ(R[1].Selected, 1u);
  EXPECT_EQ(R[2].Texts, (std::vector<std::string>{"Kova", "KV-0012"}));
  EXPECT_EQ(R[6].Line, 7);
  EXPECT_EQ(R[6].Call, "progress-close");
  for (const PostCallRecord &Record : R) {
    EXPECT_EQ(Record.Status, EFI_SUCCESS) << Record.Call;
  }
}

TEST_F(ScriptPostCallsTest, StepsDueBeforeThePostServicesRunWhenTheyArrive) {
  ScriptPostCalls &Calls = Play("post message Early\npost message Also early\n");
  for (const ScriptStep &Step : Plan.Steps) {
    Calls.Due(Step);
  }
  // Without the table the steps leave no record at all, not even a failed one. They wait, and that
  // keeps Finished false.
  EXPECT_TRUE(Calls.Records().empty());
  EXPECT_FALSE(Calls.Finished());
  InstallTable();
  // Both waiting steps have run by the time the install returns, in the order in which they fell
  // due.
  EXPECT_EQ(Seen, (std::vector<std::string>{"message Early", "message Also early"}));
  EXPECT_TRUE(Calls.Finished());
}

TEST_F(ScriptPostCallsTest, AStepDueWhileAPopupWaitsRunsWhenThePopupHasReturned) {
  ScriptPostCalls &Calls = Play("post messagebox 0 Wait | Working\npost message After the box\n");
  InstallTable();
  DuringMessageBox = [&] {
    // The box lowers the TPL while it waits for keys.
    EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
    // The raise above is made to learn the current level, which Old keeps. At TPL_APPLICATION the
    // level no longer holds a step back, so only the open box can delay the message.
    Bs->RestoreTPL(TPL_APPLICATION);
    Calls.Due(Plan.Steps[1]);
    EXPECT_EQ(Seen.size(), 1u) << "the message waits for the box";
    EXPECT_FALSE(Calls.Finished());
    // Back to the level the slot was entered at, as the code that called the box expects.
    Bs->RaiseTPL(Old);
  };
  Calls.Due(Plan.Steps[0]);
  // The second step needs no further Due: it runs once the box has returned, before the outer Due
  // does.
  EXPECT_EQ(Seen, (std::vector<std::string>{"messagebox 0 Wait | Working", "message After the box"}));
  ASSERT_EQ(Calls.Records().size(), 2u);
  EXPECT_EQ(Calls.Records()[0].Call, "messagebox");
  EXPECT_EQ(Calls.Records()[1].Call, "message");
  EXPECT_TRUE(Calls.Finished());
}

}  // namespace
}  // namespace sim::testing
