// Page submit and discard over links, loading a default set and the
// previous values, driven over a formset of a small driver of the test's
// own: an EFI varstore the engine writes with SetVariable, a buffer
// varstore the driver keeps behind its Config Access, and a scriptable
// Callback.
#include "engine/forms/PageSubmit.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/hooks/EngineAccessInterface.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/standins/FrontEndStandIn.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/HiiConfigRouting.h"
#include "tests/engine/FormsetParserTestSupport.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;
using ifrbuild::Question;

constexpr EFI_GUID kListGuid = {0x6C1E0B52, 0x7A43, 0x4F2D, {0x9E, 0x15, 0x33, 0x08, 0xA7, 0xC4, 0x51, 0x6B}};
constexpr EFI_GUID kPageStoreGuid = {0x0E3A5D71, 0x2B64, 0x4C8F, {0xB1, 0x29, 0x4D, 0x6E, 0x80, 0x17, 0xF2, 0xA3}};
constexpr EFI_GUID kBufferStoreGuid = {0x91F2C4A8, 0x5D07, 0x4E36, {0x8B, 0x4C, 0x2A, 0x19, 0x73, 0xE0, 0x6D, 0x55}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

constexpr UINT16 kEfiStoreId = 1;
constexpr UINT16 kBufferStoreId = 2;
constexpr UINT16 kStoreSize = 8;
constexpr UINT16 kOneOf = 0x11;     // page 1, EFI store @0, 1 byte, callback
constexpr UINT16 kCheckbox = 0x12;  // page 1, buffer store @1
// The two link questions have no varstore; submit and discard follow them to the other page.
constexpr UINT16 kToSecond = 0x13;
constexpr UINT16 kNumeric = 0x21;   // page 2, EFI store @2, 2 bytes
constexpr UINT16 kToFirst = 0x22;
constexpr EFI_STRING_ID kPrompt = 10;
constexpr EFI_STRING_ID kInconsistent = 11;
// It lies in the store little-endian, as 0xAD, 0x0B.
constexpr UINT16 kRefusedNumber = 0x0BAD;  // the numeric's inconsistent-if holds

// The bytes all differ, here and in the buffer store, so a value copied from or to a wrong offset
// shows in the comparison.
const Bytes kStoredPageVars = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kStoredBuffer = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

// Fills the parts that the questions have in common. Offset is the byte position in the varstore;
// the links pass store 0 and offset 0.
Question Q(UINT16 Id, UINT16 Store, UINT16 Offset, UINT8 Flags = 0) {
  Question Out;
  Out.Prompt = kPrompt;
  Out.Help = kFormsetHelp;
  Out.QuestionId = Id;
  Out.VarStoreId = Store;
  Out.VarStoreInfo = Offset;
  Out.Flags = Flags;
  return Out;
}

// Two forms that link to each other.
std::vector<UINT8> LinkedForms() {
  // The links form a loop, page 1 to page 2 and back, so following them ends only if visited pages
  // are remembered. Each form also holds a question on the EFI store, which shows whether the
  // other page was reached.
  IfrBuilder Ifr;
  Ifr.FormSet(kFormsetA, kFormsetTitle, kFormsetHelp, {gPlatformSetupClassGuid});
  Ifr.VarStoreEfi(kPageStoreGuid, kEfiStoreId, kNvBs, kStoreSize, "PageVars");
  Ifr.VarStore(kBufferStoreGuid, kBufferStoreId, kStoreSize, "Buf");
  Ifr.Form(1, kFormsetTitle);
  // The only question with the callback flag, so the driver hears of this one and the tests can
  // count its calls exactly.
  Ifr.OneOf(Q(kOneOf, kEfiStoreId, 0, EFI_IFR_FLAG_CALLBACK), ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Option(20, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .End();
  Ifr.Checkbox(Q(kCheckbox, kBufferStoreId, 1), 0).End();
  Ifr.Ref(Q(kToSecond, 0, 0), 2);
  Ifr.End();
  Ifr.Form(2, kFormsetTitle);
  Ifr.Numeric(Q(kNumeric, kEfiStoreId, 2), ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1);
  // Nested in the numeric's scope. The condition makes page 2 inconsistent for one single value
  // and leaves the others valid.
  Ifr.InconsistentIf(kInconsistent).EqIdVal(kNumeric, kRefusedNumber).End();
  Ifr.End();
  Ifr.Ref(Q(kToFirst, 0, 0), 1);
  Ifr.End();
  Ifr.End();
  return Ifr.FormsPackage();
}

// The formset's driver: a handle with its device path and Config Access,
// the package list registered on it, the buffer varstore it keeps (none
// until written when Storage is empty) and a Callback the test scripts.
class PagesDriver {
 public:
  PagesDriver(sim::Machine &M, sim::HiiConfigRouting &Routing) : m_machine(M), m_routing(Routing) {
    // Access and Self are set together so that a static protocol function can find its way back to
    // this object.
    m_bound.Access = {ExtractConfig, RouteConfig, Callback};
    m_bound.Self = this;
  }

  EFI_HII_HANDLE Install(const std::vector<UINT8> &Forms) {
    // Handle is null before the first install, which creates it; the second protocol joins the
    // same handle. Both come before the package list, which is registered on that handle. The
    // interfaces are passed by pointer, so this object has to outlive their use.
    EXPECT_EQ(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, m_path.data()),
              EFI_SUCCESS);
    EXPECT_EQ(m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &m_bound.Access),
              EFI_SUCCESS);
    hiibuild::StringPackageBuilder Strings("en-US", 1);
    Strings.Add(1, u"English").Add(kFormsetTitle, u"Formset").Add(kFormsetHelp, u"Help").Add(kPrompt, u"Prompt");
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kListGuid).Add(Forms).Add(Strings.Build()).Build();
    EFI_HII_HANDLE HiiHandle = nullptr;
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), Handle,
                                           &HiiHandle),
              EFI_SUCCESS);
    return HiiHandle;
  }

  struct Call {
    UINTN Action;
    UINT16 QuestionId;
  };
  EFI_HANDLE Handle = nullptr;
  // No value stands for a variable that does not exist yet, which differs from one filled with
  // zeros.
  std::optional<Bytes> Storage;
  // Counts writes to the buffer varstore, as PageVarsWrites does for the EFI one.
  unsigned Routes = 0;
  // Recorded before Answer runs, so a call the driver refuses is in the list too.
  std::vector<Call> Calls;
  // What Callback answers; EFI_UNSUPPORTED when unset.
  std::function<EFI_STATUS(UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request)> Answer;

 private:
  // Access must stay the first member: the engine hands back a pointer to it, and From reads that
  // address as the start of Bound.
  struct Bound {
    EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
    PagesDriver *Self;
  };
  static PagesDriver *From(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
    return reinterpret_cast<const Bound *>(This)->Self;
  }

  static EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
    PagesDriver *Self = From(This);
    *Progress = const_cast<CHAR16 *>(Request);
    // Progress already points at the start of the request, which marks none of it as handled.
    if (!Self->Storage) {
      return EFI_NOT_FOUND;
    }
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Self->m_routing.Protocol();
    return Routing->BlockToConfig(Routing, Request, Self->Storage->data(), Self->Storage->size(), Results, Progress);
  }
  static EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                       EFI_STRING *Progress) {
    PagesDriver *Self = From(This);
    Self->Routes++;
    // A first write creates zeroed storage, then ConfigToBlock lays the given bytes over it. Bytes
    // the configuration leaves out would therefore stay 0, and a test can see that the engine sent
    // too little.
    if (!Self->Storage) {
      Self->Storage = Bytes(kStoreSize, 0);
    }
    EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Self->m_routing.Protocol();
    // ConfigToBlock takes the size by pointer and may change it; a local copy keeps that apart
    // from the storage.
    UINTN Size = Self->Storage->size();
    return Routing->ConfigToBlock(Routing, Configuration, Self->Storage->data(), &Size, Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, UINTN Action, EFI_QUESTION_ID Id,
                                    UINT8, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
    PagesDriver *Self = From(This);
    Self->Calls.push_back({Action, Id});
    return Self->Answer ? Self->Answer(Action, Value, Request) : EFI_UNSUPPORTED;
  }

  sim::Machine &m_machine;
  sim::HiiConfigRouting &m_routing;
  std::vector<UINT8> m_path = sim::DevicePathBuilder().PciRoot().Pci(0x1D, 0).Build();
  Bound m_bound = {};
};

// The notify functions are plain functions without a context here, so they count in globals. A
// test that reads a counter has to set it to 0 first.
int gDefaultsNotices = 0;
int gPreviousNotices = 0;
VOID EFIAPI HearDefaults(EFI_EVENT, VOID *) { gDefaultsNotices++; }
VOID EFIAPI HearPrevious(EFI_EVENT, VOID *) { gPreviousNotices++; }

class PageSubmitTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    gHiiConfigRouting = nullptr;  // found once, then kept: this machine's
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    // The engine's fixed variables up to 30, the language a real one.
    LoadSetupData(MinimalSetupData(VariableTable(
        {{ENGINE_VARIABLE_LANGUAGE, Var(u"PlatformLang", gEfiGlobalVariableGuid, 6)},
         {ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT, DynamicPageCountRecord()},
         {30, Var(u"", EFI_GUID{}, 0, VARIABLE_KIND_NEVER_WRITTEN | VARIABLE_KIND_CACHE_ONLY)}})));
    // Both stores hold their values before the formset is parsed and the caches are filled, so
    // that the current values start equal to storage.
    Store(u"PageVars", kPageStoreGuid, kStoredPageVars, kNvBs);
    PagesDriver_.Storage = kStoredBuffer;
    Handle = PagesDriver_.Install(LinkedForms());
    ASSERT_EQ(Parse(), EFI_SUCCESS);
    std::vector<PAGE_RECORD *> Pages = PagesOf(Handle);
    ASSERT_EQ(Pages.size(), 2u);
    First = Pages[0]->PageId;
    Second = Pages[1]->PageId;
    // The links must have been resolved to page ids, as the submit and discard tests start from
    // one page and expect to reach the other.
    ASSERT_EQ(Control(kToSecond)->DestinationPageId, Second);
    ASSERT_EQ(Control(kToFirst)->DestinationPageId, First);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    // The default sets get entries for the same variables, which the tests then overwrite with
    // bytes of their own.
    ASSERT_EQ(BuildVariableCache(&gStandardDefaults), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&gManufacturingDefaults), EFI_SUCCESS);
    // The starting point of the tests: current values equal to stored ones. Checking it here keeps
    // a broken setup from looking like a broken submit.
    ASSERT_EQ(Entry(gCurrentValues, PageVars()), kStoredPageVars);
    ASSERT_EQ(Entry(gCurrentValues, Buffer()), kStoredBuffer);
  }
  void TearDown() override {
    // Some tests put in a hook table of their own; without this it would stay active for the tests
    // that follow.
    gHookTable = HOOK_TABLE;
    FormsetParserTest::TearDown();
  }

  CONTROL_RECORD *Control(UINT16 QuestionId) {
    for (PAGE_RECORD *Page : PagesOf(Handle)) {
      for (CONTROL_RECORD *C : ControlsOf(Page)) {
        // The opcode test passes over records that have no IFR opcode behind them.
        if (C->QuestionId == QuestionId && C->Opcode != 0) {
          return C;
        }
      }
    }
    ADD_FAILURE() << "no control " << QuestionId;
    return nullptr;
  }
  // The parser hands out the variable numbers, so they are looked up through a control that uses
  // the store and not written down as constants.
  UINT32 PageVars() { return Control(kOneOf)->VariableIndex; }
  UINT32 Buffer() { return Control(kCheckbox)->VariableIndex; }

  // A cache entry of exactly these bytes.
  static void SetEntry(VARIABLE_CACHE &Cache, UINT32 Index, const Bytes &Value) {
    // Replaces the whole entry, its size included, which is how a test makes an entry too short.
    // The old buffer is freed, so pointers into it must not be kept.
    VARIABLE_CACHE_ENTRY *E = GetCacheEntry(&Cache, Index);
    ASSERT_NE(E, nullptr);
    FreePool(E->Buffer);
    E->Buffer = static_cast<UINT8 *>(AllocateCopyPool(Value.size(), Value.data()));
    E->Size = Value.size();
  }
  static void Change(UINT32 Index, UINTN Offset, const Bytes &Value) {
    // TRUE selects writing into the cache. The same function also copies the other way, so its
    // buffer is not const and the cast is needed, though nothing is written to it here. Only the
    // cache changes; storage stays as it was.
    ASSERT_EQ(CopyCacheBytes(TRUE, &gCurrentValues, Index, Offset, Value.size(), const_cast<UINT8 *>(Value.data())),
              EFI_SUCCESS);
  }
  unsigned PageVarsWrites() { return M.Variables().WriteCount(u"PageVars"); }

  // The engine announces an event by installing a protocol under the GUID. Registering for that
  // GUID makes Notify run at the install, and later installs signal it again.
  void Listen(const EFI_GUID &Guid, EFI_EVENT_NOTIFY Notify) {
    EFI_EVENT Event = nullptr;
    VOID *Registration = nullptr;
    ASSERT_EQ(M.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Event), EFI_SUCCESS);
    ASSERT_EQ(M.BootServices()->RegisterProtocolNotify(&Guid, Event, &Registration), EFI_SUCCESS);
  }

  // Has to stay above PagesDriver_, which takes a reference to it; members are initialised in the
  // order they are declared.
  sim::HiiConfigRouting &Routing = M.OwnForBoot<sim::HiiConfigRouting>(Database);
  PagesDriver PagesDriver_{M, Routing};
  EFI_HII_HANDLE Handle = nullptr;
  UINT16 First = 0;
  UINT16 Second = 0;
};

//
// Submit and discard.
//
TEST_F(PageSubmitTest, SubmitFollowsMutualLinksAndWritesEachPageOnce) {
  // These three changes touch the one-of and the checkbox on page 1 and the numeric on page 2.
  // Submitting page 1 alone must store them all.
  Change(PageVars(), 0, {0xA1});
  Change(PageVars(), 2, {0xB2, 0xB3});
  Change(Buffer(), 1, {0x01});
  Change(PageVars(), 6, {0xEE});  // no control of either page holds byte 6

  EXPECT_EQ(SubmitPage(First), EFI_SUCCESS);

  // Byte 6 keeps its stored 7 although the cache holds 0xEE: a submit writes the bytes of the
  // controls, not the whole cached variable.
  EXPECT_EQ(Stored(u"PageVars", kPageStoreGuid), (Bytes{0xA1, 2, 0xB2, 0xB3, 5, 6, 7, 8}));
  EXPECT_EQ(PageVarsWrites(), 2u) << "one write per control, each page once";
  EXPECT_EQ(*PagesDriver_.Storage, (Bytes{0x11, 0x01, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  // The checkbox is the single control on the buffer store, so following the links around the loop
  // must not route it again.
  EXPECT_EQ(PagesDriver_.Routes, 1u);
  EXPECT_TRUE(IsPageVisited(First));
  EXPECT_TRUE(IsPageVisited(Second));
  EXPECT_EQ(gSetupTables.VisitedPageCount, 2u);
}

// The submit starts on the page whose condition holds, and page 1 is reached only through its
// link. The changed one-of shows that the refusal stops the links as well.
TEST_F(PageSubmitTest, AnInconsistentPageIsNotSubmitted) {
  Change(PageVars(), 0, {0xA1});
  Change(PageVars(), 2, {0xAD, 0x0B});  // 0x0BAD
  EXPECT_EQ(SubmitPage(Second), EFI_ABORTED);
  EXPECT_EQ(Stored(u"PageVars", kPageStoreGuid), kStoredPageVars) << "neither the page nor its links are written";
  EXPECT_EQ(PageVarsWrites(), 0u);

  // The list of visited pages belongs to one run. Emptying it lets the second submit handle the
  // same pages again.
  ClearVisitedPages();
  // 0x0BAC is one below the refused number, so the condition no longer holds and both pages are
  // written.
  Change(PageVars(), 2, {0xAC, 0x0B});
  EXPECT_EQ(SubmitPage(Second), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"PageVars", kPageStoreGuid), (Bytes{0xA1, 2, 0xAC, 0x0B, 5, 6, 7, 8}));
}

TEST_F(PageSubmitTest, DiscardThroughALinkRestoresBothPagesAndWritesNothing) {
  Change(PageVars(), 0, {0xA1});
  Change(PageVars(), 2, {0xB2, 0xB3});
  Change(Buffer(), 1, {0x01});
  // A driver's action request works on the page being shown, so the test has to choose one first.
  gShownPageIndex = First;

  EXPECT_EQ(ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD), EFI_SUCCESS);

  EXPECT_EQ(Entry(gCurrentValues, PageVars()), kStoredPageVars);
  // The checkbox on the buffer store is restored by asking the driver for its value, which
  // involves no route call.
  EXPECT_EQ(Entry(gCurrentValues, Buffer()), kStoredBuffer);
  EXPECT_EQ(PageVarsWrites(), 0u);
  EXPECT_EQ(PagesDriver_.Routes, 0u);
  EXPECT_EQ(gSetupTables.VisitedPageCount, 0u) << "the request empties the list";
}

// Discarding the second page (its numeric at offset 2, 2 bytes) when the
// cache or storage is shorter than the control's place.
struct ShortDiscard {
  const char *Name;
  Bytes Stored;
  Bytes Current;
  Bytes After;
};

class ShortDiscardTest : public PageSubmitTest, public ::testing::WithParamInterface<ShortDiscard> {};

// The numeric needs bytes 2 and 3. What storage lacks is not made up, and an entry too short for
// the bytes that do exist is made longer.
TEST_P(ShortDiscardTest, CopiesOnlyStoredBytesAndGrowsTheEntry) {
  const ShortDiscard &C = GetParam();
  Store(u"PageVars", kPageStoreGuid, C.Stored, kNvBs);
  SetEntry(gCurrentValues, PageVars(), C.Current);
  // With page 1 marked as visited, the discard does not follow the link there. Otherwise its
  // one-of would restore byte 0 and hide what happened to the numeric.
  AddVisitedPage(First);
  EXPECT_EQ(DiscardPage(Second), EFI_SUCCESS);
  EXPECT_EQ(Entry(gCurrentValues, PageVars()), C.After);
  EXPECT_EQ(PageVarsWrites(), 0u);
}

// In the first case the entry {0xC0} grows to 4 bytes: byte 1 was in neither the entry nor the
// control and becomes 0, then 3 and 4 come from storage. In the last case storage ends after byte
// 2, so one byte is copied and byte 3 keeps 0xC3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortDiscardTest,
    ::testing::Values(ShortDiscard{"TheCacheEntryEndsBeforeTheControl", kStoredPageVars, {0xC0}, {0xC0, 0, 3, 4}},
                      ShortDiscard{"TheCacheEntryEndsInsideTheControl", kStoredPageVars, {0xC0, 0xC1, 0xC2},
                                   {0xC0, 0xC1, 3, 4}},
                      ShortDiscard{"StorageEndsBeforeTheControl", {9}, {0xC0, 0xC1, 0xC2, 0xC3},
                                   {0xC0, 0xC1, 0xC2, 0xC3}},
                      ShortDiscard{"StorageEndsInsideTheControl", {9, 9, 9}, {0xC0, 0xC1, 0xC2, 0xC3},
                                   {0xC0, 0xC1, 9, 0xC3}}),
    [](const ::testing::TestParamInfo<ShortDiscard> &Info) { return Info.param.Name; });

TEST_F(PageSubmitTest, AVariableStorageLacksIsWrittenWholeFromTheCache) {
  // With no stored variable to merge into, writing just the controls' bytes would leave the others
  // undefined. The whole cached value is expected instead, in both kinds of store.
  ASSERT_TRUE(M.Variables().Remove(u"PageVars", kPageStoreGuid));
  PagesDriver_.Storage.reset();
  const Bytes Cached = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  const Bytes CachedBuffer = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  SetEntry(gCurrentValues, PageVars(), Cached);
  SetEntry(gCurrentValues, Buffer(), CachedBuffer);

  EXPECT_EQ(SubmitPage(First), EFI_SUCCESS);

  EXPECT_EQ(Stored(u"PageVars", kPageStoreGuid), Cached) << "an EFI varstore";
  ASSERT_TRUE(PagesDriver_.Storage.has_value());
  // The driver begins with zeros when it is first written, so the bytes outside the checkbox prove
  // that the full value was routed.
  EXPECT_EQ(*PagesDriver_.Storage, CachedBuffer) << "a buffer varstore";
}

TEST_F(PageSubmitTest, ARemovedPageHasNoControlsToSubmit) {
  Change(PageVars(), 2, {0xB2, 0xB3});
  // The page record stays in the table; only its handle says that the page is gone. Its changed
  // numeric must then not reach storage.
  GetPageRecord(Second)->HiiHandle = PAGE_HANDLE_REMOVED;
  CONTROL_RECORD *Found = nullptr;
  EXPECT_EQ(GetPageControlById(Second, 0, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(SubmitPage(Second), EFI_NOT_FOUND);
  EXPECT_EQ(PageVarsWrites(), 0u);
}

TEST_F(PageSubmitTest, PageControlsByIdAnswerAsThePageTableStands) {
  CONTROL_RECORD *Found = nullptr;
  UINT32 Count = 0;
  EXPECT_EQ(GetPageControlCount(Second, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u) << "the numeric, its inconsistent-if and the link";
  EXPECT_EQ(GetPageControlById(Second, 0, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Control(kNumeric));
  // The page has three controls, so 2 is the last valid index. In the same way the page count is
  // the first page id that is out of range.
  EXPECT_EQ(GetPageControlById(Second, 3, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetPageControlById(GetPageCount(), 0, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetPageControlCount(GetPageCount(), &Count), EFI_INVALID_PARAMETER);
  ENGINE_TABLE *Table = gSetupTables.PageTable;
  // A missing table is told apart from a wrong index by EFI_NOT_READY. The pointer is put back at
  // the end, before the fixture is torn down.
  gSetupTables.PageTable = nullptr;
  EXPECT_EQ(GetPageControlById(Second, 0, &Found), EFI_NOT_READY);
  EXPECT_EQ(GetPageControlCount(Second, &Count), EFI_NOT_READY);
  gSetupTables.PageTable = Table;
}

TEST_F(PageSubmitTest, TheVisitedListGrowsByFiftyAndIsReused) {
  // 120 entries need three steps of fifty: capacity 50, then 100, then 150.
  for (UINT32 Page = 0; Page < 120; Page++) {
    AddVisitedPage(Page);
  }
  EXPECT_EQ(gSetupTables.VisitedPageCount, 120u);
  EXPECT_EQ(gSetupTables.VisitedPageCapacity, 150u);
  EXPECT_TRUE(IsPageVisited(0));
  EXPECT_TRUE(IsPageVisited(119));
  EXPECT_FALSE(IsPageVisited(120));
  ClearVisitedPages();
  EXPECT_FALSE(IsPageVisited(0));
  // Clearing sets the count back but keeps the allocation for the next run.
  EXPECT_EQ(gSetupTables.VisitedPageCapacity, 150u);
}

//
// Driver requests through the callback.
//
TEST_F(PageSubmitTest, ADriversFormSubmitAfterAChangeStoresTheNewValue) {
  // The driver asks for the submit only once it hears that the value changed. The test starts with
  // the changing action, so the engine has to go on to the changed one by itself.
  PagesDriver_.Answer = [](UINTN Action, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *Request) {
    if (Action == EFI_BROWSER_ACTION_CHANGED) {
      *Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    }
    return EFI_SUCCESS;
  };
  gShownPageIndex = First;
  // A pending change on the linked page must be stored by the same request.
  Change(PageVars(), 2, {0xB2, 0xB3});
  // The copy is taken before the new value is set, so that the callback step still has the value
  // from before the change.
  SaveOldValueCopy(Control(kOneOf));
  const UINT8 NewValue = 0x5A;
  ASSERT_EQ(SetVariableValue(PageVars(), 0, 1, &NewValue), EFI_SUCCESS);

  EXPECT_EQ(CallControlCallback(Control(kOneOf), kOneOf, ENGINE_ACTION_CHANGING), EFI_SUCCESS);

  EXPECT_EQ(Stored(u"PageVars", kPageStoreGuid), (Bytes{0x5A, 2, 0xB2, 0xB3, 5, 6, 7, 8}));
  EXPECT_EQ(PageVarsWrites(), 2u);
  EXPECT_EQ(gSetupTables.VisitedPageCount, 0u);
}

TEST_F(PageSubmitTest, ADriversFormDiscardPutsBothPagesBackAndStoresNothing) {
  // Here the driver answers the earlier, changing action, and also puts 0x77 in the value. Neither
  // that nor the user's 0x5A may be left in the cache after the discard.
  PagesDriver_.Answer = [](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
    if (Action == EFI_BROWSER_ACTION_CHANGING) {
      Value->u8 = 0x77;
      *Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD;
    }
    return EFI_SUCCESS;
  };
  gShownPageIndex = First;
  Change(PageVars(), 2, {0xB2, 0xB3});
  SaveOldValueCopy(Control(kOneOf));
  const UINT8 NewValue = 0x5A;
  ASSERT_EQ(SetVariableValue(PageVars(), 0, 1, &NewValue), EFI_SUCCESS);

  CallControlCallback(Control(kOneOf), kOneOf, ENGINE_ACTION_CHANGING);

  // The change of the numeric on page 2 is undone as well, since the discard follows the link.
  EXPECT_EQ(Entry(gCurrentValues, PageVars()), kStoredPageVars);
  EXPECT_EQ(PageVarsWrites(), 0u);
}

//
// Defaults.
//
enum class AfterDefaults { Kept, Whole, AtOffset };
// An engine variable and what loading defaults does to its current entry: leave it, replace it
// whole, or copy the bytes at the control's offset.
struct EngineVariableCase {
  UINT32 Index;
  AfterDefaults Expected;
};
void PrintTo(const EngineVariableCase &C, std::ostream *Out) { *Out << "variable " << C.Index; }

class EngineVariableDefaultsTest : public PageSubmitTest, public ::testing::WithParamInterface<EngineVariableCase> {};

// The numeric (offset 2, 2 bytes) moved onto an engine variable.
TEST_P(EngineVariableDefaultsTest, TakesTheDefaultAsItsKindSays) {
  const EngineVariableCase &C = GetParam();
  const Bytes Current = {0xC0, 0xC1, 0xC2, 0xC3};
  const Bytes Default = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
  // Pointing the existing control at another variable makes the load meet that variable without a
  // formset of its own for each case.
  Control(kNumeric)->VariableIndex = C.Index;
  SetEntry(gCurrentValues, C.Index, Current);
  SetEntry(gStandardDefaults, C.Index, Default);

  LoadDefaultValues(&gStandardDefaults);

  Bytes Expected = Current;
  if (C.Expected == AfterDefaults::Whole) {
    // The entry also takes the default's length, growing from 4 to 6 bytes.
    Expected = Default;
  } else if (C.Expected == AfterDefaults::AtOffset) {
    // Bytes 2 and 3, the numeric's place, come from the default; the others stay.
    Expected = {0xC0, 0xC1, 0xD2, 0xD3};
  }
  EXPECT_EQ(Entry(gCurrentValues, C.Index), Expected);
}

// The variables fall into three groups. Number 30 is the cache-only one added by SetUp and follows
// the by-offset rule.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineVariableDefaultsTest,
    ::testing::Values(EngineVariableCase{1, AfterDefaults::Kept}, EngineVariableCase{3, AfterDefaults::Kept},
                      EngineVariableCase{6, AfterDefaults::Kept}, EngineVariableCase{9, AfterDefaults::Kept},
                      EngineVariableCase{10, AfterDefaults::Kept}, EngineVariableCase{13, AfterDefaults::Kept},
                      EngineVariableCase{15, AfterDefaults::Kept}, EngineVariableCase{24, AfterDefaults::Kept},
                      EngineVariableCase{25, AfterDefaults::Kept}, EngineVariableCase{7, AfterDefaults::Whole},
                      EngineVariableCase{23, AfterDefaults::Whole}, EngineVariableCase{2, AfterDefaults::AtOffset},
                      EngineVariableCase{12, AfterDefaults::AtOffset},
                      EngineVariableCase{30, AfterDefaults::AtOffset}));

TEST_F(PageSubmitTest, DefaultsGrowAShortCurrentEntryWithoutTheValueSetHook) {
  SetEntry(gCurrentValues, PageVars(), {0xC0});
  SetEntry(gStandardDefaults, PageVars(), {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
  // Cleared first so that the check at the end speaks about this load alone: defaults go into the
  // cache without being reported as a value the user set.
  gValueWritten = FALSE;
  LoadDefaultValues(&gStandardDefaults);
  Bytes After = Entry(gCurrentValues, PageVars());
  // The entry began with one byte, so it must have grown to reach the numeric's bytes 2 and 3. The
  // size is checked before the iterators below go that far.
  ASSERT_GE(After.size(), 4u);
  EXPECT_EQ(Bytes(After.begin() + 2, After.begin() + 4), (Bytes{0xD2, 0xD3}));
  EXPECT_FALSE(gValueWritten);
}

TEST_F(PageSubmitTest, TheFrontEndsLoadDefaultsRequestLoadsTheStandardSet) {
  // The two sets differ in the high digit of each byte, so 0xD2, 0xD3 in the result shows that the
  // standard set was used and not the manufacturing one.
  SetEntry(gStandardDefaults, PageVars(), {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
  SetEntry(gManufacturingDefaults, PageVars(), {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7});
  DispatchLoadDefaultsRequest(nullptr, nullptr);
  Bytes After = Entry(gCurrentValues, PageVars());
  ASSERT_GE(After.size(), 4u);
  EXPECT_EQ(Bytes(After.begin() + 2, After.begin() + 4), (Bytes{0xD2, 0xD3}));
}

TEST_F(PageSubmitTest, TheEngineAccessInterfaceLoadsTheStandardSet) {
  SetEntry(gStandardDefaults, PageVars(), {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
  SetEntry(gManufacturingDefaults, PageVars(), {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7});
  // The same expectation as for the front end's request: whichever way the load is asked for, the
  // standard set is the one taken.
  EXPECT_EQ(EngineAccessLoadDefaults(), EFI_SUCCESS);
  Bytes After = Entry(gCurrentValues, PageVars());
  ASSERT_GE(After.size(), 4u);
  EXPECT_EQ(Bytes(After.begin() + 2, After.begin() + 4), (Bytes{0xD2, 0xD3}));
}

TEST_F(PageSubmitTest, ADefaultOutsideTheDefaultEntryIsNotCopied) {
  SetEntry(gCurrentValues, PageVars(), {0xC0, 0xC1, 0xC2, 0xC3});
  // The default ends after byte 2 while the numeric needs bytes 2 and 3. It is left out entirely,
  // so byte 2 stays 0xC2 and is not half replaced by 0xD2.
  SetEntry(gStandardDefaults, PageVars(), {0xD0, 0xD1, 0xD2});
  LoadDefaultValues(&gStandardDefaults);
  // The one-of (offset 0) fits, the numeric (2..3) does not.
  EXPECT_EQ(Entry(gCurrentValues, PageVars()), (Bytes{0xD0, 0xC1, 0xC2, 0xC3}));
}

// The one-of has a driver callback: the driver's answer to the default
// action decides whether the built-in default is copied.
struct CallbackDefault {
  const char *Name;
  EFI_STATUS Answer;
  bool ByExpression;
  UINT8 After;
};

class CallbackDefaultTest : public PageSubmitTest, public ::testing::WithParamInterface<CallbackDefault> {};

TEST_P(CallbackDefaultTest, DecidesWhatTheCacheKeeps) {
  const CallbackDefault &C = GetParam();
  // Three values tell the outcomes apart: 0x55 is the current value, 0x77 the built-in default and
  // 0x42 the driver's own. The driver writes its value even when it then returns an error, which
  // must make the engine ignore it.
  PagesDriver_.Answer = [&](UINTN Action, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *) {
    if (Action == EFI_BROWSER_ACTION_DEFAULT_STANDARD) {
      Value->u8 = 0x42;
    }
    return C.Answer;
  };
  if (C.ByExpression) {
    // Marks the default as one computed by an expression, so the bytes in the default entry do not
    // count for this control.
    Control(kOneOf)->Flags |= CONTROL_FLAG_EXPRESSION_DEFAULT;
  }
  SetEntry(gCurrentValues, PageVars(), {0x55, 2, 3, 4, 5, 6, 7, 8});
  SetEntry(gStandardDefaults, PageVars(), {0x77, 2, 3, 4, 5, 6, 7, 8});

  LoadDefaultValues(&gStandardDefaults);

  EXPECT_EQ(Entry(gCurrentValues, PageVars())[0], C.After);
  // One call, because the numeric and the checkbox have no callback flag.
  ASSERT_EQ(PagesDriver_.Calls.size(), 1u);
  EXPECT_EQ(PagesDriver_.Calls[0].Action, EFI_BROWSER_ACTION_DEFAULT_STANDARD);
  EXPECT_EQ(PagesDriver_.Calls[0].QuestionId, kOneOf);
}

// Success takes the driver's 0x42. EFI_UNSUPPORTED means that the driver has no opinion, and the
// built-in 0x77 is used. Another error leaves 0x55, and so does a default by expression when the
// driver offers none.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackDefaultTest,
    ::testing::Values(CallbackDefault{"TheDriversDefault", EFI_SUCCESS, false, 0x42},
                      CallbackDefault{"UnsupportedTakesTheBuiltInDefault", EFI_UNSUPPORTED, false, 0x77},
                      CallbackDefault{"AnotherErrorKeepsTheValue", EFI_DEVICE_ERROR, false, 0x55},
                      CallbackDefault{"ADefaultByExpressionIsNeverCopied", EFI_UNSUPPORTED, true, 0x55}),
    [](const ::testing::TestParamInfo<CallbackDefault> &Info) { return Info.param.Name; });

// Pairs a default cache with the action that drivers must hear when it is loaded.
struct DefaultSet {
  const char *Name;
  VARIABLE_CACHE *Cache;
  UINTN Action;
};

class DefaultSetTest : public PageSubmitTest, public ::testing::WithParamInterface<DefaultSet> {};

TEST_P(DefaultSetTest, DriversHearTheDefaultOfTheSetLoaded) {
  const DefaultSet &C = GetParam();
  // Answer is not set, so the driver replies EFI_UNSUPPORTED and the built-in default is copied.
  // The set's bytes 0 and 2 differ from the stored ones, which shows that this cache was read.
  SetEntry(*C.Cache, PageVars(), {0x77, 2, 0x99, 4, 5, 6, 7, 8});
  LoadDefaultValues(C.Cache);
  ASSERT_EQ(PagesDriver_.Calls.size(), 1u);
  EXPECT_EQ(PagesDriver_.Calls[0].Action, C.Action);
  EXPECT_EQ(Entry(gCurrentValues, PageVars()), (Bytes{0x77, 2, 0x99, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, DefaultSetTest,
    ::testing::Values(DefaultSet{"Standard", &gStandardDefaults, EFI_BROWSER_ACTION_DEFAULT_STANDARD},
                      DefaultSet{"Manufacturing", &gManufacturingDefaults, EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING}),
    [](const ::testing::TestParamInfo<DefaultSet> &Info) { return Info.param.Name; });

// A snapshot of the engine's state at the moment the hook runs. CallbacksRunning starts as true,
// so finding it false proves that the hook stored a value.
struct HookSeen {
  int Runs = 0;
  int Notices = 0;
  UINT8 ResetRequired = 0;
  bool CallbacksRunning = true;
};
HookSeen gDefaultsHook;
VOID RecordDefaultsHook() {
  gDefaultsHook.Runs++;
  // Copying the notice count here records the order: 1 means that the announcement had already
  // been made when the hook ran.
  gDefaultsHook.Notices = gDefaultsNotices;
  gDefaultsHook.ResetRequired = gResetRequired;
  gDefaultsHook.CallbacksRunning = gCallbacksRunning;
}
// A row: the id, its dispatcher, then the implementations.
const HOOK_ENTRY kDefaultsHookTable[] = {
    {HOOK_DEFAULTS_APPLIED, NULL}, {0, DispatchDefaultsApplied}, {0, RecordDefaultsHook}, {0, NULL}, {HOOK_END, NULL}};

TEST_F(PageSubmitTest, DefaultsAreAnnouncedThenTheDefaultsHookRunsWithAResetDue) {
  gDefaultsNotices = 0;
  gDefaultsHook = HookSeen();
  Listen(gNotifyDefaultsLoadedGuid, HearDefaults);
  gHookTable = kDefaultsHookTable;
  // Starts at 0, so the 1 seen inside the hook was set by the load, and set before the hook was
  // called.
  gResetRequired = 0;
  LoadDefaultValues(&gStandardDefaults);
  EXPECT_EQ(gDefaultsNotices, 1);
  EXPECT_EQ(gDefaultsHook.Runs, 1);
  EXPECT_EQ(gDefaultsHook.Notices, 1);
  EXPECT_EQ(gDefaultsHook.ResetRequired, 1);
  EXPECT_FALSE(gDefaultsHook.CallbacksRunning);
}

//
// Previous values.
//
int gPreviousHookRuns = 0;
VOID RecordPreviousHook() { gPreviousHookRuns++; }
const HOOK_ENTRY kPreviousHookTable[] = {{HOOK_PREVIOUS_VALUES_LOADED, NULL},
                                         {0, DispatchPreviousValuesLoaded},
                                         {0, RecordPreviousHook},
                                         {0, NULL},
                                         {HOOK_END, NULL}};

// Saved says whether values were saved during this run, and ResetAfter whether a reset is still
// due once the previous values are back.
struct PreviousValues {
  const char *Name;
  UINT8 Saved;
  UINT8 ResetAfter;
};

class PreviousValuesTest : public PageSubmitTest, public ::testing::WithParamInterface<PreviousValues> {};

TEST_P(PreviousValuesTest, BringTheStoredValuesBack) {
  const PreviousValues &C = GetParam();
  gPreviousNotices = 0;
  gPreviousHookRuns = 0;
  Listen(gNotifyPreviousValuesLoadedGuid, HearPrevious);
  gHookTable = kPreviousHookTable;
  // The language the engine found at its start. Storage is given another one below, as if the user
  // had switched it meanwhile.
  const Bytes LanguageAtEntry = {'e', 'n', '-', 'U', 'S', 0};
  gSetupTables.LanguageAsLoaded =
      static_cast<UINT8 *>(AllocateCopyPool(LanguageAtEntry.size(), LanguageAtEntry.data()));
  gSetupTables.LanguageAsLoadedSize = LanguageAtEntry.size();
  Store(u"PlatformLang", gEfiGlobalVariableGuid, {'f', 'r', '-', 'F', 'R', 0});
  // Bytes 0 to 2 are changed, though no control covers byte 1. Getting all of them back shows that
  // the cache entry is restored as a whole.
  Change(PageVars(), 0, {0xA1, 0xA2, 0xA3});
  gSavedThisRun = C.Saved;
  // A reset is due before the call in both cases; only the saved flag decides whether it stays.
  gResetRequired = 1;

  EXPECT_EQ(LoadPreviousValues(), EFI_SUCCESS);

  EXPECT_EQ(gResetRequired, C.ResetAfter);
  EXPECT_EQ(Entry(gCurrentValues, PageVars()), kStoredPageVars);
  // The language is written back to storage, unlike the page's variable, for which no write is
  // counted.
  EXPECT_EQ(Stored(u"PlatformLang", gEfiGlobalVariableGuid), LanguageAtEntry);
  EXPECT_EQ(PageVarsWrites(), 0u);
  EXPECT_EQ(gPreviousHookRuns, 1);
  EXPECT_EQ(gPreviousNotices, 1);
  // The driver is told to retrieve its value, once, for the one question that has a callback.
  ASSERT_EQ(PagesDriver_.Calls.size(), 1u);
  EXPECT_EQ(PagesDriver_.Calls[0].Action, EFI_BROWSER_ACTION_RETRIEVE);
  EXPECT_EQ(PagesDriver_.Calls[0].QuestionId, kOneOf);
}

// Values saved in this run may still need the reset to take effect, so it stays due; without a
// save, going back leaves nothing to reset for.
INSTANTIATE_TEST_SUITE_P(Runs, PreviousValuesTest,
                         ::testing::Values(PreviousValues{"AfterASaveAResetStaysDue", 1, 1},
                                           PreviousValues{"WithoutASaveNoResetIsDue", 0, 0}),
                         [](const ::testing::TestParamInfo<PreviousValues> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace engine::testing
