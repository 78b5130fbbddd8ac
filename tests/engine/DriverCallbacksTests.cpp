// Driver callbacks: a value change reaches the owning driver with CHANGING
// and CHANGED, what the driver answers decides what the cache keeps, and
// the engine's bookkeeping around the call (context stack, flags) stays
// paired however the driver behaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/PageSubmit.h"
#include "engine/forms/VariableCache.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/drivers/HiiFormsDriver.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::Question;

constexpr UINT16 kStoreId = 1;
constexpr UINT16 kOneOf = 0x101;
constexpr UINT16 kCheckbox = 0x102;
constexpr UINT16 kNumeric = 0x103;
constexpr UINT16 kString = 0x104;
constexpr UINT16 kAction = 0x105;
constexpr UINT16 kOrdered = 0x106;
constexpr UINT16 kRef = 0x107;
constexpr UINT16 kPlain = 0x108;  // no callback
constexpr EFI_STRING_ID kActionConfig = 11;
constexpr EFI_STRING_ID kPrompt = 10;
// Chosen so that the list's 32 bytes do not fit in the 22-byte value record and need a larger
// buffer for the call.
constexpr UINT8 kOrderedContainers = 16;  // of 2-byte elements: 32 bytes

// Callback decides whether the question carries EFI_IFR_FLAG_CALLBACK; without the flag the driver
// is not told of it. Offset is the byte offset in the 64-byte store.
Question Q(UINT16 Id, UINT16 Offset, bool Callback = true) {
  Question Out;
  Out.Prompt = kPrompt;
  Out.Help = kFormsetHelp;
  Out.QuestionId = Id;
  Out.VarStoreId = kStoreId;
  Out.VarStoreInfo = Offset;
  Out.Flags = Callback ? EFI_IFR_FLAG_CALLBACK : 0;
  return Out;
}

// Stored values do not overlap in the 64 bytes: one-of at 0, checkbox at 1, numeric at 2 and 3,
// the plain question at 4, the string's eight characters at 8 to 23, the ordered list at 32 to 63.
// Form 2 exists as the target of the reference. The order of the questions here is the order one
// of the tests expects the calls in.
std::vector<UINT8> CallbackForms() {
  IfrBuilder Ifr;
  Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid});
  Ifr.VarStore(kStoreGuid, kStoreId, 64, "Cfg");
  Ifr.Form(1, kFormsetTitle);
  Ifr.OneOf(Q(kOneOf, 0), ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 2, 1)
      .Option(20, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .Option(21, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
      .Option(22, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
      .End();
  Ifr.Checkbox(Q(kCheckbox, 1), 0).End();
  Ifr.Numeric(Q(kNumeric, 2), ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 1000, 1).End();
  Ifr.String(Q(kString, 8), 0, 8).End();
  Ifr.Action(Q(kAction, 0), kActionConfig);
  Ifr.OrderedList(Q(kOrdered, 32), kOrderedContainers).Option(20, 0, EFI_IFR_TYPE_NUM_SIZE_16, 1).End();
  Ifr.Ref(Q(kRef, 0), 2);
  Ifr.Numeric(Q(kPlain, 4, false), ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).End();
  Ifr.End();
  Ifr.Form(2, kFormsetTitle).End();
  Ifr.End();
  return Ifr.FormsPackage();
}

// One call as the driver received it. Value is copied before Answer runs, so what a driver
// rewrites shows up in the record of the next call, not in its own.
struct Heard {
  UINTN Action;
  UINT16 QuestionId;
  UINT8 Type;
  std::vector<UINT8> Value;
  UINT8 CacheByte0;  // the cache at the call, offset 0
};

class DriverCallbacksTest : public FormsetParserTest {
 protected:
  // The driver has to be installed before Parse, which makes the controls from its forms, and the
  // cache is loaded after that. The handler is set last, so Calls starts with what the test itself
  // does.
  void SetUp() override {
    FormsetParserTest::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    LoadRootOnly();
    hiibuild::StringPackageBuilder Strings("en-US", 1);
    Strings.Add(1, u"English").Add(kFormsetTitle, u"Formset").Add(kFormsetHelp, u"Help").Add(kPrompt, u"Prompt");
    sim::HiiFormsDriver::Config C;
    C.Label = "callbacks";
    C.DevicePath = sim::DevicePathBuilder().PciRoot().Pci(0x1C, 0).Build();
    C.PackageList = hiibuild::PackageListBuilder(kFormsetB).Add(CallbackForms()).Add(Strings.Build()).Build();
    Driver = &M.OwnForBoot<sim::HiiFormsDriver>(M, Database, C);
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    Driver->SetCallbackHandler([this](UINTN Action, EFI_QUESTION_ID Id, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *Request) {
      Heard H{Action, Id, Type, {}, 0};
      if (Value != nullptr) {
        // For a buffer, Value points at the list's own 32 bytes, so the copy must use that length;
        // for other types it is one value record.
        size_t Size = Type == EFI_IFR_TYPE_BUFFER ? 2u * kOrderedContainers : sizeof(EFI_IFR_TYPE_VALUE);
        H.Value.assign(reinterpret_cast<UINT8 *>(Value), reinterpret_cast<UINT8 *>(Value) + Size);
      }
      H.CacheByte0 = CacheByte(0);
      Calls.push_back(H);
      // A test that sets no Answer gets a driver that accepts everything.
      return Answer ? Answer(Action, Value, Request) : EFI_SUCCESS;
    });
  }

  // Searches the driver's pages for the first control with this id and an opcode. If there is
  // none, the test is marked as failed and null comes back.
  CONTROL_RECORD *Control(UINT16 QuestionId) {
    for (PAGE_RECORD *Page : PagesOf(Driver->HiiHandle())) {
      for (CONTROL_RECORD *C : ControlsOf(Page)) {
        if (C->QuestionId == QuestionId && C->Opcode != 0) {
          return C;
        }
      }
    }
    ADD_FAILURE() << "no control " << QuestionId;
    return nullptr;
  }
  // The questions share one variable store, so the index taken from the one-of serves for all of
  // them.
  UINT32 StoreIndex() { return Control(kOneOf)->VariableIndex; }
  // Byte starts as 0xEE, so a read that fails is not mistaken for the values 0, 1 and 2 the tests
  // work with.
  UINT8 CacheByte(UINTN Offset) {
    UINT8 Byte = 0xEE;
    GetVariableValue(StoreIndex(), Offset, 1, &Byte, FALSE);
    return Byte;
  }
  // The front end's edit: keep the old bytes, write the new, tell the driver.
  EFI_STATUS Edit(UINT16 QuestionId, UINTN Offset, std::vector<UINT8> Value) {
    // The old bytes must be saved before the new ones are written. The other way round the saved
    // copy would equal the edit, and a refusal by the driver could not put the former value back.
    CONTROL_RECORD *C = Control(QuestionId);
    SaveOldValueCopy(C);
    EXPECT_EQ(SetVariableValue(C->VariableIndex, Offset, Value.size(), Value.data()), EFI_SUCCESS);
    return CallControlCallback(C, QuestionId, ENGINE_ACTION_CHANGING);
  }

  sim::HiiConfigRouting &Routing = M.OwnForBoot<sim::HiiConfigRouting>(Database);
  sim::HiiFormsDriver *Driver = nullptr;
  std::vector<Heard> Calls;
  std::function<EFI_STATUS(UINTN, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *)> Answer;
};

// The edit is already written when the callback starts, yet the driver finds 0 in the cache and 2
// in the value it is passed. The 2 is in the cache again afterwards, and the context and both
// flags are cleared.
TEST_F(DriverCallbacksTest, AChangeIsHeardWithChangingThenChangedWhileTheCacheHoldsTheOldValue) {
  ASSERT_EQ(CacheByte(0), 0);
  EXPECT_EQ(Edit(kOneOf, 0, {2}), EFI_SUCCESS);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(Calls[1].Action, EFI_BROWSER_ACTION_CHANGED);
  for (const Heard &H : Calls) {
    EXPECT_EQ(H.QuestionId, kOneOf);
    EXPECT_EQ(H.Type, EFI_IFR_TYPE_NUM_SIZE_8);
    EXPECT_EQ(H.Value[0], 2);
  }
  EXPECT_EQ(Calls[0].CacheByte0, 0) << "during the call the cache holds the value from before the edit";
  EXPECT_EQ(CacheByte(0), 2);
  EXPECT_EQ(GetCallbackContext(), nullptr);
  EXPECT_FALSE(gCallbackInProgress);
  EXPECT_FALSE(gCallbacksRunning);
}

// The cache starts at 0 and the edit writes 1, so Kept tells the outcomes apart: 0 is the old
// value, 1 the edit, 2 the driver's own.
struct DriverAnswer {
  const char *Name;
  EFI_STATUS Status;
  int Rewrite;  // the value the driver puts in, -1 none
  UINT8 Kept;
  size_t CallCount;
};

class DriverAnswerTest : public DriverCallbacksTest, public ::testing::WithParamInterface<DriverAnswer> {};

// The driver answers in the CHANGING call and accepts CHANGED as it is. Where CHANGED follows, it
// must carry the kept value, such as 2 after a rewrite of the edited 1.
TEST_P(DriverAnswerTest, TheDriversAnswerDecidesWhatTheCacheKeeps) {
  const DriverAnswer &P = GetParam();
  Answer = [&P](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *) {
    if (Action != EFI_BROWSER_ACTION_CHANGING) {
      return EFI_SUCCESS;
    }
    if (P.Rewrite >= 0) {
      Value->u8 = static_cast<UINT8>(P.Rewrite);
    }
    return P.Status;
  };
  EXPECT_EQ(Edit(kOneOf, 0, {1}), P.Status);
  EXPECT_EQ(CacheByte(0), P.Kept);
  ASSERT_EQ(Calls.size(), P.CallCount);
  if (P.CallCount == 2) {
    EXPECT_EQ(Calls[1].Action, EFI_BROWSER_ACTION_CHANGED);
    EXPECT_EQ(Calls[1].Value[0], P.Kept) << "CHANGED carries the value as the driver left it";
  }
}

// Success keeps the value and sends CHANGED. EFI_NOT_FOUND keeps the edit but ends after one call.
// The other errors bring back 0, even if the driver wrote 2 before failing.
INSTANTIATE_TEST_SUITE_P(
    Answers, DriverAnswerTest,
    ::testing::Values(DriverAnswer{"Accepts", EFI_SUCCESS, -1, 1, 2},
                      DriverAnswer{"ChangesTheValue", EFI_SUCCESS, 2, 2, 2},
                      DriverAnswer{"NotFoundStoresButSendsNoChanged", EFI_NOT_FOUND, -1, 1, 1},
                      DriverAnswer{"UnsupportedPutsTheOldValueBack", EFI_UNSUPPORTED, -1, 0, 1},
                      DriverAnswer{"AnErrorPutsTheOldValueBackWhateverItWrote", EFI_ACCESS_DENIED, 2, 0, 1}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// 513 is 0x0201, so its low byte 0x01 comes first in memory. The action question sends the id of
// its config string, 11, and opening a form sends no typed value. Prefix covers just the leading
// bytes that matter for the type.
TEST_F(DriverCallbacksTest, EachQuestionKindIsSentWithItsTypeAndValue) {
  UINT16 Numeric = 513;
  ASSERT_EQ(SetVariableValue(StoreIndex(), 2, 2, &Numeric), EFI_SUCCESS);
  UINT8 Checked = 1;
  ASSERT_EQ(SetVariableValue(StoreIndex(), 1, 1, &Checked), EFI_SUCCESS);
  struct Case {
    UINT16 Id;
    UINTN Action;
    UINT8 Type;
    std::vector<UINT8> Prefix;
  };
  const std::vector<Case> Cases = {
      {kCheckbox, ENGINE_ACTION_RETRIEVE, EFI_IFR_TYPE_BOOLEAN, {1}},
      {kNumeric, ENGINE_ACTION_RETRIEVE, EFI_IFR_TYPE_NUM_SIZE_16, {0x01, 0x02}},
      {kAction, ENGINE_ACTION_CHANGING, EFI_IFR_TYPE_OTHER, {kActionConfig, 0}},
      {kRef, ENGINE_ACTION_CHANGING, EFI_IFR_TYPE_REF, {0, 0, 0, 0}},
      {kNumeric, ENGINE_ACTION_FORM_OPEN, EFI_IFR_TYPE_UNDEFINED, {0, 0}},
  };
  for (const Case &C : Cases) {
    // Cleared for each case, since a CHANGING action can lead to a second call and the checks look
    // at the first.
    Calls.clear();
    CallControlCallback(Control(C.Id), C.Id, C.Action);
    ASSERT_FALSE(Calls.empty()) << C.Id;
    EXPECT_EQ(Calls[0].Type, C.Type) << C.Id;
    EXPECT_EQ(std::vector<UINT8>(Calls[0].Value.begin(), Calls[0].Value.begin() + C.Prefix.size()), C.Prefix) << C.Id;
  }
  EXPECT_EQ(CallControlCallback(Control(kNumeric), kNumeric, 7), EFI_UNSUPPORTED) << "not an engine action";
}

// The bytes run from 1 to 32 and the driver changes index 31. In the store that is 32 + 32 - 1 =
// 63, its last byte, so a buffer or write-back cut to the value record would lose the change.
TEST_F(DriverCallbacksTest, AnOrderedListWiderThanTheValueRecordTravelsWhole) {
  std::vector<UINT8> Order(2 * kOrderedContainers);
  for (size_t K = 0; K < Order.size(); K++) {
    Order[K] = static_cast<UINT8>(K + 1);
  }
  ASSERT_EQ(SetVariableValue(StoreIndex(), 32, Order.size(), Order.data()), EFI_SUCCESS);
  Answer = [](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *) {
    // The driver rewrites the last element: past the 22-byte record.
    reinterpret_cast<UINT8 *>(Value)[2 * kOrderedContainers - 1] = 0x77;
    return EFI_SUCCESS;
  };
  CallControlCallback(Control(kOrdered), kOrdered, ENGINE_ACTION_RETRIEVE);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Type, EFI_IFR_TYPE_BUFFER);
  EXPECT_EQ(Calls[0].Value, Order);
  UINT8 Last = 0;
  ASSERT_EQ(GetVariableValue(StoreIndex(), 32 + 2 * kOrderedContainers - 1, 1, &Last, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Last, 0x77);
}

// The typed text reaches the driver as the id of a string in its own package. The driver answers
// with the id of a twelve-character text, of which eight characters, or 16 bytes, fit the
// question.
TEST_F(DriverCallbacksTest, AStringTravelsAsAStringIdAndTheDriversTextIsStoredCutToTheWidth) {
  EFI_HII_HANDLE Handle = Driver->HiiHandle();
  EFI_STRING_ID DriversText = AddStringAllLanguages(Handle, u"ABCDEFGHIJKL");
  ASSERT_NE(DriversText, 0);
  std::u16string SentText;
  Answer = [&](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *) {
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      CHAR16 *Text = GetHiiString(Handle, Value->string, nullptr);
      SentText = Text != nullptr ? std::u16string(Text) : u"<none>";
      FreePool(Text);
      Value->string = DriversText;
    }
    return EFI_SUCCESS;
  };
  const std::u16string Typed = u"hey";
  std::vector<UINT8> Bytes(16, 0);
  std::memcpy(Bytes.data(), Typed.data(), Typed.size() * 2);
  EXPECT_EQ(Edit(kString, 8, Bytes), EFI_SUCCESS);
  EXPECT_EQ(SentText, Typed);
  // One element more than the width: the eight stored characters fill all 16 bytes without a
  // terminator, so the ninth zero ends the string for the comparison.
  std::vector<CHAR16> Stored(9, 0);
  ASSERT_EQ(GetVariableValue(StoreIndex(), 8, 16, Stored.data(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Stored.data()), u"ABCDEFGH") << "eight characters of the width";

  // A second edit reuses the scratch string: the package does not grow.
  CHAR16 *Before = GetHiiString(Handle, static_cast<EFI_STRING_ID>(DriversText + 2), nullptr);
  EXPECT_EQ(Before, nullptr);
  // If each edit added a string of its own, this second one would be expected at DriversText + 2,
  // which is looked up before and after.
  EXPECT_EQ(Edit(kString, 8, Bytes), EFI_SUCCESS);
  CHAR16 *After = GetHiiString(Handle, static_cast<EFI_STRING_ID>(DriversText + 2), nullptr);
  EXPECT_EQ(After, nullptr);
  FreePool(After);
}

TEST_F(DriverCallbacksTest, AShortEnteredTextIsCopiedToItsEndOnly) {
  // Exactly as long as the text: a copy of the full width would read past it.
  std::vector<CHAR16> Text = {u'p', u'w', 0};
  SaveNewStringCopy(Control(kString), Text.data());
  SaveNewStringCopy(Control(kPlain), Text.data());  // no callback: nothing kept
  SaveNewStringCopy(nullptr, nullptr);
}

// Each CHANGING call enters the engine again from inside the driver and takes one more context.
// When the stack is full the engine refuses, the driver is not called, and the calls unwind until
// no context is left.
TEST_F(DriverCallbacksTest, TheContextStackIsPairedAndBoundedAcrossNestedCalls) {
  // A driver that answers each CHANGING by changing the same question
  // again nests the engine's calls into itself.
  std::vector<const CALLBACK_CONTEXT *> Seen;
  int Depth = 0;
  std::vector<EFI_STATUS> Inner;
  Answer = [&](UINTN Action, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
    if (Action != EFI_BROWSER_ACTION_CHANGING) {
      return EFI_SUCCESS;
    }
    Seen.push_back(GetCallbackContext());
    EXPECT_TRUE(gCallbackInProgress);
    // A stop of the test's own, so that the recursion ends even if the engine's bound does not
    // hold.
    if (++Depth < 20) {
      Inner.push_back(CallControlCallback(Control(kNumeric), kNumeric, ENGINE_ACTION_CHANGING));
    }
    return EFI_SUCCESS;
  };
  CallControlCallback(Control(kNumeric), kNumeric, ENGINE_ACTION_CHANGING);
  EXPECT_EQ(Depth, static_cast<int>(CALLBACK_CONTEXT_DEPTH)) << "the driver is not called past the stack's depth";
  ASSERT_FALSE(Inner.empty());
  EXPECT_EQ(Inner.front(), EFI_OUT_OF_RESOURCES) << "the innermost call returns first";
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen[0]->HiiHandle, Driver->HiiHandle());
  EXPECT_EQ(Seen[0]->VariableIndex, StoreIndex());
  EXPECT_EQ(GetCallbackContext(), nullptr);
  EXPECT_FALSE(gCallbackInProgress);
}

// kPlain is missing from the expected ids because it has no callback flag. The others come in the
// order in which CallbackForms declares them.
TEST_F(DriverCallbacksTest, EveryCallbackControlHearsTheActionInPageOrder) {
  CallAllControlCallbacks(ENGINE_ACTION_FORM_OPEN);
  std::vector<UINT16> Ids;
  for (const Heard &H : Calls) {
    EXPECT_EQ(H.Action, EFI_BROWSER_ACTION_FORM_OPEN);
    EXPECT_EQ(H.Type, EFI_IFR_TYPE_UNDEFINED);
    Ids.push_back(H.QuestionId);
  }
  EXPECT_EQ(Ids, (std::vector<UINT16>{kOneOf, kCheckbox, kNumeric, kString, kAction, kOrdered, kRef}));
  EXPECT_FALSE(gCallbacksRunning);
}

// The edit writes 1, then the driver puts in 2 and asks for a discard. The 2 must not reach the
// cache even though the driver returned success, and the request flag has to be lowered again by
// the end.
TEST_F(DriverCallbacksTest, ADiscardRequestStoresNothingOfTheDriversAnswerAndEmptiesTheVisitedPages) {
  Answer = [](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      Value->u8 = 2;
      *Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD;
    }
    return EFI_SUCCESS;
  };
  EXPECT_EQ(Edit(kOneOf, 0, {1}), EFI_SUCCESS);
  EXPECT_NE(CacheByte(0), 2) << "the driver's own answer is not stored under a discard";
  EXPECT_FALSE(gDiscardRequested);
  EXPECT_EQ(gSetupTables.VisitedPageCount, 0u);
}

// The count is set to 1 first, so that the zero afterwards shows it was really emptied.
TEST_F(DriverCallbacksTest, AnUnknownRequestChangesNothingButEmptiesTheVisitedPages) {
  gSetupTables.VisitedPageCount = 1;
  EXPECT_EQ(ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST_RECONNECT), EFI_SUCCESS);
  EXPECT_EQ(gSetupTables.VisitedPageCount, 0u);
  EXPECT_EQ(CacheByte(0), 0);
}

// Works on a copy, so the control in the page tables keeps its handle. No driver owns the handle
// ~0, and the answer is success without any call, so an edit of such a control is not refused.
TEST_F(DriverCallbacksTest, AControlWithoutADriverAnswersAtOnce) {
  CONTROL_RECORD Copy = *Control(kOneOf);
  Copy.HiiHandle = ~0ull;
  EXPECT_EQ(CallControlCallback(&Copy, kOneOf, ENGINE_ACTION_CHANGING), EFI_SUCCESS);
  EXPECT_TRUE(Calls.empty());
}

}  // namespace
}  // namespace engine::testing
