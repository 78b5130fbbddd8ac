// The platform's key-code input interface on the console handle: the same
// keyboard buffer as Simple Text Input, whole key records, partial records
// marked with the exposed toggle bit, and its wait event.
#include "platform/Protocol/KeyCodeInput.h"

#include <cstring>

#include "sim/devices/Console.h"
#include "sim/devices/KeyNames.h"
#include "sim/board/SampleBoard.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Checks that keys pushed into the simulated console come out of the key-code interface with the
// right shift, toggle and key-code fields, from one buffer shared with Simple Text Input. The
// fixture installs and publishes a console and looks up the interface on the system table's input
// handle; its tests push keys, due at once or at a later virtual time, and read them through
// either interface. Two tests outside the fixture cover a console configured without the interface
// and the sample board's console.
KeyPress Key(const char *Name, Ticks Time) {
  KeyPress K = *KeyFromName(Name);
  K.Time = Time;
  return K;
}

class KeyCodeInputTest : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    ASSERT_EQ(Bs->HandleProtocol(M.SystemTable()->ConsoleInHandle, &gKeyCodeInputInterfaceGuid,
                                 reinterpret_cast<VOID **>(&Input)),
              EFI_SUCCESS);
  }

  Console &Con = M.OwnForBoot<Console>();
  KEY_CODE_INPUT_INTERFACE *Input = nullptr;
};

TEST_F(KeyCodeInputTest, ItReadsTheConsoleKeyboardAsWholeRecords) {
  EXPECT_EQ(Input, Con.KeyCodeInput());
  Con.PushKeyNow(*KeyFromName("Shift+Tab"));
  Con.PushKeyNow(*KeyFromName("F1"));
  KEY_RECORD Record;
  // ReadKey has to write the whole record: a field it left alone would still hold 0xCC bytes and
  // fail the checks for zero below.
  std::memset(&Record, 0xCC, sizeof(Record));
  ASSERT_EQ(Input->ReadKey(Input, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.UnicodeChar, CHAR_TAB);
  EXPECT_EQ(Record.ScanCode, SCAN_NULL);
  EXPECT_EQ(Record.ShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  EXPECT_EQ(Record.ToggleState & KEY_TOGGLE_STATE_EXPOSED, 0) << "a whole key is no partial record";
  EXPECT_EQ(Record.KeyCode, 0u) << "the simulated keyboard reports no key codes";

  // The same buffer as Simple Text Input: what one reader took is gone.
  EFI_INPUT_KEY Plain;
  ASSERT_EQ(Con.TextIn()->ReadKeyStroke(Con.TextIn(), &Plain), EFI_SUCCESS);
  EXPECT_EQ(Plain.ScanCode, SCAN_F1);
  EXPECT_EQ(Input->ReadKey(Input, &Record), EFI_NOT_READY);
  // Both calls through this interface count, the one that found nothing included, while KeysRead
  // counts the Tab taken here and the F1 taken by the plain reader.
  EXPECT_EQ(Con.InputCounters().ReadKeyCode, 2u);
  EXPECT_EQ(Con.InputCounters().KeysRead, 2u);
}

TEST_F(KeyCodeInputTest, ShiftChangesAloneComeAsPartialRecordsThatPlainReadersNeverSee) {
  KeyPress Partial;
  Partial.Time = M.Now();
  Partial.Shift = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  Con.PushKey(Partial);
  EFI_INPUT_KEY Plain;
  ASSERT_EQ(Con.TextIn()->ReadKeyStroke(Con.TextIn(), &Plain), EFI_NOT_READY) << "dropped for the plain reader";

  // The plain read above took the first partial record out of the buffer, so it has to be pushed
  // again for this reader.
  Con.PushKeyNow(Partial);
  KEY_RECORD Record = {};
  ASSERT_EQ(Input->ReadKey(Input, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.ScanCode, SCAN_NULL);
  EXPECT_EQ(Record.UnicodeChar, CHAR_NULL);
  EXPECT_EQ(Record.ShiftState, Partial.Shift);
  EXPECT_NE(Record.ToggleState & KEY_TOGGLE_STATE_EXPOSED, 0);
  EXPECT_EQ(Con.InputCounters().PartialKeyCodes, 1u);
}

TEST_F(KeyCodeInputTest, ItsEventIsSignalledWhileKeysWaitAndAResetDropsThem) {
  EXPECT_EQ(Bs->CheckEvent(Input->WaitForKey), EFI_NOT_READY);
  // The key is due half a second ahead in virtual time, so the wait has to move the clock forward
  // to be signalled.
  Con.PushKey(Key("a", M.Now() + Seconds(0.5)));
  UINTN Index = 99;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Input->WaitForKey, &Index); }), HaltReason::None);
  EXPECT_EQ(Index, 0u);
  EXPECT_GE(M.Now(), Seconds(0.5)) << "the wait lasts until the key is typed";
  // The wait only signals and takes no key, so the "a" is still in the buffer for Reset to drop.
  EXPECT_EQ(Input->Reset(Input, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Input->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

TEST(KeyCodeInputConsole, AConsoleCanComeWithoutIt) {
  Machine M;
  ConsoleConfig Config;
  Config.KeyCodeInput = false;
  Console &Con = M.OwnForBoot<Console>(Config);
  ASSERT_EQ(Con.Install(), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // This console was not published in the system table, so the lookup uses its own handle; the
  // handle exists but lacks the interface.
  EXPECT_EQ(M.BootServices()->HandleProtocol(Con.Handle(), &gKeyCodeInputInterfaceGuid, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Con.KeyCodeInput(), nullptr);
}

TEST(KeyCodeInputConsole, TheSampleBoardsConsoleCarriesIt) {
  Machine M;
  SampleBoard Board(M);
  M.RunPowerOnHooks();
  VOID *Interface = nullptr;
  EXPECT_EQ(M.BootServices()->HandleProtocol(M.SystemTable()->ConsoleInHandle, &gKeyCodeInputInterfaceGuid, &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, Board.CurrentConsole()->KeyCodeInput());
}

}  // namespace
}  // namespace sim::testing
