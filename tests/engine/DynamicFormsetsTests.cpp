// Formsets that drivers add, update and remove while setup runs: the HII
// package notifications are queued, collapsed and applied on the next pass
// of the main loop, page ids stay where they can, and refresh-id events
// wait for that pass too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/standins/FrontEndStandIn.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/EventSystem.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/drivers/HiiFormsDriver.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::Question;

// Used twice: as the GUID of the extra varstore in ThreeForms, and as the formset GUID of the
// refused-class formset in the page count test.
constexpr EFI_GUID kPadStoreGuid = {0x5E6F7A8B, 0x0002, 0x4B00, {0x90, 0, 0, 0, 0, 0, 0, 0x02}};
// A made-up handle value with no package list behind it. Tests hand it straight to the notify
// callback and must not pass it to the HII database.
const EFI_HII_HANDLE kNeverParsed = reinterpret_cast<EFI_HII_HANDLE>(0x7777000);

// A link question needs only an id of its own: varstore, offset and flags are 0, so it stores
// nothing and asks for no callback.
Question Link(UINT16 Id) { return Question{30, 31, Id, 0, 0, 0}; }

// Formset A: form 1 links form 2, form 2 links form 3. An extra varstore
// changes the package without touching the forms; an extra text on form 2
// changes that form's control count.
struct ThreeForms {
  // Tests fill these flags by position, as in ThreeForms{true, false}, so their order is part of
  // the interface: Padded first, then LongerForm2.
  bool Padded = false;
  bool LongerForm2 = false;
  IfrBuilder Build() const {
    return FormsetParserTest::Formset(kFormsetA, [this](IfrBuilder &I) {
      I.VarStore(kStoreGuid, 1, 32, "Store");
      if (Padded) {
        I.VarStore(kPadStoreGuid, 2, 8, "Pad");
      }
      I.Form(1, 10).Text(20, 21, 0).Ref(Link(0x10), 2).End();
      I.Form(2, 11).Text(22, 21, 0);
      if (LongerForm2) {
        // The extra text goes in front of the link, so form 2 grows from two statements to three
        // and its link also moves to a later position.
        I.Text(23, 21, 0);
      }
      I.Ref(Link(0x11), 3).End();
      I.Form(3, 12).Text(24, 21, 0).End();
    });
  }
};

// The smallest formset that still gives a page with a control: one form holding one text. Tests
// use it as the neighbour of formset A or as the late arrival.
IfrBuilder OneFormOf(const EFI_GUID &Guid) {
  return FormsetParserTest::Formset(Guid, [](IfrBuilder &I) { I.Form(1, 10).Text(25, 21, 0).End(); });
}

class DynamicFormsetsTest : public FormsetParserTest {
 protected:
  // The base fixture is set up first, then setup data is loaded whose variable table holds only
  // the dynamic page count record. CachedPageCount() and the tests of the stored count depend on
  // that record.
  void SetUp() override {
    FormsetParserTest::SetUp();
    // As the board's setup data has it: read and written directly.
    VARIABLE_RECORD PageCount = DynamicPageCountRecord();
    PageCount.Kind = VARIABLE_KIND_EFI_VARSTORE;
    LoadSetupData(MinimalSetupData(VariableTable({{ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, PageCount}})));
  }
  // Tests that call ShowAdvancedPage() leave front-end pages behind. They are freed while the base
  // fixture is still up, so this order must stay.
  void TearDown() override {
    FreeAdvancedPages();
    FormsetParserTest::TearDown();
  }

  // Every list carries kFormsetC as its package list GUID, whatever formset is inside, so tests
  // must tell formsets apart by handle and not by that GUID.
  static std::vector<UINT8> ListOf(const IfrBuilder &Ifr) {
    hiibuild::StringPackageBuilder Strings("en-US", 1);
    Strings.Add(1, u"English").Add(kFormsetTitle, u"Formset").Add(kFormsetHelp, u"Help");
    return hiibuild::PackageListBuilder(kFormsetC).Add(Ifr.FormsPackage()).Add(Strings.Build()).Build();
  }
  // Replaces the packages behind an existing handle, which stays valid. The bytes live in a local
  // vector, so the list must not be used through this pointer after the call returns. The change
  // is only queued until ProcessHiiNotifications() runs.
  static EFI_STATUS Update(EFI_HII_HANDLE Handle, const IfrBuilder &Ifr) {
    std::vector<UINT8> List = ListOf(Ifr);
    return gHiiDatabase->UpdatePackageList(gHiiDatabase, Handle,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()));
  }
  static EFI_STATUS Remove(EFI_HII_HANDLE Handle) { return gHiiDatabase->RemovePackageList(gHiiDatabase, Handle); }

  // Looks the page up afresh on each call, so the same call before and after a pass shows whether
  // a form moved. 0 stands for "no such form", which is why the tests assert that ids are non-zero
  // before they rely on them.
  static UINT16 PageIdOf(EFI_HII_HANDLE Handle, UINT16 FormId) {
    for (PAGE_RECORD *Page : PagesOf(Handle)) {
      if (Page->FormId == FormId) {
        return Page->PageId;
      }
    }
    return 0;
  }
  // Gives the first link on the form's page. A form without a page yields id 0, and the search
  // then runs over page 0, so call this only for a form known to have a page.
  static CONTROL_RECORD *RefOn(EFI_HII_HANDLE Handle, UINT16 FormId) {
    for (CONTROL_RECORD *Control : ControlsOf(GetPageRecord(PageIdOf(Handle, FormId)))) {
      if (Control->ControlType == CONTROL_TYPE_REF) {
        return Control;
      }
    }
    return nullptr;
  }
  static const FORMSET_ENTRY *EntryOf(EFI_HII_HANDLE Handle) {
    // The search stops one short of the count, so the last entry is never matched. Writing Index +
    // 1 on the left keeps a count of 0 from wrapping round in unsigned arithmetic.
    for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
      if (gFormsetEntries[Index].Handle == Handle) {
        return &gFormsetEntries[Index];
      }
    }
    return nullptr;
  }

  // Every listed control of a live page points into a package the records
  // may still walk, and no page is left marked removed after a pass.
  static void ExpectNoDanglingRecords() {
    for (UINT32 Index = 0; Index < GetPageCount(); Index++) {
      PAGE_RECORD *Page = GetPageRecord(Index);
      // After a remove with nothing to follow it, pages keep this mark while a reparse is pending.
      // Call this helper only once a later pass has settled them, or it fails on a state that is
      // allowed.
      EXPECT_NE(Page->HiiHandle, PAGE_HANDLE_REMOVED) << "page " << Index;
      for (CONTROL_RECORD *Control : ControlsOf(Page)) {
        // An opcode of 0 is how a control says it has no package behind it any more, so there is
        // no pointer to check.
        if (Control->Opcode != 0) {
          EXPECT_NE(IfrPackageEnd(reinterpret_cast<const UINT8 *>(Control->Opcode)), nullptr) << "page " << Index;
        }
      }
    }
  }

  UINT64 CachedPageCount() {
    // Starts with all bits set, so a read that leaves the buffer alone cannot pass for a real
    // count such as 0 or 1.
    UINT64 Count = ~0ull;
    EXPECT_EQ(GetVariableValue(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, 0, sizeof(Count), &Count, FALSE), EFI_SUCCESS);
    return Count;
  }
};

//
// Updates of a parsed formset.
//
struct UpdateCase {
  const char *What;
  ThreeForms Next;
  UINT16 Form2PageOffset;  // where form 2's page lands, from the old page count (0: its old place)
};
// GoogleTest finds this overload by argument lookup and prints the case's text in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const UpdateCase &C, std::ostream *Out) { *Out << C.What; }

class FormsetUpdateTest : public DynamicFormsetsTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(FormsetUpdateTest, KeepsThePlacesOfFormsWhoseControlCountStayed) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  // B is parsed after A, so its page sits behind A's pages. If the update renumbered A's forms by
  // shifting the table, B1 would change too.
  EFI_HII_HANDLE B = Register(OneFormOf(kFormsetB));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  const UINT32 Count = GetPageCount();
  const UINT16 A1 = PageIdOf(A, 1), A2 = PageIdOf(A, 2), A3 = PageIdOf(A, 3), B1 = PageIdOf(B, 1);
  ASSERT_TRUE(A1 != 0 && A2 != 0 && A3 != 0 && B1 > A3);
  // Form 2 is put on screen because it is the form that may move, so the pass has to bring the
  // display along with it.
  ShowAdvancedPage(A2);
  ASSERT_EQ(gPageOnScreen, A2);

  ASSERT_EQ(Update(A, GetParam().Next.Build()), EFI_SUCCESS);
  EXPECT_EQ(PageIdOf(A, 2), A2) << "nothing changes before the main loop's pass";
  ProcessHiiNotifications();

  // Page ids count from 0, so the first page appended gets the old count as its id: with 5 pages,
  // ids 0 to 4 are taken and the new one is 5. The offset is tested only for being zero or not.
  const UINT16 NewA2 = GetParam().Form2PageOffset == 0 ? A2 : static_cast<UINT16>(Count);
  EXPECT_EQ(PageIdOf(A, 1), A1);
  EXPECT_EQ(PageIdOf(A, 2), NewA2);
  EXPECT_EQ(PageIdOf(A, 3), A3);
  EXPECT_EQ(PageIdOf(B, 1), B1);
  // A moved form adds one page and its old page is not taken out, since closing the gap would
  // change the ids of all later pages.
  EXPECT_EQ(GetPageCount(), Count + (NewA2 == A2 ? 0 : 1));
  if (NewA2 != A2) {
    EXPECT_EQ(GetPageRecord(A2)->HiiHandle, 0u) << "the old place stays as an empty page";
    EXPECT_EQ(GetPageRecord(A2)->ControlCount, 0u);
  }
  // Links and parents follow the forms.
  ASSERT_NE(RefOn(A, 1), nullptr);
  // Form 1 kept its page, yet its link must now name form 2's new page. Keeping a page in place
  // does not mean its controls can stay as they were.
  EXPECT_EQ(RefOn(A, 1)->DestinationPageId, NewA2);
  EXPECT_EQ(RefOn(A, 2)->DestinationPageId, A3);
  EXPECT_EQ(GetPageRecord(NewA2)->ParentPageId, A1);
  // Form 3 did not move either, but its parent did, so its parent id has to be rewritten when form
  // 2 gets a new page.
  EXPECT_EQ(GetPageRecord(A3)->ParentPageId, NewA2);
  for (PAGE_RECORD *Page : PagesOf(A)) {
    for (CONTROL_RECORD *Control : ControlsOf(Page)) {
      // Each control repeats its page's id and handle. After a move both copies must agree, or a
      // control would lead back to the emptied page.
      EXPECT_EQ(Control->PageId, Page->PageId);
      EXPECT_EQ(Control->HiiHandle, reinterpret_cast<UINT64>(A));
    }
  }
  // The records point into the new package.
  const FORMSET_ENTRY *Entry = EntryOf(A);
  ASSERT_NE(Entry, nullptr);
  ASSERT_NE(Entry->Package, nullptr);
  // The first control of form 1 is its text. Its opcode address has to lie in the half-open range
  // from Package to Package + PackageSize; a pointer left over from the replaced package would
  // fall outside it.
  const UINT8 *Text = reinterpret_cast<const UINT8 *>(ControlsOf(GetPageRecord(A1)).at(0)->Opcode);
  EXPECT_GE(Text, Entry->Package);
  EXPECT_LT(Text, Entry->Package + Entry->PackageSize);
  EXPECT_EQ(gPageOnScreen, NewA2) << "the page on screen comes back with its form";
  // The stored number counts formsets, not forms or pages: A and B make 2, although together they
  // have four forms.
  EXPECT_EQ(StoredPageCount(), 2u);
  EXPECT_EQ(gHiiNotifications.Count, 0u);
  EXPECT_FALSE(gHiiChangesPending);
  EXPECT_EQ(GetPendingReparseHandle(), nullptr);
  ExpectConsistentTables();
  ExpectNoDanglingRecords();
}

// Both cases add the pad varstore, so the package always differs. In the first, form 2 still has
// two controls and stays; in the second it has three and is expected at the end of the table.
INSTANTIATE_TEST_SUITE_P(Updates, FormsetUpdateTest,
                         ::testing::Values(UpdateCase{"same forms, another package", {true, false}, 0},
                                           UpdateCase{"form 2 gains a control", {true, true}, 1}));

TEST_F(DynamicFormsetsTest, RemovedPagesWaitForTheirFormsetAndThePageOnScreenFallsBackToTheDynamicList) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  EFI_HII_HANDLE B = Register(OneFormOf(kFormsetB));
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  const UINT16 A2 = PageIdOf(A, 2);
  // The fallback page must outlive the removal of A, so a page of B plays the dynamic list.
  gDynamicListPageId = PageIdOf(B, 1);
  ShowAdvancedPage(A2);
  ASSERT_NE(FindAdvancedPage(A2), nullptr);

  ASSERT_EQ(Remove(A), EFI_SUCCESS);
  ProcessHiiNotifications();
  // A remove on its own does not end the matter: the handle stays pending, and the pages stay
  // marked, so that the next added formset can settle them.
  EXPECT_EQ(GetPendingReparseHandle(), A);
  EXPECT_EQ(GetPageRecord(A2)->HiiHandle, PAGE_HANDLE_REMOVED);
  EXPECT_EQ(FindAdvancedPage(A2), nullptr) << "the front end's page of a removed page is set aside";
  for (CONTROL_RECORD *Control : ControlsOf(GetPageRecord(A2))) {
    EXPECT_EQ(Control->HiiHandle, 0u);
    EXPECT_EQ(Control->Opcode, 0u) << "its package is gone";
  }
  // The entry itself remains in the table with a null package, so code that walks the entries has
  // to allow for that.
  EXPECT_EQ(EntryOf(A)->Package, nullptr);
  EXPECT_EQ(StoredPageCount(), 1u);

  // The driver comes back under a new handle: the old pages end empty and
  // the dynamic list is shown.
  EFI_HII_HANDLE Again = Register(ThreeForms().Build());
  ProcessHiiNotifications();
  // The old pages become empty and are not filled again; the returning driver gets three pages
  // under its new handle. The earlier page on screen is not matched to the new form 2, hence the
  // dynamic list.
  EXPECT_EQ(GetPageRecord(A2)->HiiHandle, 0u);
  EXPECT_EQ(PagesOf(Again).size(), 3u);
  EXPECT_EQ(gPageOnScreen, gDynamicListPageId);
  // B and the returned formset make 2; the emptied pages count for nothing.
  EXPECT_EQ(StoredPageCount(), 2u);
  ExpectConsistentTables();
  ExpectNoDanglingRecords();
}

//
// The queue.
//
struct QueuedChange {
  bool Known;  // of the parsed handle, else of one never parsed
  EFI_HII_DATABASE_NOTIFY_TYPE Type;
};
struct CollapseCase {
  const char *What;
  std::vector<QueuedChange> Queued;  // oldest first
  std::vector<size_t> Kept;          // indexes into Queued, oldest first
};
void PrintTo(const CollapseCase &C, std::ostream *Out) { *Out << C.What; }

constexpr EFI_HII_DATABASE_NOTIFY_TYPE kNew = EFI_HII_DATABASE_NOTIFY_NEW_PACK;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kRemove = EFI_HII_DATABASE_NOTIFY_REMOVE_PACK;
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAdd = EFI_HII_DATABASE_NOTIFY_ADD_PACK;

class CollapseTest : public DynamicFormsetsTest, public ::testing::WithParamInterface<CollapseCase> {};

TEST_P(CollapseTest, LeavesTheChangesThatStillMatter) {
  EFI_HII_HANDLE Known = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  // Registering a formset queues a change of its own. The parse must have cleared it, or the kept
  // entries below would include one that the case never listed.
  ASSERT_EQ(gHiiNotifications.Count, 0u);
  std::vector<HII_NOTIFICATION *> Queued;
  for (const QueuedChange &Change : GetParam().Queued) {
    ASSERT_EQ(HiiPackageNotifyCallback(EFI_HII_PACKAGE_FORMS, nullptr, nullptr, Change.Known ? Known : kNeverParsed,
                                       Change.Type),
              EFI_SUCCESS);
    // The entry just queued is the newest, so its address is noted here. Later these addresses are
    // only compared, never followed, because the collapse may have dropped the entry.
    Queued.push_back(gHiiNotifications.Newest);
  }
  CollapseHiiNotifications();
  std::vector<HII_NOTIFICATION *> Left;
  for (HII_NOTIFICATION *N = gHiiNotifications.Oldest; N != nullptr; N = N->Newer) {
    Left.push_back(N);
  }
  std::vector<HII_NOTIFICATION *> Expected;
  for (size_t Index : GetParam().Kept) {
    Expected.push_back(Queued[Index]);
  }
  // Comparing addresses proves which entry survived. Of three equal adds, a comparison by type
  // could not tell the newest from the oldest.
  EXPECT_EQ(Left, Expected);
  EXPECT_EQ(gHiiNotifications.Count, Expected.size());
}

// Order decides the outcome. A new package followed by its remove cancels out to nothing, while an
// add followed by a remove leaves the remove. For remove, add, remove, add, only the last pair at
// indexes 2 and 3 stays.
INSTANTIATE_TEST_SUITE_P(
    Queues, CollapseTest,
    ::testing::Values(
        CollapseCase{"three adds collapse to the newest", {{true, kAdd}, {true, kAdd}, {true, kAdd}}, {2}},
        CollapseCase{"a remove drops an older new package with it", {{true, kNew}, {true, kRemove}}, {}},
        CollapseCase{"a remove and its add stay", {{true, kRemove}, {true, kAdd}}, {0, 1}},
        CollapseCase{"an add before a remove goes", {{true, kAdd}, {true, kRemove}}, {1}},
        CollapseCase{"two updates become one",
                     {{true, kRemove}, {true, kAdd}, {true, kRemove}, {true, kAdd}},
                     {2, 3}},
        CollapseCase{"changes of a never-parsed handle go, its new package stays",
                     {{false, kRemove}, {false, kAdd}, {false, kNew}, {true, kAdd}},
                     {2, 3}}));

TEST_F(DynamicFormsetsTest, ANewPackageIsAppliedWhileChangesOfUnknownHandlesAreDropped) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  const UINT32 Count = GetPageCount();
  HiiPackageNotifyCallback(EFI_HII_PACKAGE_FORMS, nullptr, nullptr, kNeverParsed, kRemove);
  HiiPackageNotifyCallback(EFI_HII_PACKAGE_FORMS, nullptr, nullptr, kNeverParsed, kAdd);
  // This change arrives through the database's own notification and lands behind the two made-up
  // ones, so one pass has to drop the first two and still apply the third.
  EFI_HII_HANDLE B = Register(OneFormOf(kFormsetB));
  ProcessHiiNotifications();
  EXPECT_EQ(PagesOf(A).size(), 3u);
  ASSERT_EQ(PagesOf(B).size(), 1u);
  // The dropped changes used up no page ids: B's page gets the first id after the old table.
  EXPECT_EQ(PagesOf(B)[0]->PageId, Count);
  EXPECT_EQ(GetPendingReparseHandle(), nullptr);
  EXPECT_EQ(gHiiNotifications.Count, 0u);
  ExpectConsistentTables();
}

TEST_F(DynamicFormsetsTest, NothingIsAppliedWhileADriverCallIsOnTheStack) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  ASSERT_EQ(Update(A, ThreeForms{true, true}.Build()), EFI_SUCCESS);
  // Stands in for a driver callback that is still running. Applying changes now would replace
  // records which the interrupted call may still be using.
  gCallbackInProgress = TRUE;
  ProcessHiiNotifications();
  // The two entries are the remove and the add of one update. They and the pending flag must
  // survive the refused pass, or the later pass would find nothing to do.
  EXPECT_EQ(gHiiNotifications.Count, 2u);
  EXPECT_TRUE(gHiiChangesPending);
  gCallbackInProgress = FALSE;
  ProcessHiiNotifications();
  EXPECT_EQ(gHiiNotifications.Count, 0u);
  EXPECT_EQ(PagesOf(A).size(), 3u);
}

TEST_F(DynamicFormsetsTest, ThePlatformAnnouncesAnUpdateAsARemoveThenAnAdd) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  ASSERT_EQ(Update(A, ThreeForms{true, false}.Build()), EFI_SUCCESS);
  ASSERT_NE(gHiiNotifications.Oldest, nullptr);
  EXPECT_EQ(gHiiNotifications.Oldest->NotifyType, kRemove);
  EXPECT_EQ(gHiiNotifications.Oldest->Package, nullptr);
  // The newest entry directly follows the oldest, so the update queued exactly two entries and
  // nothing in between.
  ASSERT_EQ(gHiiNotifications.Newest, gHiiNotifications.Oldest->Newer);
  EXPECT_EQ(gHiiNotifications.Newest->NotifyType, kAdd);
  EXPECT_NE(gHiiNotifications.Newest->Package, nullptr) << "an added package is exported as it is queued";
}

//
// Dynamic adds and "DynamicPageCount".
//
TEST_F(DynamicFormsetsTest, AddsOutsideSendFormStayListedAsDynamicFormsets) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  gDynamicListPageId = PageIdOf(A, 1);
  EFI_HII_HANDLE B = Register(OneFormOf(kFormsetB));
  // B gets a pass of its own before C is added, so the test also shows that a second add leaves
  // the first one listed.
  ProcessHiiNotifications();
  EFI_HII_HANDLE C = Register(OneFormOf(kFormsetC));
  ProcessHiiNotifications();
  EXPECT_EQ(gSetupTables.SendFormHandles, nullptr);
  for (EFI_HII_HANDLE Handle : {B, C}) {
    EXPECT_TRUE(IsDynamicFormsetHandle(Handle));
    ASSERT_EQ(PagesOf(Handle).size(), 1u);
    const PAGE_RECORD *Page = PagesOf(Handle)[0];
    EXPECT_NE(Page->Flags & PAGE_FLAG_DYNAMIC_FORMSET, 0u) << "a SendForm parse would not list it";
    EXPECT_NE(Page->Flags & PAGE_FLAG_NOT_TOP_LEVEL, 0u);
    EXPECT_EQ(Page->ParentPageId, gDynamicListPageId);
  }
  // A came in with the full parse, so it is an ordinary formset. Only formsets added later by a
  // pass count as dynamic.
  EXPECT_FALSE(IsDynamicFormsetHandle(A));
  // A later full parse still sees every handle.
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  // One page each for B and C plus three for A makes 5. The full parse takes B in like any other
  // formset, so its dynamic standing ends.
  EXPECT_EQ(PagesOf(B).size() + PagesOf(C).size() + PagesOf(A).size(), 5u);
  EXPECT_FALSE(IsDynamicFormsetHandle(B));
}

TEST_F(DynamicFormsetsTest, DynamicPageCountFollowsEveryChange) {
  EFI_HII_HANDLE A = Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  struct Step {
    const char *What;
    std::function<void()> Change;
    UINT64 Count;
  };
  // Declared ahead of the steps because their lambdas capture it by reference: the "added" step
  // sets it and the "updated" step reads it, so those steps must keep their order.
  EFI_HII_HANDLE B = nullptr;
  const Step Steps[] = {
      {"parsed", [] {}, 1},
      {"added", [&] { B = Register(OneFormOf(kFormsetB)); }, 2},
      {"updated", [&] { Update(B, OneFormOf(kFormsetB)); }, 2},
      {"removed", [&] { Remove(A); }, 1},
      {"another added", [&] { Register(OneFormOf(kFormsetC)); }, 2},
      {"a refused class added", [&] { Register(FormsetParserTest::Formset(kPadStoreGuid, [](IfrBuilder &I) {
                                          I.Form(1, 10).End();
                                        }, kDriverHealthClass)); },
       2},
  };
  // The count goes 1, 2, 2, 1, 2, 2: an update changes nothing, a remove takes one off, and a
  // formset of the refused class is not counted.
  for (const Step &S : Steps) {
    S.Change();
    ProcessHiiNotifications();
    EXPECT_EQ(StoredPageCount(), S.Count) << S.What;
    EXPECT_EQ(CachedPageCount(), S.Count) << S.What << ": engine variable 18 is read back";
  }
  ExpectConsistentTables();
  ExpectNoDanglingRecords();
}

TEST_F(DynamicFormsetsTest, EveryVariableNewWithAnAddedFormsetStartsAtItsDefaults) {
  Register(ThreeForms().Build());
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  // Variable indexes count from 0, so the count before the add is the index the first new variable
  // will get.
  const UINT32 OldCount = GetVariableCount();
  EFI_HII_HANDLE B = Register(FormsetParserTest::Formset(kFormsetB, [](IfrBuilder &I) {
    // Varstore id 0 is the formset's "Setup" variable, the first one it adds.
    I.VarStore(kStoreGuid, 3, 8, "Second").Form(1, 10);
    I.Numeric(Question{30, 31, 0x40, 0, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
        .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 5)
        .End();
    I.Numeric(Question{30, 31, 0x41, 3, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1)
        .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 6)
        .End();
    I.End();
  }));
  ProcessHiiNotifications();
  std::vector<CONTROL_RECORD *> Controls = ControlsOf(PagesOf(B).at(0));
  ASSERT_EQ(Controls.size(), 2u);
  // This question uses varstore id 0 and so the first variable added. It is the edge case: a
  // default pass that began one index too late would miss its 5 and still set the 6 of the next
  // variable.
  EXPECT_EQ(Controls[0]->VariableIndex, OldCount) << "the first new index";
  EXPECT_EQ(Value(Controls[0]->VariableIndex, 0, 1), Bytes{5});
  EXPECT_EQ(Value(Controls[1]->VariableIndex, 0, 1), Bytes{6});
}

//
// Refresh-id events.
//
constexpr EFI_GUID kRefreshGroup = {0x7A7A7A7A, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr UINT16 kStoreId = 1;
constexpr UINT16 kTrigger = 0x201;    // its driver signals the group while it is called
constexpr UINT16 kRefreshed = 0x202;  // refreshed by the group, with a callback

// Both questions share the one varstore and differ in offset; the callback flag is what makes the
// engine call the driver for them.
Question Callback(UINT16 Id, UINT16 Offset) { return Question{kFormsetTitle, kFormsetHelp, Id, kStoreId, Offset,
                                                             EFI_IFR_FLAG_CALLBACK}; }

class RefreshIdTest : public DynamicFormsetsTest {
 protected:
  void SetUp() override {
    DynamicFormsetsTest::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    IfrBuilder Ifr = FormsetParserTest::Formset(kFormsetA, [](IfrBuilder &I) {
      I.VarStore(kStoreGuid, kStoreId, 8, "Cfg");
      I.Form(1, 10);
      // The trigger is byte 1 of the store and the refreshed question is byte 0. Cached() and
      // EditTrigger() repeat these offsets, so change them together.
      I.Numeric(Callback(kTrigger, 1), ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).End();
      I.Numeric(Callback(kRefreshed, 0), ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1).RefreshId(kRefreshGroup).End();
      I.End();
    });
    sim::HiiFormsDriver::Config C;
    C.Label = "refresh";
    C.DevicePath = sim::DevicePathBuilder().PciRoot().Pci(0x1D, 0).Build();
    C.PackageList = ListOf(Ifr);
    Driver = &M.OwnForBoot<sim::HiiFormsDriver>(M, Database, C);
    ASSERT_EQ(Driver->Install(), EFI_SUCCESS);
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    // The handler is set only after the parse and the cache load, so RefreshCallbacks counts no
    // call made during those steps.
    Driver->SetCallbackHandler([this](UINTN Action, EFI_QUESTION_ID Id, UINT8, EFI_IFR_TYPE_VALUE *,
                                      EFI_BROWSER_ACTION_REQUEST *) {
      if (Id == kRefreshed && Action == EFI_BROWSER_ACTION_CHANGING) {
        RefreshCallbacks++;
      }
      if (Id == kTrigger && Action == EFI_BROWSER_ACTION_CHANGING) {
        // The driver's device changed the refreshed value, and says so.
        Driver->FindBuffer(kStoreId)->Data[0] = 7;
        M.Events().SignalGroup(kRefreshGroup);
      }
      return EFI_SUCCESS;
    });
  }

  CONTROL_RECORD *Control(UINT16 QuestionId) {
    for (CONTROL_RECORD *C : ControlsOf(PagesOf(Driver->HiiHandle()).at(0))) {
      if (C->QuestionId == QuestionId) {
        return C;
      }
    }
    return nullptr;
  }
  UINT8 Cached(UINT16 QuestionId) {
    // 0xEE lies outside the questions' range of 0 to 9, so a failed read shows up as a wrong value
    // and not as a plausible 0.
    UINT8 Byte = 0xEE;
    CONTROL_RECORD *C = Control(QuestionId);
    GetVariableValue(C->VariableIndex, QuestionId == kRefreshed ? 0 : 1, 1, &Byte, FALSE);
    return Byte;
  }
  EFI_STATUS EditTrigger() {
    CONTROL_RECORD *C = Control(kTrigger);
    // The old value has to be saved before the write below; afterwards the cache already holds 3
    // and the earlier value could not be copied.
    SaveOldValueCopy(C);
    UINT8 Value = 3;
    EXPECT_EQ(SetVariableValue(C->VariableIndex, 1, 1, &Value), EFI_SUCCESS);
    return CallControlCallback(C, kTrigger, ENGINE_ACTION_CHANGING);
  }

  sim::HiiConfigRouting &Routing = M.OwnForBoot<sim::HiiConfigRouting>(Database);
  sim::HiiFormsDriver *Driver = nullptr;
  int RefreshCallbacks = 0;
};

TEST_F(RefreshIdTest, AGroupSignalledInsideADriverCallIsAppliedOnTheNextPass) {
  ASSERT_EQ(Cached(kRefreshed), 0);
  EXPECT_EQ(EditTrigger(), EFI_SUCCESS);
  EXPECT_EQ(Cached(kRefreshed), 0) << "the notify only marks the control";
  EXPECT_EQ(RefreshCallbacks, 0);
  EXPECT_EQ(Cached(kTrigger), 3) << "the driver call that fired the group ended as usual";
  EXPECT_EQ(GetCallbackContext(), nullptr);

  // A pass made while a driver call is marked as running must leave the refresh waiting, just as
  // it does for queued package changes.
  gCallbackInProgress = TRUE;
  ProcessHiiNotifications();
  EXPECT_EQ(Cached(kRefreshed), 0);
  gCallbackInProgress = FALSE;

  ProcessHiiNotifications();
  EXPECT_EQ(Cached(kRefreshed), 7);
  EXPECT_EQ(RefreshCallbacks, 1);
  // Applying the refresh has to clear the control's mark, otherwise this extra pass would call the
  // driver a second time.
  ProcessHiiNotifications();
  EXPECT_EQ(RefreshCallbacks, 1) << "one signal, one refresh";
}

TEST_F(RefreshIdTest, ARemovedControlsEventIsClosed) {
  ASSERT_EQ(Remove(Driver->HiiHandle()), EFI_SUCCESS);
  ProcessHiiNotifications();
  M.Events().SignalGroup(kRefreshGroup);
  // A signal only marks a control and the work is done on the next pass, so without this pass a
  // count of 0 would prove nothing.
  ProcessHiiNotifications();
  EXPECT_EQ(RefreshCallbacks, 0);
}

}  // namespace
}  // namespace engine::testing
