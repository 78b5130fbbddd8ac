// The machine as a whole: halts and restarts, the configuration table and
// the hand-off blocks, pool tracking, the hardware buses, the clock.
#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/HobLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/UefiLib.h"
#include "sim/services/EventSystem.h"
#include "sim/devices/Hardware.h"
#include "sim/services/HobList.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/RuntimeClock.h"
#include "sim/services/StatusCodes.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"
#include "tests/sim/SimTestSupport.h"

#include <chrono>
#include <functional>
#include <thread>

namespace sim::testing {
namespace {

using MachineRunTest = MachineTest;

// Runs firmware calls against a whole simulated machine and checks what they leave behind.
// RunGuarded executes a lambda and returns why it stopped, with HaltReason::None when the lambda
// came back by itself; a reset or a limit leaves it early. The results are then read from the
// machine's parts, such as Hw(), Memory() and Trace(). The reset list and the fault count keep
// growing across the runs of one test. Virtual time moves through calls such as Stall and
// WaitForEvent, not with the wall clock, which matters only to the watchdog tests.
TEST_F(MachineRunTest, ResetSystemEndsTheRunOrReturnsWhenConfiguredTo) {
  EXPECT_EQ(M.RunGuarded([&] { Rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr); }), HaltReason::Reset);
  EXPECT_EQ(M.RunGuarded([&] { Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr); }),
            HaltReason::Shutdown);
  M.MutableConfig().ResetReturns = true;
  bool Returned = false;
  EXPECT_EQ(M.RunGuarded([&] {
              Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
              Returned = true;
            }),
            HaltReason::None);
  EXPECT_TRUE(Returned);
  // A reset that returned is recorded all the same, and the list keeps its order across runs.
  EXPECT_EQ(M.Resets(), (std::vector<EFI_RESET_TYPE>{EfiResetWarm, EfiResetShutdown, EfiResetCold}));
}

TEST_F(MachineRunTest, TheResetPortResetsTheMachine) {
  struct Case {
    uint8_t Value;
    HaltReason Reason;
    EFI_RESET_TYPE Type;
  } Cases[] = {{0x0E, HaltReason::Reset, EfiResetCold}, {0x06, HaltReason::Reset, EfiResetWarm}};
  // 0x0E and 0x06 both have bit 2 set and differ only in bit 3, which turns the warm reset into a
  // cold one; 0x02 below lacks bit 2 and leaves the run going.
  for (const Case &C : Cases) {
    EXPECT_EQ(M.RunGuarded([&] { IoWrite8(0xCF9, C.Value); }), C.Reason);
    EXPECT_EQ(M.Resets().back(), C.Type);
  }
  EXPECT_EQ(M.RunGuarded([&] { IoWrite8(0xCF9, 0x02); }), HaltReason::None) << "bit 2 starts the reset";
}

TEST_F(MachineRunTest, RestartDropsTheBootButKeepsNonVolatileState) {
  EFI_HANDLE Handle = nullptr;
  int Interface = 0;
  constexpr EFI_GUID Guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Sets up state that Restart has to drop: a handle, an armed timer, a pool buffer and a POST
  // code. The CMOS byte is the counterpart that has to survive.
  Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Interface);
  EFI_EVENT Timer = nullptr;
  Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  Bs->SetTimer(Timer, TimerPeriodic, 1000);
  VOID *Buffer = nullptr;
  Bs->AllocatePool(EfiBootServicesData, 64, &Buffer);
  M.Hw().SetCmos(1, 0x40, 0x5A);
  IoWrite8(0x80, 0x42);
  Ticks Before = M.Now();
  int HookRuns = 0;
  // Added after the first power-on, so the one run counted below comes from Restart.
  M.AddPowerOnHook([&](Machine &) { HookRuns++; });

  M.Restart();
  EXPECT_EQ(M.BootCount(), 2u);
  EXPECT_EQ(HookRuns, 1);
  EXPECT_FALSE(M.Protocols().IsHandle(Handle));
  EXPECT_EQ(M.Events().OpenEventCount(), 0u);
  EXPECT_EQ(M.Memory().LiveCount(), 0u);
  EXPECT_TRUE(M.Hw().PostCodes().empty());
  EXPECT_EQ(M.Hw().Cmos(1, 0x40), 0x5A) << "the CMOS is battery-backed";
  EXPECT_GE(M.Now(), Before) << "virtual time goes on";
  EXPECT_NE(M.Images().CoreImage(), nullptr);
}

TEST_F(MachineRunTest, TimeAndIdleLimitsEndARun) {
  M.MutableConfig().TimeLimit = Seconds(5);
  // Stall counts microseconds: 10'000'000 is 10 s, so the 5 s limit strikes halfway and the clock
  // stops exactly there.
  EXPECT_EQ(M.RunGuarded([&] { Bs->Stall(10'000'000); }), HaltReason::TimeLimit);
  EXPECT_EQ(M.Now(), Seconds(5));
  // Zero switches the limit off; otherwise the clock, already at 5 s, could not go on to the idle
  // limit below.
  M.MutableConfig().TimeLimit = 0;

  // A periodic timer keeps the firmware busy forever; the idle limit ends
  // the run when no wake source has anything left.
  M.MutableConfig().IdleLimit = Seconds(30);
  EFI_EVENT Timer = nullptr;
  Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  Bs->SetTimer(Timer, TimerPeriodic, EFI_TIMER_PERIOD_MILLISECONDS(500));
  // Never is a timer that is not armed, so the wait for it goes on until the idle limit ends the
  // run.
  EFI_EVENT Never = nullptr;
  Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Never);
  UINTN Index = 0;
  EXPECT_EQ(M.RunGuarded([&] {
              for (;;) {
                Bs->WaitForEvent(1, &Never, &Index);
              }
            }),
            HaltReason::Idle);
  // Only a lower bound, since this run began with the clock at 5 s.
  EXPECT_GE(M.Now(), Seconds(30));
}

// Spins for Wall seconds of wall time, calling Step at every turn.
template <typename StepFn>
void SpinFor(double Wall, StepFn Step) {
  auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Wall);
  while (std::chrono::steady_clock::now() < End) {
    Step();
  }
}

TEST_F(MachineRunTest, TheWatchdogReportsAFirmwareLoopThatNeverLetsTimePass) {
  // The limit is in wall seconds. Each case spins for 1.2 s, more than twice that, so a report
  // repeated every 0.5 s would give a count of 2 instead of 1.
  M.MutableConfig().WatchdogSeconds = 0.5;
  struct Case {
    const char *Loop;
    std::function<void()> Step;
    size_t Faults;
  };
  volatile int Work = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  const Case Cases[] = {
      {"computes only", [&] { Work = Work + 1; }, 1},
      {"calls a service that lets no time pass", [&] { Bs->SetMem(const_cast<int *>(&Work), sizeof(int), 0); }, 1},
      {"stalls", [&] { Bs->Stall(10); }, 0},
      {"checks an event", [&] { Bs->CheckEvent(Event); }, 0},
      {"reads a port", [&] { IoRead8(0x61); }, 0},
  };
  for (const Case &C : Cases) {
    // Faults add up over the cases, so each one is measured from the count before it.
    size_t Before = M.Trace().FaultCount();
    // The watchdog only reports: the run goes on to its end and returns None.
    EXPECT_EQ(M.RunGuarded([&] { SpinFor(1.2, C.Step); }), HaltReason::None) << C.Loop;
    EXPECT_EQ(M.Trace().FaultCount() - Before, C.Faults) << C.Loop;
  }
  EXPECT_TRUE(M.Trace().Contains("fault", "without a service call that lets time pass"));
  Bs->CloseEvent(Event);
}

TEST_F(MachineRunTest, ALongWaitInsideAServiceIsNoStall) {
  // An idle handler waiting for real input (a person at the terminal).
  M.MutableConfig().WatchdogSeconds = 0.5;
  // The handler blocks for 1.2 s of wall time, well past the 0.5 s limit, and then moves the
  // virtual clock to Until, so that the timer can come due and the wait can end.
  M.SetIdleHandler([this](Ticks Until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    M.AdvanceTo(Until);
  });
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, EFI_TIMER_PERIOD_MILLISECONDS(10)), EFI_SUCCESS);
  UINTN Index = 0;
  EXPECT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Timer, &Index); }), HaltReason::None);
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
  M.SetIdleHandler(nullptr);
  Bs->CloseEvent(Timer);
}

TEST_F(MachineRunTest, ConfigurationTableChangesSignalTheirGroupAndKeepTheCrcRight) {
  // The platform publishes the bus table and the hand-off blocks.
  VOID *Table = nullptr;
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_EQ(GetBootModeHob(), BOOT_WITH_FULL_CONFIGURATION);

  constexpr EFI_GUID Vendor = {0xAB, 0xCD, 0xEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  NotifyCall Group;
  EFI_EVENT Event = nullptr;
  // The event joins the group named by the table's GUID, which InstallConfigurationTable signals
  // when that table changes.
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Group, &Vendor, &Event);
  int Data = 0;
  UINTN Count = M.SystemTable()->NumberOfTableEntries;
  ASSERT_EQ(Bs->InstallConfigurationTable(&Vendor, &Data), EFI_SUCCESS);
  EXPECT_EQ(M.SystemTable()->NumberOfTableEntries, Count + 1);
  EXPECT_EQ(Group.Count, 1);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&Vendor, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table, &Data);

  // The header's CRC is computed with its own field at zero, so the field is saved, cleared for
  // the calculation and put back before the comparison.
  UINT32 Saved = M.SystemTable()->Hdr.CRC32;
  M.SystemTable()->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  Bs->CalculateCrc32(M.SystemTable(), M.SystemTable()->Hdr.HeaderSize, &Crc);
  M.SystemTable()->Hdr.CRC32 = Saved;
  EXPECT_EQ(Crc, Saved);

  // A null table pointer removes the entry, so a second removal finds nothing.
  ASSERT_EQ(Bs->InstallConfigurationTable(&Vendor, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->InstallConfigurationTable(&Vendor, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&Vendor, &Table), EFI_NOT_FOUND);
}

TEST_F(MachineRunTest, TheBootModeAndCapsulesComeWithTheHandOffBlocksOfTheNextPowerOn) {
  // Both settings wait in Hobs() for the next power-on, so they are set before Restart and looked
  // up after it.
  M.Hobs().SetBootMode(BOOT_ON_FLASH_UPDATE);
  M.Hobs().AddCapsule(0x1000000, 0x20000);
  M.Restart();
  EXPECT_EQ(GetBootModeHob(), BOOT_ON_FLASH_UPDATE);
  const auto *Capsule = static_cast<const EFI_HOB_UEFI_CAPSULE *>(GetFirstHob(EFI_HOB_TYPE_UEFI_CAPSULE));
  ASSERT_NE(Capsule, nullptr);
  EXPECT_EQ(Capsule->BaseAddress, 0x1000000u);
  EXPECT_EQ(Capsule->Length, 0x20000u);
}

TEST_F(MachineRunTest, PoolTrackingFindsFailuresLeaksAndBadFrees) {
  VOID *A = nullptr, *B = nullptr;
  // The count starts here, so the request for A succeeds and the one for B fails.
  M.Memory().FailAllocation(2);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 16, &B), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(B, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(A)[5], PoolMemory::kFillPattern) << "pool memory is not cleared";
  // A is the one buffer still live, since the failed request left nothing behind.
  EXPECT_EQ(M.Memory().ImageLeaks().size(), 1u);
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(M.Trace().Contains("fault", "double free"));
  EXPECT_EQ(M.Memory().BadFreeCount(), 1u);
  // The peak outlives the free: A's 16 bytes count although the buffer is gone.
  EXPECT_GE(M.Memory().PeakBytes(), 16u);
  // EfiConventionalMemory marks free memory and is no type to allocate from.
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 16, &A), EFI_INVALID_PARAMETER);

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pages % EFI_PAGE_SIZE, 0u);
  // Pages go back as the whole allocation: freeing one of the two is refused, and the refusal
  // leaves both allocated for the call below.
  EXPECT_EQ(Bs->FreePages(Pages, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePages(Pages, 2), EFI_SUCCESS);
}

TEST_F(MachineRunTest, PortsCountersAndCpuid) {
  M.Hw().SetKeyboardControllerStatus(0x1D);
  EXPECT_EQ(IoRead8(0x64), 0x1D);
  IoWrite8(0x80, 0x9A);
  IoWrite8(0x80, 0x9B);
  EXPECT_EQ(M.Hw().PostCodes(), (std::vector<uint8_t>{0x9A, 0x9B}));
  // Port 0x72 selects an offset in CMOS bank 1, and port 0x73 writes or reads the byte there.
  IoWrite8(0x72, 0x10);
  IoWrite8(0x73, 0x77);
  EXPECT_EQ(M.Hw().Cmos(1, 0x10), 0x77);
  IoWrite8(0x72, 0x10);
  EXPECT_EQ(IoRead8(0x73), 0x77);
  EXPECT_EQ(IoRead8(0x1234), 0xFF) << "nothing behind the port";

  // The counter follows virtual time at the configured rate.
  UINT64 Start = AsmReadTsc();
  Bs->Stall(1000);
  UINT64 Elapsed = AsmReadTsc() - Start;
  // 1000 microseconds are TscHz / 1000 counts, with one microsecond of slack: at 1 GHz that is
  // 1'000'000, give or take 1000.
  EXPECT_NEAR(static_cast<double>(Elapsed), M.Config().TscHz / 1000.0, M.Config().TscHz / 1e6);

  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  M.Hw().SetCpuid(0x80000001, 0, {1, 2, 3, 4});
  AsmCpuid(0x80000001, &Eax, &Ebx, &Ecx, &Edx);
  EXPECT_EQ(Eax, 1u);
  EXPECT_EQ(Edx, 4u);
  AsmWriteMsr64(0xC0010010, 0x1234);
  EXPECT_EQ(AsmReadMsr64(0xC0010010), 0x1234u);
  // The write and the read that checked it are both logged, in that order.
  ASSERT_EQ(M.Hw().MsrLog().size(), 2u);
  EXPECT_TRUE(M.Hw().MsrLog()[0].Write);
}

TEST_F(MachineRunTest, RealTimeClockFollowsVirtualTimeAndSetTime) {
  EFI_TIME Base = {};
  Base.Year = 2026;
  Base.Month = 12;
  Base.Day = 31;
  Base.Hour = 23;
  Base.Minute = 59;
  Base.Second = 58;
  M.Rtc().SetBaseTime(Base);
  // Three seconds from 23:59:58 on 31 December carry through every field: 58 + 3 = 61 gives second
  // 1 of 1 January 2027.
  Bs->Stall(3'000'000);
  EFI_TIME Now = {};
  ASSERT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2027);
  EXPECT_EQ(Now.Month, 1);
  EXPECT_EQ(Now.Day, 1);
  EXPECT_EQ(Now.Second, 1);

  EFI_TIME Bad = Now;
  Bad.Month = 2;
  Bad.Day = 29;  // 2027 is not a leap year
  EXPECT_EQ(Rt->SetTime(&Bad), EFI_INVALID_PARAMETER);
  EFI_TIME Set = Now;
  Set.Year = 2030;
  ASSERT_EQ(Rt->SetTime(&Set), EFI_SUCCESS);
  Bs->Stall(1'000'000);
  ASSERT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Now.Year, 2030);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MachineRunTest, StatusCodesRecordTheirStringData) {
  EFI_STATUS_CODE_PROTOCOL *Codes = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Codes)),
            EFI_SUCCESS);
  Codes->ReportStatusCode(EFI_PROGRESS_CODE, 0x03051001, 0, nullptr, nullptr);
  EFI_STATUS_CODE_STRING_DATA Text = {};
  // HeaderSize covers the common header alone, and Size counts the bytes that follow it.
  Text.DataHeader.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Text.DataHeader.Size = sizeof(Text) - sizeof(EFI_STATUS_CODE_DATA);
  Text.DataHeader.Type = gEfiStatusCodeDataTypeStringGuid;
  Text.StringType = EfiStringAscii;
  Text.String.Ascii = "DNS : ready\n";
  Codes->ReportStatusCode(EFI_DEBUG_CODE, 0x03000000, 0, nullptr, &Text.DataHeader);
  Codes->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03051002, 0, nullptr, nullptr);

  auto Reported = M.Codes().Codes();
  // Three reports give two codes: the debug report with string data goes to DebugTexts() instead.
  ASSERT_EQ(Reported.size(), 2u);
  EXPECT_EQ(Reported[0].Value, 0x03051001u);
  EXPECT_EQ(Reported[1].Type, 0x80000002u);
  EXPECT_EQ(M.Codes().DebugTexts(), (std::vector<std::string>{"DNS : ready\n"}));
}

}  // namespace
}  // namespace sim::testing
