// The engine as the platform's form browser: other drivers' SendForm calls
// (which handles are shown, when a call is refused, what is left behind),
// BrowserCallback from inside the engine's driver calls, and the removal
// of another browser at the driver's entry.
#include "engine/forms/FormBrowser.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/core/boot/BootFlow.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DynamicFormsets.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/EventSystem.h"
#include "sim/services/HiiConfigRouting.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "tests/engine/FormsetParserTestSupport.h"
#include "tests/sim/ConfigAccessTestDriver.h"

namespace engine::testing {
namespace {

using ifrbuild::IfrBuilder;

// Signalled twice by the once-per-boot setup entry step of a run.
constexpr EFI_GUID kNotifySetupEntry = {0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};
// Drives the engine's form browser protocol from the side of other drivers. The SendForm tests
// register packages, look at the engine's globals from inside the setup run through a listener on
// the setup entry signal, and compare them again afterwards. The BrowserCallback tests first enter
// a simulated driver call, then read and write the cached variable values as configuration text.
// The last test checks which foreign browser instance is removed at driver entry. Much of the
// state is global, so fixtures and tests put back the services and flags they change.
constexpr EFI_BROWSER_ACTION_REQUEST kGarbageRequest = 0xBAD;

// Holds copies of the texts, so a box can be checked after the run that showed it, whatever became
// of the caller's strings.
struct ShownBox {
  std::u16string Title;
  std::u16string Text;
  UINT8 Type;
};

// The post services the test installs: boxes are recorded and answered,
// and a menu is left at once, so a setup run ends as soon as it shows
// anything.
struct RecordingPostServices {
  // Static because the service functions are plain function pointers without a context argument.
  // The fixture clears it before each test.
  static inline std::vector<ShownBox> Boxes;
  static EFI_STATUS EFIAPI ShowMessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
    Boxes.push_back({Title != nullptr ? Title : u"", Message != nullptr ? Message : u"", BoxType});
    if (Answer != nullptr) {
      *Answer = 0;
    }
    return EFI_SUCCESS;
  }
  // Chooses the last item: of three items it selects index 2. An empty menu selects 0, as 0 - 1
  // would wrap to 65535 in a UINT16.
  static EFI_STATUS EFIAPI LeaveMenu(EFI_HII_HANDLE, UINT16, UINT16, SELECTION_ITEM *, UINT16 ItemCount,
                                     UINT16 *Selected) {
    *Selected = ItemCount > 0 ? ItemCount - 1 : 0;
    return EFI_SUCCESS;
  }
};

// Another driver that listens for setup being entered: During runs inside
// the setup run, once.
struct SetupEntryListener {
  std::function<void()> During;
  int Heard = 0;
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<SetupEntryListener *>(Context);
    // The count goes up before During runs, so a signal raised from inside During cannot start it
    // again. One complete run signals twice, which is why the tests expect Heard to be 2.
    if (Self->Heard++ == 0 && Self->During) {
      Self->During();
    }
  }
};

class FormBrowserTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    RecordingPostServices::Boxes.clear();
    // The whole table is saved before two of its entries are replaced, and TearDown puts it back.
    m_savedPost = gPostServices;
    gPostServices.ShowMessageBox = RecordingPostServices::ShowMessageBox;
    gPostServices.ShowSelectionPopup = RecordingPostServices::LeaveMenu;
    // A null handle makes the installation create a new one. The protocol points at gPostServices
    // itself, so code that locates it reaches the replaced functions too.
    EFI_HANDLE PostHandle = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&PostHandle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                            &gPostServices),
              EFI_SUCCESS);
    // The console came up before any driver calls SendForm.
    gPostScreenStarted = TRUE;
  }
  void TearDown() override {
    // A test may have pointed the list at a local vector that is gone by now, so the pointer is
    // dropped before the base class takes its state down.
    gSetupTables.SendFormHandles = nullptr;
    gSetupTables.SendFormHandleCount = 0;
    gPostServices = m_savedPost;
    FormsetParserTest::TearDown();
  }

  static IfrBuilder OneForm(const EFI_GUID &Guid) {
    return Formset(Guid, [](IfrBuilder &Ifr) { Ifr.Form(1, 10).Text(20, 21, 0).End(); });
  }
  // A package list of strings only, as most drivers register.
  EFI_HII_HANDLE RegisterStringsOnly() {
    EFI_GUID ListGuid = kFormsetC;
    // Each list gets its own GUID by putting a running number into one byte, so a test can
    // register several without two of them sharing an identity.
    ListGuid.Data4[6] = static_cast<UINT8>(++m_lists);
    std::vector<UINT8> List = hiibuild::PackageListBuilder(ListGuid)
                                  .Add(hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Build())
                                  .Build();
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &Handle),
              EFI_SUCCESS);
    return Handle;
  }

  // The event keeps the listener's address as its context and is not closed here, so the listener
  // must outlive every run that can signal it. Call this before SendForm, or the signals of that
  // run are missed.
  void Listen(SetupEntryListener &Listener) {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetupEntryListener::Notify, &Listener, &Event),
              EFI_SUCCESS);
    VOID *Registration = nullptr;
    ASSERT_EQ(gBS->RegisterProtocolNotify(&kNotifySetupEntry, Event, &Registration), EFI_SUCCESS);
  }

  static EFI_STATUS SendForm(std::vector<EFI_HII_HANDLE> Handles, EFI_GUID *FormsetGuid = nullptr,
                             EFI_BROWSER_ACTION_REQUEST *Request = nullptr) {
    // An empty vector is passed as a null list with a count of 0. The list is a by-value
    // parameter, so the array stays valid until SendForm returns.
    return gFormBrowser2.SendForm(&gFormBrowser2, Handles.empty() ? nullptr : Handles.data(), Handles.size(),
                                  FormsetGuid, 0, nullptr, Request);
  }

  // A package change of another driver, queued as the HII database
  // reports it.
  static void QueueRemoval(EFI_HII_HANDLE Handle) {
    // The callback queues the change without applying it, so each call that succeeds here shows as
    // an entry in gHiiNotifications until a SendForm that is not refused drops it.
    ASSERT_EQ(HiiPackageNotifyCallback(EFI_HII_PACKAGE_FORMS, nullptr, nullptr, Handle,
                                       EFI_HII_DATABASE_NOTIFY_REMOVE_PACK),
              EFI_SUCCESS);
  }

  // Returns a copy, because a run resets the global list when it ends and a listener's findings
  // are compared after that.
  static std::vector<EFI_HII_HANDLE> SendFormHandles() {
    if (gSetupTables.SendFormHandles == nullptr) {
      return {};
    }
    return std::vector<EFI_HII_HANDLE>(gSetupTables.SendFormHandles,
                                       gSetupTables.SendFormHandles + gSetupTables.SendFormHandleCount);
  }

  // The match is on the exact wording and the box type, so a change to the engine's text has to be
  // made here too.
  static bool IsRefusalBox(const ShownBox &Box) {
    return Box.Title == u"SendForm Unsupported" &&
           Box.Text == u"SendForm Not suppored Nestedly or from Valid Setup Context!" && Box.Type == BUTTON_KIND_OK;
  }
  static size_t RefusalBoxes() {
    size_t Count = 0;
    for (const ShownBox &Box : RecordingPostServices::Boxes) {
      Count += IsRefusalBox(Box) ? 1 : 0;
    }
    return Count;
  }

 private:
  POST_SERVICES_INTERFACE m_savedPost = {};
};

TEST_F(FormBrowserTest, OfThreeHandlesOnlyTheOneWithAFormsetIsShown) {
  LoadRootOnly();
  IfrBuilder NoFormset;
  // This package has a form but no formset around it, so having a forms package is not enough for
  // a handle to be shown.
  NoFormset.Form(1, 10).Text(20, 21, 0).End();
  EFI_HII_HANDLE First = Register(NoFormset.FormsPackage());
  EFI_HII_HANDLE Second = Register(OneForm(kFormsetB));
  EFI_HII_HANDLE Third = RegisterStringsOnly();
  EFI_GUID Asked = kFormsetB;

  std::vector<EFI_HII_HANDLE> DuringRun;
  const EFI_GUID *GuidDuringRun = nullptr;
  BOOLEAN BusyDuringRun = FALSE;
  // Starts at a level the run must not have, so the check below fails if the listener never sets
  // it.
  EFI_TPL TplDuringRun = TPL_HIGH_LEVEL;
  SetupEntryListener Listener;
  Listener.During = [&] {
    DuringRun = SendFormHandles();
    GuidDuringRun = gSendFormFormsetGuid;
    BusyDuringRun = gSendFormBusy;
    // The listener itself runs at TPL_CALLBACK, so the current level would say nothing about
    // setup; the level it interrupted is the one the run uses.
    TplDuringRun = M.Events().InterruptedTpl();
    gSetupRequested = 0;  // a hot key handler of the run answered it
  };
  Listen(Listener);
  // Stands for a request of the boot flow that is pending when SendForm is called. The listener
  // clears it during the run, and SendForm must still restore the 1.
  gSetupRequested = 1;

  // Starts as a value SendForm does not answer, so the NONE checked below must have been written
  // by the call.
  EFI_BROWSER_ACTION_REQUEST Request = kGarbageRequest;
  SendForm({First, Second, Third}, &Asked, &Request);

  ASSERT_EQ(Listener.Heard, 2) << "the run entered setup";
  EXPECT_EQ(DuringRun, std::vector<EFI_HII_HANDLE>{Second});
  // The pointers are compared, not the GUIDs: during the run the engine refers to the caller's own
  // variable, which must therefore stay valid until SendForm returns.
  EXPECT_EQ(GuidDuringRun, &Asked);
  EXPECT_TRUE(BusyDuringRun);
  EXPECT_EQ(TplDuringRun, static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE) << "nothing is asked of the caller";
  EXPECT_EQ(gSetupRequested, 1) << "the boot flow's request is put back";
  EXPECT_FALSE(gSendFormBusy);
  EXPECT_EQ(gSetupTables.SendFormHandles, nullptr);
  EXPECT_EQ(gSetupTables.SendFormHandleCount, 0u);
  EXPECT_EQ(gSendFormFormsetGuid, nullptr);

  // The parser of that run, with the list it was given, sees the second
  // formset alone.
  std::vector<EFI_HII_HANDLE> List = DuringRun;
  // SendForm has already reset the list, so the recorded copy is put in its place. List has to
  // outlive the parse, and TearDown clears the pointer.
  gSetupTables.SendFormHandles = List.data();
  gSetupTables.SendFormHandleCount = List.size();
  ASSERT_EQ(Parse(), EFI_SUCCESS);
  ASSERT_EQ(gFormsetEntryCount, 2u) << "the formset and the root menu";
  EXPECT_EQ(gFormsetEntries[0].Handle, Second);
  EXPECT_TRUE(PagesOf(First).empty());
  EXPECT_EQ(PagesOf(Second).size(), 1u);
  EXPECT_TRUE(PagesOf(Third).empty());
}

TEST_F(FormBrowserTest, ADriverCallingSendFormDuringSetupIsRefusedWithABox) {
  LoadRootOnly();
  EFI_HII_HANDLE Outer = Register(OneForm(kFormsetA));
  EFI_HII_HANDLE Inner = Register(OneForm(kFormsetB));
  EFI_STATUS Nested = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST NestedRequest = kGarbageRequest;
  std::vector<EFI_HII_HANDLE> AfterNested;
  UINTN QueuedAfterNested = 0;
  SetupEntryListener Listener;
  Listener.During = [&] {
    // Queued in the middle of the outer run, so two things can be told apart: the nested refusal
    // keeps the entry, count 1, and the end of the outer call drops it, count 0.
    QueueRemoval(Inner);
    Nested = SendForm({Inner}, nullptr, &NestedRequest);
    // Read straight after the refusal and still inside the run, where the list must name Outer and
    // not Inner.
    AfterNested = SendFormHandles();
    QueuedAfterNested = gHiiNotifications.Count;
  };
  Listen(Listener);

  SendForm({Outer});

  ASSERT_EQ(Listener.Heard, 2);
  EXPECT_EQ(Nested, EFI_UNSUPPORTED);
  EXPECT_EQ(NestedRequest, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(RefusalBoxes(), 1u);
  EXPECT_EQ(AfterNested, std::vector<EFI_HII_HANDLE>{Outer}) << "the run's own list is untouched";
  EXPECT_EQ(QueuedAfterNested, 1u) << "the refusal leaves the queue to the run";
  EXPECT_EQ(gHiiNotifications.Count, 0u) << "the outer SendForm drops it when it ends";
}

TEST_F(FormBrowserTest, TheBootFlowsSetupRunIsBusyAndANestedRunLeavesTheOuterOneBusy) {
  LoadRootOnly();
  EFI_HII_HANDLE Formset = Register(OneForm(kFormsetA));
  EFI_STATUS Nested = EFI_SUCCESS;
  SetupEntryListener Listener;
  Listener.During = [&] { Nested = SendForm({Formset}); };
  Listen(Listener);

  // The boot flow runs setup through the same entry; here it does so
  // from inside a run already in progress (a nested boot flow call).
  gSendFormBusy = TRUE;
  // The run must put back the busy flag it found, TRUE here, instead of clearing it. Otherwise a
  // driver could start another SendForm while the outer run is still going on.
  RunSetupForSendForm();
  EXPECT_EQ(Nested, EFI_UNSUPPORTED);
  EXPECT_EQ(RefusalBoxes(), 1u);
  EXPECT_TRUE(gSendFormBusy) << "the outer run is still in progress";
  // The flag is global and outlives the test, so it is cleared by hand.
  gSendFormBusy = FALSE;
}

TEST_F(FormBrowserTest, ARefusedSendFormTouchesNothing) {
  LoadRootOnly();
  EFI_HII_HANDLE Formset = Register(OneForm(kFormsetA));
  // Loads the values first, so there is a snapshot whose survival can be checked after the
  // refusal.
  ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  ASSERT_NE(gLoadedValues.Entries, nullptr);
  QueueRemoval(Formset);
  SetupEntryListener Listener;
  // This listener has no During; it only counts, and 0 proves that no run was started.
  Listen(Listener);

  // Setting the flag alone plays a run in progress, without needing a listener to call from inside
  // one.
  gSendFormBusy = TRUE;
  EFI_BROWSER_ACTION_REQUEST Request = kGarbageRequest;
  EXPECT_EQ(SendForm({Formset}, nullptr, &Request), EFI_UNSUPPORTED);
  gSendFormBusy = FALSE;

  ASSERT_EQ(RecordingPostServices::Boxes.size(), 1u);
  EXPECT_TRUE(IsRefusalBox(RecordingPostServices::Boxes[0]));
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(Listener.Heard, 0) << "no setup run";
  EXPECT_EQ(gSetupTables.SendFormHandles, nullptr);
  // The queued change and the pending flag belong to the run in progress, which still has to deal
  // with them, so a refused call may not consume them.
  EXPECT_EQ(gHiiNotifications.Count, 1u);
  EXPECT_TRUE(gHiiChangesPending);
  EXPECT_NE(gLoadedValues.Entries, nullptr) << "the snapshot is kept";
}

TEST_F(FormBrowserTest, WithNothingToShowSendFormFailsAndStillDropsWhatIsQueued) {
  LoadRootOnly();
  Register(OneForm(kFormsetA));  // a formset no caller names
  EFI_HII_HANDLE Strings = RegisterStringsOnly();
  EFI_HII_HANDLE Other = RegisterStringsOnly();
  struct Case {
    const char *What;
    std::vector<EFI_HII_HANDLE> Handles;
    // The count is separate from the vector's size, so a missing list can claim 2 handles and a
    // real list can claim 0. Both are bad arguments, while a null handle inside a list is merely
    // one without a formset.
    UINTN Count;
    EFI_STATUS Status;
  } Cases[] = {
      {"no list", {}, 2, EFI_INVALID_PARAMETER},
      {"a count of 0", {Strings}, 0, EFI_INVALID_PARAMETER},
      {"no handle with a formset", {Strings, Other}, 2, EFI_NOT_FOUND},
      {"a null handle", {nullptr}, 1, EFI_NOT_FOUND},
  };
  SetupEntryListener Listener;
  Listen(Listener);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Every case frees the snapshot and empties the queue, so both are set up again each time;
    // without that, later cases would pass on what the first one left.
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    ASSERT_NE(gLoadedValues.Entries, nullptr);
    QueueRemoval(Strings);
    EFI_BROWSER_ACTION_REQUEST Request = kGarbageRequest;
    // SendForm takes a pointer to non-const handles, while the case table is read through a const
    // reference.
    EFI_HII_HANDLE *List = C.Handles.empty() ? nullptr : const_cast<EFI_HII_HANDLE *>(C.Handles.data());
    EXPECT_EQ(gFormBrowser2.SendForm(&gFormBrowser2, List, C.Count, nullptr, 0, nullptr, &Request), C.Status);
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
    EXPECT_EQ(gHiiNotifications.Count, 0u);
    EXPECT_FALSE(gHiiChangesPending);
    EXPECT_EQ(gLoadedValues.Entries, nullptr) << "the snapshot is freed";
    EXPECT_EQ(gSetupTables.SendFormHandles, nullptr);
    EXPECT_EQ(gSendFormFormsetGuid, nullptr);
  }
  EXPECT_EQ(Listener.Heard, 0) << "setup never ran";
  EXPECT_TRUE(RecordingPostServices::Boxes.empty());
}

TEST_F(FormBrowserTest, ACallerAboveApplicationLevelGetsItsLevelBack) {
  LoadRootOnly();
  EFI_HII_HANDLE Formset = Register(OneForm(kFormsetA));
  EFI_TPL TplDuringRun = TPL_HIGH_LEVEL;
  SetupEntryListener Listener;
  Listener.During = [&] { TplDuringRun = M.Events().InterruptedTpl(); };
  Listen(Listener);

  // SendForm has to lower this level for the run and raise it again before it returns. While the
  // level stays at TPL_CALLBACK, notifications of that same level are held back.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  SendForm({Formset});
  // Read before the test restores its own level, which would hide a level that SendForm left
  // wrong. The restore in turn precedes the assertion, which could leave the test early.
  EFI_TPL After = M.Events().CurrentTpl();
  gBS->RestoreTPL(Old);

  ASSERT_EQ(Listener.Heard, 2);
  EXPECT_EQ(TplDuringRun, static_cast<EFI_TPL>(TPL_APPLICATION)) << "setup waits for keys at application level";
  EXPECT_EQ(After, static_cast<EFI_TPL>(TPL_CALLBACK));
}

VOID EFIAPI CountTimeout(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(FormBrowserTest, ASetupRunCancelsAndClosesThePendingBootTimeout) {
  LoadRootOnly();
  EFI_HII_HANDLE Formset = Register(OneForm(kFormsetA));
  int Fired = 0;
  EFI_EVENT Timeout = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTimeout, &Fired, &Timeout),
            EFI_SUCCESS);
  // Timer units are 100 nanoseconds, so 10000000 is one second.
  ASSERT_EQ(gBS->SetTimer(Timeout, TimerRelative, 10000000), EFI_SUCCESS);
  gBootTimeoutEvent = Timeout;

  SendForm({Formset});

  EXPECT_EQ(gBootTimeoutEvent, nullptr);
  // Cancelling alone is not enough: the event must be closed and the global pointer cleared, so
  // that no later code uses a closed event. Timeout is still good for this lookup by value.
  EXPECT_FALSE(M.Events().IsEvent(Timeout));
  // Five seconds is well past the one-second due time, so a timer that was still armed would have
  // fired.
  M.Events().FireDueTimers(M.Now() + sim::Seconds(5));
  EXPECT_EQ(Fired, 0);
}

//
// BrowserCallback.
//
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kListA = {0x6B1D3F82, 0x04E5, 0x4A29, {0xB7, 0x3C, 0x81, 0x1C, 0xD4, 0x69, 0xAF, 0x35}};
// Differs from kListA in the last byte, which is enough to make the two package lists distinct.
constexpr EFI_GUID kListB = {0x6B1D3F82, 0x04E5, 0x4A29, {0xB7, 0x3C, 0x81, 0x1C, 0xD4, 0x69, 0xAF, 0x36}};
// Indexes into the variable table. VariableTable fills 0 to 29 with inert placeholders, and the
// order matters: A's record stands before B's.
constexpr UINT32 kSetupOfA = 30;
constexpr UINT32 kSetupOfB = 31;
constexpr UINT32 kEfiStore = 32;
constexpr UINT32 kNameValue = 33;

// Inside one of the engine's calls into a driver, as CallDriverCallback
// makes it: the context pushed and the flag set.
class InsideDriverCall {
 public:
  InsideDriverCall(EFI_HII_HANDLE Handle, UINT32 VariableIndex) {
    // The context says which package list and variable the call concerns, and the flag says that a
    // call is in progress; BrowserCallback looks at both.
    EXPECT_EQ(SetCallbackContext(Handle, VariableIndex), EFI_SUCCESS);
    gCallbackInProgress = TRUE;
  }
  // Leaving the scope undoes both steps, also when a failed assertion ends the test early, so the
  // next case starts outside any driver call.
  ~InsideDriverCall() {
    gCallbackInProgress = FALSE;
    SetCallbackContext(nullptr, 0);
  }
};

class BrowserCallbackTest : public FormsetParserTest {
 protected:
  void SetUp() override {
    FormsetParserTest::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    // The pointer is cleared before the protocols are located again, so what it holds afterwards
    // comes from that lookup, made once Routing is installed.
    gHiiConfigRouting = nullptr;
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    ListOfA = DriverA.Install(kListA);
    ListOfB = DriverB.Install(kListB);
    DriverA.Storage = {0x01, 0x02, 0x03, 0x04};
    DriverB.Storage = {0x05, 0x06, 0x07, 0x08};
    DriverB.Values[u"Mode"] = u"0001";
    // The two Setup records agree in name, GUID and size, so nothing but the owner assigned below
    // tells them apart. The other two records are of kinds that BrowserCallback does not serve.
    LoadVariables({{kSetupOfA, Var(u"Setup", kSetupGuid, 4)},
                   {kSetupOfB, Var(u"Setup", kSetupGuid, 4)},
                   {kEfiStore, Var(u"Stored", kSetupGuid, 2, VARIABLE_KIND_EFI_VARSTORE)},
                   {kNameValue, Var(u"Mode", kSetupGuid, 2, VARIABLE_KIND_NAME_VALUE)}});
    Own(kSetupOfA, ListOfA);
    Own(kSetupOfB, ListOfB);
    Own(kEfiStore, ListOfB);
    Own(kNameValue, ListOfB);
    Store(u"Stored", kSetupGuid, {0x0A, 0x0B});
    // Comes last, because loading reads the drivers' storage through the owners set above and the
    // stored variable. Afterwards the cache holds 01 to 04 for A's record and 05 to 08 for B's.
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
  }
  static void Own(UINT32 Index, EFI_HII_HANDLE List) {
    ASSERT_NE(GetVariableRecord(Index), nullptr);
    // The record keeps its owner as an integer, hence the cast of the list handle.
    GetVariableRecord(Index)->HiiHandle = reinterpret_cast<UINTN>(List);
  }

  // Asks twice, as callers do: a size of 0 yields the needed byte count, then a buffer of just
  // that size is filled. Any other first answer is returned at once and leaves Out unchanged.
  static EFI_STATUS Retrieve(std::u16string *Out, const EFI_GUID *Guid = nullptr, const CHAR16 *Name = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Status = gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, nullptr, TRUE, Guid, Name);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    // Filled with 0xFFFF, so the terminator checked below must have been written by the call.
    std::vector<CHAR16> Buffer(Size / sizeof(CHAR16), 0xFFFF);
    Status = gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, Buffer.data(), TRUE, Guid, Name);
    EXPECT_EQ(Size, Buffer.size() * sizeof(CHAR16));
    *Out = std::u16string(Buffer.data(), Buffer.size() - 1);
    EXPECT_EQ(Buffer.back(), 0);
    return Status;
  }
  static EFI_STATUS StoreBlocks(const std::u16string &Blocks, const EFI_GUID *Guid = nullptr,
                                const CHAR16 *Name = nullptr) {
    std::vector<CHAR16> Text(Blocks.begin(), Blocks.end());
    Text.push_back(0);
    // The size is in bytes and includes the terminator, as it does when retrieving.
    UINTN Size = Text.size() * sizeof(CHAR16);
    return gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, Text.data(), FALSE, Guid, Name);
  }

  // Declared before the drivers because both take it by reference, and members are constructed in
  // order of declaration.
  sim::HiiConfigRouting &Routing = M.OwnForBoot<sim::HiiConfigRouting>(Database);
  sim::testing::ConfigAccessTestDriver DriverA{M, Database, Routing,
                                               sim::DevicePathBuilder().PciRoot().Pci(0x1F, 0).Build()};
  // Differs from DriverA in the PCI function number, which gives the two drivers separate device
  // paths.
  sim::testing::ConfigAccessTestDriver DriverB{M, Database, Routing,
                                               sim::DevicePathBuilder().PciRoot().Pci(0x1F, 1).Build()};
  EFI_HII_HANDLE ListOfA = nullptr;
  EFI_HII_HANDLE ListOfB = nullptr;
};

TEST_F(BrowserCallbackTest, OutsideTheEnginesDriverCallsNothingIsAnswered) {
  std::u16string Blocks;
  EXPECT_EQ(Retrieve(&Blocks, &kSetupGuid, u"Setup"), EFI_UNSUPPORTED);
  EXPECT_EQ(StoreBlocks(u"OFFSET=0&WIDTH=1&VALUE=ff", &kSetupGuid, u"Setup"), EFI_UNSUPPORTED);
  // The refused store left the cache as it was loaded: the first byte is still 05, not FF.
  EXPECT_EQ(Entry(gCurrentValues, kSetupOfB), (Bytes{0x05, 0x06, 0x07, 0x08}));

  // Defaults and the callbacks sent to all count as driver calls.
  gCallbacksRunning = TRUE;
  // This flag is enough without a pushed context, because the request names its varstore by GUID
  // and name.
  EXPECT_EQ(Retrieve(&Blocks, &kSetupGuid, u"Setup"), EFI_SUCCESS);
  gCallbacksRunning = FALSE;
}

TEST_F(BrowserCallbackTest, AZeroSizeGivesBufferTooSmallAndTheSizeWithItsTerminator) {
  InsideDriverCall Call(ListOfA, kSetupOfA);
  // The value is written as one little-endian number: the bytes 01 02 03 04 read 04030201. The
  // text has 31 characters, so the size asked for is 32 characters, 64 bytes.
  const std::u16string Expected = u"OFFSET=0&WIDTH=4&VALUE=04030201";
  UINTN Size = 0;
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, nullptr, TRUE, nullptr, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, (Expected.size() + 1) * sizeof(CHAR16));

  // Room for the 31 characters of text but not for the terminator, the nearest size that must
  // still be refused.
  std::vector<CHAR16> Short(Expected.size(), 0xFFFF);
  Size = Short.size() * sizeof(CHAR16);
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, Short.data(), TRUE, nullptr, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Short, std::vector<CHAR16>(Expected.size(), 0xFFFF)) << "nothing is written into a short buffer";

  std::u16string Blocks;
  EXPECT_EQ(Retrieve(&Blocks), EFI_SUCCESS);
  EXPECT_EQ(Blocks, Expected);
}

TEST_F(BrowserCallbackTest, WithoutAGuidTheCachedBufferOfTheCallsVarstoreIsRead) {
  // The user's edit stands in the cache, not yet in the driver's storage.
  const UINT8 Edited = 0x99;
  // Changes the byte at offset 0, the lowest of the number, so 04030201 becomes 04030299. An
  // answer taken from the driver's storage would still end in 01.
  ASSERT_EQ(SetVariableValue(kSetupOfA, 0, 1, &Edited), EFI_SUCCESS);
  InsideDriverCall Call(ListOfA, kSetupOfA);
  std::u16string Blocks;
  EXPECT_EQ(Retrieve(&Blocks), EFI_SUCCESS);
  EXPECT_EQ(Blocks, u"OFFSET=0&WIDTH=4&VALUE=04030299");
}

TEST_F(BrowserCallbackTest, OfTwoVarstoresWithOneNameAndGuidTheCallingDriversIsUsed) {
  sim::testing::ConfigAccessTestDriver DriverC{M, Database, Routing,
                                               sim::DevicePathBuilder().PciRoot().Pci(0x1F, 2).Build()};
  // This driver has a package list but owns no variable record, so no owner matches and the choice
  // falls to table order.
  EFI_HII_HANDLE Unrelated = DriverC.Install(kFormsetC);
  struct Case {
    const char *Caller;
    EFI_HII_HANDLE Handle;
    std::u16string Value;
  } Cases[] = {
      {"the first package's driver", ListOfA, u"04030201"},
      {"the second package's driver", ListOfB, u"08070605"},
      {"a driver owning neither: the last in table order", Unrelated, u"08070605"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Caller);
    // The index is a placeholder record: with a GUID and name given, the varstore is looked up,
    // and the context's handle decides between equal records.
    InsideDriverCall Call(C.Handle, 0);
    std::u16string Blocks;
    EXPECT_EQ(Retrieve(&Blocks, &kSetupGuid, u"Setup"), EFI_SUCCESS);
    EXPECT_EQ(Blocks, u"OFFSET=0&WIDTH=4&VALUE=" + C.Value);
  }
}

TEST_F(BrowserCallbackTest, StoringWritesTheBlocksIntoTheCacheOnly) {
  InsideDriverCall Call(ListOfB, kSetupOfB);
  // Loading or an earlier test may have set the flag, so it is cleared to show that the store sets
  // it.
  gValueWritten = FALSE;
  // VALUE is a number, 0xBEEF, and its low byte goes first: EF lands at offset 1 and BE at offset
  // 2, with the bytes on either side kept.
  EXPECT_EQ(StoreBlocks(u"OFFSET=1&WIDTH=2&VALUE=beef", &kSetupGuid, u"Setup"), EFI_SUCCESS);
  EXPECT_EQ(Entry(gCurrentValues, kSetupOfB), (Bytes{0x05, 0xEF, 0xBE, 0x08}));
  EXPECT_TRUE(gValueWritten) << "written as any edit, with the value-set hook";
  EXPECT_EQ(DriverB.Storage, (Bytes{0x05, 0x06, 0x07, 0x08})) << "storage waits for the save";
  EXPECT_EQ(Entry(gCurrentValues, kSetupOfA), (Bytes{0x01, 0x02, 0x03, 0x04}));

  // A block past the variable's end is refused and changes nothing.
  EXPECT_TRUE(EFI_ERROR(StoreBlocks(u"OFFSET=3&WIDTH=2&VALUE=1234", &kSetupGuid, u"Setup")));
  // Offset 3 plus width 2 needs five bytes of a four-byte variable. Byte 3 would fit but still
  // holds 08, so a refused block is not written in part.
  EXPECT_EQ(Entry(gCurrentValues, kSetupOfB), (Bytes{0x05, 0xEF, 0xBE, 0x08}));
}

TEST_F(BrowserCallbackTest, RequestsThatNameNoBufferVarstoreAreRefused) {
  struct Case {
    const char *What;
    UINT32 ContextIndex;  // the variable of the driver call
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    EFI_STATUS Status;
  };
  static const EFI_GUID kUnknownGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // A lookup by name considers buffer varstores alone, so the names of the other kinds are
  // reported as not found. Without a GUID the call's own record is found and its kind is refused,
  // each kind with its own status. Setu and SetupX check that names must match in full, not by
  // prefix.
  const Case Cases[] = {
      {"a GUID without a name", kSetupOfA, &kSetupGuid, nullptr, EFI_NOT_FOUND},
      {"an unknown name", kSetupOfA, &kSetupGuid, u"Setu", EFI_NOT_FOUND},
      {"a longer name", kSetupOfA, &kSetupGuid, u"SetupX", EFI_NOT_FOUND},
      {"an unknown GUID", kSetupOfA, &kUnknownGuid, u"Setup", EFI_NOT_FOUND},
      {"an EFI varstore by name", kSetupOfA, &kSetupGuid, u"Stored", EFI_NOT_FOUND},
      {"a name/value varstore by name", kSetupOfA, &kSetupGuid, u"Mode", EFI_NOT_FOUND},
      {"the call's EFI varstore", kEfiStore, nullptr, nullptr, EFI_INVALID_PARAMETER},
      {"the call's name/value varstore", kNameValue, nullptr, nullptr, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Driver B owns the EFI and name/value records, so those cases are refused for their kind and
    // not for a foreign owner.
    InsideDriverCall Call(ListOfB, C.ContextIndex);
    std::u16string Blocks;
    EXPECT_EQ(Retrieve(&Blocks, C.Guid, C.Name), C.Status);
    EXPECT_EQ(StoreBlocks(u"OFFSET=0&WIDTH=1&VALUE=ff", C.Guid, C.Name), C.Status);
  }
  EXPECT_EQ(Entry(gCurrentValues, kEfiStore), (Bytes{0x0A, 0x0B}));

  // Inside a call that names no variable there is nothing to do.
  gCallbackInProgress = TRUE;
  UINTN Size = 0;
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, nullptr, TRUE, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  gCallbackInProgress = FALSE;
}

TEST_F(BrowserCallbackTest, TheSizeArgumentIsChecked) {
  InsideDriverCall Call(ListOfA, kSetupOfA);
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, nullptr, nullptr, TRUE, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // A null buffer is accepted as a question for the size, with Size 0. With a size of 8 it is an
  // error in both directions.
  UINTN Size = 8;
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, nullptr, TRUE, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gFormBrowser2.BrowserCallback(&gFormBrowser2, &Size, nullptr, FALSE, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

//
// Another browser at the driver's entry.
//
struct OtherBrowsers {
  // Both instances stay empty, since the test compares their addresses and calls nothing through
  // them.
  EFI_FORM_BROWSER2_PROTOCOL First = {};
  EFI_FORM_BROWSER2_PROTOCOL Second = {};
  using LOCATE = EFI_STATUS(EFIAPI *)(const EFI_GUID *, VOID *, VOID **);
  // Static because the replacement service gets no context argument; the test sets both before it
  // swaps the function in.
  static inline VOID *Answer = nullptr;
  static inline LOCATE Original = nullptr;
  // A platform whose LocateProtocol answers with another handle's
  // instance than LocateHandle lists first.
  static EFI_STATUS EFIAPI LocateOther(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    if (sim::SameGuid(*Protocol, gEfiFormBrowser2ProtocolGuid) && Interface != nullptr) {
      *Interface = Answer;
      return EFI_SUCCESS;
    }
    // Other protocols, and calls without a place for the answer, go on to the real service.
    return Original(Protocol, Registration, Interface);
  }
};

TEST_F(FormBrowserTest, TheFirstHandlesOwnInstanceIsRemovedWhateverLocateProtocolAnswers) {
  RemoveExistingFormBrowser();  // none there: nothing happens

  OtherBrowsers Browsers;
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&First, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Browsers.First),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Second, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Browsers.Second),
            EFI_SUCCESS);
  // The case depends on this order: First has to be the handle that is listed first.
  ASSERT_EQ(M.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid), (std::vector<EFI_HANDLE>{First, Second}));
  OtherBrowsers::Answer = &Browsers.Second;
  OtherBrowsers::Original = M.BootServices()->LocateProtocol;
  // From here the two lookups disagree: the handle listed first carries Browsers.First, while
  // LocateProtocol answers Browsers.Second. Uninstalling needs a handle and its own interface, so
  // pairing the first handle with the located instance would remove nothing.
  M.BootServices()->LocateProtocol = OtherBrowsers::LocateOther;

  RemoveExistingFormBrowser();
  // The real service is back before the checks, so they run on an unchanged table.
  M.BootServices()->LocateProtocol = OtherBrowsers::Original;

  // Exactly one instance is removed per call; the second browser stays installed with its own
  // interface.
  EXPECT_EQ(M.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid), std::vector<EFI_HANDLE>{Second});
  EXPECT_EQ(M.Protocols().Find(Second, gEfiFormBrowser2ProtocolGuid), &Browsers.Second);
}

}  // namespace
}  // namespace engine::testing
