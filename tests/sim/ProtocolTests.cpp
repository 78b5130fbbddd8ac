// The handle and protocol database: installs, arrival notifications,
// lookups and opens, as firmware code relies on them.
#include <cstring>

#include "platform/Protocol/DevicePath.h"
#include "sim/DevicePathBuilder.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Drives the boot services table through Bs and checks the handles, interfaces and status codes
// that come back. Install makes or extends a handle. Watch ties a Watcher to an event and a
// registration, so that a later install of that protocol reaches Watcher::Notify, which records
// the handles it drains. The tests build their own handles, and the counts and orders they expect
// assume that nothing else carries the two GUIDs below.
constexpr EFI_GUID kWidgetGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kGadgetGuid = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

class ProtocolTest : public MachineTest {
 protected:
  // Handle is a by-value copy that the service may overwrite: nullptr asks for a new handle, which
  // is returned, while an existing handle gains the protocol and comes back unchanged.
  EFI_HANDLE Install(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  // The handles an arrival notify function sees, one LocateHandle per call
  // until EFI_NOT_FOUND, as firmware drains a registration.
  struct Watcher {
    // Set by Watch before the event exists, because the static notify function has no other way to
    // the boot services.
    ProtocolTest *Test;
    // Filled in by RegisterProtocolNotify and used as the search key in Notify. It carries the
    // position in the arrivals, so a handle already drained is not returned again.
    VOID *Registration = nullptr;
    std::vector<EFI_HANDLE> Seen;
    // Counts calls, not handles: one call may drain several handles, or none if they were removed
    // before it ran.
    int Notifies = 0;
    static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
      auto *W = static_cast<Watcher *>(Context);
      W->Notifies++;
      for (;;) {
        EFI_HANDLE Handle = nullptr;
        // Size is both input and output, so it is set afresh on each pass. Room for exactly one
        // handle makes each call hand over one arrival.
        UINTN Size = sizeof(Handle);
        EFI_STATUS Status = W->Test->Bs->LocateHandle(ByRegisterNotify, nullptr, W->Registration, &Size, &Handle);
        if (Status == EFI_NOT_FOUND) {
          break;
        }
        EXPECT_EQ(Status, EFI_SUCCESS);
        W->Seen.push_back(Handle);
      }
    }
  };

  // The event keeps the address of W as its context, so W must stay in place for as long as the
  // event can be signalled. At application level the TPL_CALLBACK notify runs before the
  // signalling call returns, which is why the tests can check W right after an install.
  EFI_EVENT Watch(Watcher &W, const EFI_GUID &Guid) {
    W.Test = this;
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Watcher::Notify, &W, &Event), EFI_SUCCESS);
    EXPECT_EQ(Bs->RegisterProtocolNotify(&Guid, Event, &W.Registration), EFI_SUCCESS);
    return Event;
  }

  // Only the addresses matter: they are three distinct interface pointers, and the tests compare
  // the pointers, not the values.
  int m_a = 1, m_b = 2, m_c = 3;
};

// First is installed before the registration and needs a signal by hand. Second and Third signal
// by themselves, so the total is 1 + 2 = 3 notifies, with one handle drained in each.
TEST_F(ProtocolTest, ArrivalNotificationSeesEarlierInstancesAfterOneSignalThenEachLaterOneOnce) {
  EFI_HANDLE First = Install(nullptr, kWidgetGuid, &m_a);
  Watcher W;
  EFI_EVENT Event = Watch(W, kWidgetGuid);
  EXPECT_TRUE(W.Seen.empty()) << "registering alone notifies nothing";

  Bs->SignalEvent(Event);
  EXPECT_EQ(W.Seen, (std::vector<EFI_HANDLE>{First}));

  EFI_HANDLE Second = Install(nullptr, kWidgetGuid, &m_b);
  Install(nullptr, kGadgetGuid, &m_c);  // another protocol: no notify
  EFI_HANDLE Third = Install(nullptr, kWidgetGuid, &m_c);
  EXPECT_EQ(W.Seen, (std::vector<EFI_HANDLE>{First, Second, Third}));
  EXPECT_EQ(W.Notifies, 3);
}

TEST_F(ProtocolTest, InstallSignalsRegistrationsEvenWhenGoneBeforeTheNotifyRuns) {
  Watcher W;
  Watch(W, kWidgetGuid);
  // The notify runs at TPL_CALLBACK, so at TPL_NOTIFY it stays pending while the protocol is both
  // installed and removed.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE Handle = Install(nullptr, kWidgetGuid, &m_a);
  ASSERT_EQ(Bs->UninstallProtocolInterface(Handle, &kWidgetGuid, &m_a), EFI_SUCCESS);
  // Lowering the TPL lets the pending notify run. Its first LocateHandle already answers
  // EFI_NOT_FOUND, hence one notify and no handle.
  Bs->RestoreTPL(Old);
  EXPECT_EQ(W.Notifies, 1);
  EXPECT_TRUE(W.Seen.empty());

  // The registration's position survives the removal: the next instance
  // comes back once.
  EFI_HANDLE Next = Install(nullptr, kWidgetGuid, &m_b);
  EXPECT_EQ(W.Seen, (std::vector<EFI_HANDLE>{Next}));
}

TEST_F(ProtocolTest, HandlesComeAndGoWithTheirProtocols) {
  EFI_HANDLE Handle = Install(nullptr, kWidgetGuid, &m_a);
  // The new interface pointer differs from the installed one, yet the call is refused: the GUID
  // alone decides whether a handle already has the protocol.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &kWidgetGuid, EFI_NATIVE_INTERFACE, &m_b), EFI_INVALID_PARAMETER)
      << "one instance of a protocol per handle";
  EXPECT_EQ(Install(Handle, kGadgetGuid, &m_b), Handle);

  VOID *Found = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Handle, &kGadgetGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &m_b);
  // Uninstalling matches GUID and interface pointer together. The widget was installed with m_a,
  // so m_b matches nothing and the protocol stays.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &kWidgetGuid, &m_b), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &kWidgetGuid, &m_a), EFI_SUCCESS);
  // The gadget is the last protocol on the handle, so removing it ends the handle too. That is why
  // the next lookup answers EFI_INVALID_PARAMETER and not EFI_UNSUPPORTED.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &kGadgetGuid, &m_b), EFI_SUCCESS);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &kGadgetGuid, &Found), EFI_INVALID_PARAMETER) << "the handle is gone";
  EFI_HANDLE Stale = Handle;
  // A non-null handle that is no longer in the database is refused. It is not taken as a request
  // for a new handle, as nullptr would be.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Stale, &kWidgetGuid, EFI_NATIVE_INTERFACE, &m_a), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothingAndNotifiesAfterAll) {
  EFI_HANDLE Existing = Install(nullptr, kGadgetGuid, &m_c);
  // Existing already has the gadget, so the second pair fails after the first could be installed.
  // The nullptr ends the variable argument list.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Existing, &kWidgetGuid, &m_a, &kGadgetGuid, &m_b, nullptr),
            EFI_INVALID_PARAMETER);
  VOID *Found = nullptr;
  // EFI_UNSUPPORTED means that the handle is still valid but lacks the protocol, so the undo
  // removed the widget and left the handle with its gadget.
  EXPECT_EQ(Bs->HandleProtocol(Existing, &kWidgetGuid, &Found), EFI_UNSUPPORTED) << "the first was taken back";

  // Both interfaces are there when the arrival notify of the first runs.
  bool SawBoth = false;
  NotifyCall Call;
  Call.Body = [&](EFI_EVENT) {
    // One widget is on the new handle, since the failed call left none on Existing, and two
    // gadgets are on Existing and the new handle. A notify run between the two installs would
    // count only one gadget.
    SawBoth = M.Protocols().HandlesWith(kWidgetGuid).size() == 1 && M.Protocols().HandlesWith(kGadgetGuid).size() == 2;
  };
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Call, &Event);
  Bs->RegisterProtocolNotify(&kWidgetGuid, Event, &Registration);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &kWidgetGuid, &m_a, &kGadgetGuid, &m_b, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(SawBoth);
  // The widget pair matches and could be removed, but the gadget was installed with m_b, not m_c.
  // The whole call must fail and leave both protocols in place.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &kWidgetGuid, &m_a, &kGadgetGuid, &m_c, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->HandleProtocol(Handle, &kWidgetGuid, &Found), EFI_SUCCESS) << "put back after the failure";
}

TEST_F(ProtocolTest, ADevicePathMayNotBeInstalledTwiceOnNewHandles) {
  std::vector<UINT8> Path = DevicePathBuilder().PciRoot().Pci(0x1F, 2).Build();
  // Equal bytes at another address, so the refusal below can come only from comparing the contents
  // of the paths, not their pointers.
  std::vector<UINT8> Copy = Path;
  EFI_HANDLE A = nullptr, B = nullptr;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&A, &gEfiDevicePathProtocolGuid, Path.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&B, &gEfiDevicePathProtocolGuid, Copy.data(), nullptr),
            EFI_ALREADY_STARTED);
  // The refused call must not leave an empty handle behind.
  EXPECT_EQ(B, nullptr);
}

TEST_F(ProtocolTest, LocateHandleReportsTheNeededSizeAndLocateHandleBufferAllocates) {
  EFI_HANDLE H1 = Install(nullptr, kWidgetGuid, &m_a);
  EFI_HANDLE H2 = Install(nullptr, kWidgetGuid, &m_b);
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE One[1];
  // Two handles match but there is room for one. The call fails and changes Size to the bytes
  // needed, which is how a caller learns what to allocate.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &kWidgetGuid, nullptr, &Size, One), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  Size = 0;
  // With no match the answer is EFI_NOT_FOUND, even though the buffer is null and its size 0.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &kGadgetGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kWidgetGuid, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], H1);
  EXPECT_EQ(Buffer[1], H2);
  // The array comes from the pool, so it is live until the caller frees it.
  EXPECT_TRUE(M.Memory().IsLive(Buffer));
  Bs->FreePool(Buffer);

  VOID *First = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&kWidgetGuid, nullptr, &First), EFI_SUCCESS);
  EXPECT_EQ(First, &m_a);
  EXPECT_EQ(Bs->LocateProtocol(&kGadgetGuid, nullptr, &First), EFI_NOT_FOUND);
  // First still held &m_a from the successful call, so a null here shows that a failed lookup
  // clears the output.
  EXPECT_EQ(First, nullptr);
}

TEST_F(ProtocolTest, LocateDevicePathFindsTheLongestPrefixAndReturnsTheRest) {
  std::vector<UINT8> Root = DevicePathBuilder().PciRoot().Build();
  std::vector<UINT8> Disk = DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(0).Build();
  EFI_HANDLE RootHandle = nullptr, DiskHandle = nullptr;
  // The widget goes on the same handle as the path, because the search considers only handles that
  // carry the protocol asked for.
  Bs->InstallMultipleProtocolInterfaces(&RootHandle, &gEfiDevicePathProtocolGuid, Root.data(), &kWidgetGuid, &m_a,
                                        nullptr);
  Bs->InstallMultipleProtocolInterfaces(&DiskHandle, &gEfiDevicePathProtocolGuid, Disk.data(), &kWidgetGuid, &m_b,
                                        nullptr);
  std::vector<UINT8> File = DevicePathBuilder().PciRoot().Pci(0x17, 0).Sata(0).FilePath(u"\\EFI\\LOADER.EFI").Build();
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(File.data());
  EFI_HANDLE Found = nullptr;
  // Both installed paths are prefixes of File: Root matches one node and Disk matches three, so
  // Disk wins. Path is moved past the matched nodes and then points at the file path node.
  ASSERT_EQ(Bs->LocateDevicePath(&kWidgetGuid, &Path, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, DiskHandle);
  EXPECT_EQ(Path->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Path->SubType, MEDIA_FILEPATH_DP);

  // A different root number makes the very first node differ, so neither installed path is a
  // prefix.
  std::vector<UINT8> Other = DevicePathBuilder().PciRoot(1).Build();
  Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Other.data());
  EXPECT_EQ(Bs->LocateDevicePath(&kWidgetGuid, &Path, &Found), EFI_NOT_FOUND);
}

TEST_F(ProtocolTest, OpensByDriversAreExclusiveAndKeepTheInterfaceInstalled) {
  EFI_HANDLE Controller = Install(nullptr, kWidgetGuid, &m_a);
  EFI_HANDLE DriverA = Install(nullptr, kGadgetGuid, &m_b);
  EFI_HANDLE DriverB = nullptr;
  DriverB = Install(DriverB, kGadgetGuid, &m_c);
  VOID *Found = nullptr;
  ASSERT_EQ(Bs->OpenProtocol(Controller, &kWidgetGuid, &Found, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // The same agent and controller asking again gets EFI_ALREADY_STARTED, while another agent gets
  // EFI_ACCESS_DENIED. Callers can thus tell their own open from a rival's.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kWidgetGuid, &Found, DriverA, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kWidgetGuid, &Found, DriverB, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kWidgetGuid, &Found, DriverB, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // A test open only asks whether the protocol is there, so it needs neither an output pointer nor
  // an agent.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kWidgetGuid, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kGadgetGuid, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Controller, &kWidgetGuid, &Entries, &Count), EFI_SUCCESS);
  // One entry is DriverA's by-driver open and one is DriverB's plain get. The two refused opens
  // and the test open leave no entry.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Entries[0].AgentHandle, DriverA);
  EXPECT_EQ(Entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(Entries[1].AgentHandle, DriverB);
  Bs->FreePool(Entries);

  // DriverA's by-driver open still stands and blocks the removal. After it is closed the uninstall
  // succeeds, although DriverB's plain get was never closed.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &kWidgetGuid, &m_a), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs->CloseProtocol(Controller, &kWidgetGuid, DriverA, Controller), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseProtocol(Controller, &kWidgetGuid, DriverA, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &kWidgetGuid, &m_a), EFI_SUCCESS);
}

TEST_F(ProtocolTest, ReinstallHandsTheInterfaceToRegistrationsAgain) {
  EFI_HANDLE Handle = Install(nullptr, kWidgetGuid, &m_a);
  Watcher W;
  EFI_EVENT Event = Watch(W, kWidgetGuid);
  Bs->SignalEvent(Event);
  ASSERT_EQ(W.Seen.size(), 1u);
  ASSERT_EQ(Bs->ReinstallProtocolInterface(Handle, &kWidgetGuid, &m_a, &m_b), EFI_SUCCESS);
  // The handle stays the same but counts as a new arrival, so it appears once from the signal by
  // hand and once from the reinstall.
  EXPECT_EQ(W.Seen, (std::vector<EFI_HANDLE>{Handle, Handle}));
  VOID *Found = nullptr;
  Bs->HandleProtocol(Handle, &kWidgetGuid, &Found);
  EXPECT_EQ(Found, &m_b);
  // The old interface must be the one now installed. That is m_b since the first reinstall, so
  // naming m_a finds nothing.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(Handle, &kWidgetGuid, &m_a, &m_c), EFI_NOT_FOUND);
}

TEST_F(ProtocolTest, ProtocolsPerHandleAndClosingARegisteredEvent) {
  EFI_HANDLE Handle = Install(nullptr, kWidgetGuid, &m_a);
  Install(Handle, kGadgetGuid, &m_b);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  // The service allocates the array and the caller frees it. The GUIDs are expected in the order
  // of installation and are compared by content.
  ASSERT_EQ(Bs->ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::memcmp(Guids[0], &kWidgetGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(Guids[1], &kGadgetGuid, sizeof(EFI_GUID)), 0);
  Bs->FreePool(Guids);

  // A closed event's registration goes with it: later installs signal
  // nothing stale.
  Watcher W;
  EFI_EVENT Event = Watch(W, kWidgetGuid);
  Bs->CloseEvent(Event);
  // Compared with the count just before the install, so that only a fault caused by signalling the
  // closed event can fail the test.
  size_t Faults = M.Trace().FaultCount();
  Install(nullptr, kWidgetGuid, &m_c);
  EXPECT_EQ(M.Trace().FaultCount(), Faults);
  EXPECT_EQ(W.Notifies, 0);
}

}  // namespace
}  // namespace sim::testing
