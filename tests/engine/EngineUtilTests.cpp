// The engine's small routines whose exact behaviour the rest relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/util/EngineUtil.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "sim/DevicePathBuilder.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"

namespace {

// Pins down exact results of small engine routines on a simulated machine: variable copies, hex
// text in both directions, wide strings, device paths, weekdays and protocol signalling. Every
// test builds its own machine through the fixture, and the routines that need boot services,
// variables or pool memory work against it. Several outputs start from values the routine would
// not produce, so a result that was never written shows up. Buffers the routines return belong to
// the test, which frees them.
class EngineUtilTest : public ::testing::Test {
 protected:
  sim::Machine M;
};

std::vector<uint8_t> Bytes(const UINT8 *Data, UINTN Size) { return std::vector<uint8_t>(Data, Data + Size); }

TEST_F(EngineUtilTest, ReadVariableCopyAddsATerminatingZeroByte) {
  constexpr EFI_GUID Guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  M.RuntimeServices()->SetVariable(u"Two", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, "ab");
  // The preset 99 shows that the call writes Size; the added terminator is not counted in it, so
  // two stored bytes answer 2.
  UINTN Size = 99;
  UINT32 Attributes = 0;
  auto *Data = static_cast<UINT8 *>(ReadVariableCopy(u"Two", &Guid, &Attributes, &Size));
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Data[0], 'a');
  EXPECT_EQ(Data[2], 0) << "the third byte is the added terminator";
  FreePool(Data);
  // A missing variable gives null and sets Size to 0 instead of leaving the earlier 2; the
  // attributes pointer may be null.
  EXPECT_EQ(ReadVariableCopy(u"Missing", &Guid, nullptr, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(EngineUtilTest, HexTextConversionsOfConfigurationStrings) {
  // Plain conversion reads the text as one number and stores its low byte first: 1A2 gives A2, 01.
  // The wide form takes four digits per character and keeps the characters in text order. Reading
  // stops at the first character that is no hex digit, so G1 succeeds with no bytes.
  struct Case {
    const CHAR16 *Text;
    bool WideChars;
    std::vector<uint8_t> Expected;
    UINTN Digits;
  } Cases[] = {
      {u"1A2", false, {0xA2, 0x01}, 3},
      {u"G1", false, {}, 0},
      {u"ff&WIDTH", false, {0xFF}, 2},
      {u"0041", true, {0x41, 0x00}, 4},
      {u"00a1", true, {0xA1, 0x00}, 4},
      {u"00410042", true, {0x41, 0x00, 0x42, 0x00}, 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Text, C.Text + 2));
    UINT8 Out[8] = {};
    UINTN Size = sizeof(Out);
    // The preset 77 shows that the digit count is written even when it is 0.
    UINTN Digits = 77;
    EFI_STATUS Status =
        C.WideChars ? HexTextToWideChars(Out, &Size, C.Text, &Digits) : HexTextToBytes(Out, &Size, C.Text, &Digits);
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Bytes(Out, Size), C.Expected);
    EXPECT_EQ(Digits, C.Digits);
  }
  // Three digits need two bytes, so a one-byte buffer is refused and Size reports 2. The digit
  // count pointer may be null.
  UINT8 One[1];
  UINTN Size = 1;
  EXPECT_EQ(HexTextToBytes(One, &Size, u"1A2", nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2u) << "the size it needs";
}

TEST_F(EngineUtilTest, ValuesAndStringsBecomeConfigurationHex) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  const UINT8 Number[] = {0x34, 0x12};
  ASSERT_EQ(ValueToConfigHex(&Text, &Size, Number, sizeof(Number)), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"1234");
  EXPECT_EQ(Size, 5 * sizeof(CHAR16));
  FreeAndClear(&Text);
  // Wide text ends at its first null character: the six trailing zero bytes add no digits, and
  // each character becomes four digits.
  const UINT8 String[10] = {'A', 0, 'B', 0};
  ASSERT_EQ(ValueToConfigHex(&Text, &Size, String, sizeof(String)), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"00410042");
  FreeAndClear(&Text);

  CHAR16 Wide[32];
  // Size is in bytes here: two characters need eight digits and a terminator, nine CHAR16 or 18
  // bytes. The next call reuses that 18 as its capacity. Its literal is the single character 0xAB,
  // because the escape takes in all the hex digits after it.
  Size = 4;
  EXPECT_EQ(WideStringToConfigHex(Wide, &Size, u"AB"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 18u);
  ASSERT_EQ(WideStringToConfigHex(Wide, &Size, u"\x00AB"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), u"00ab") << "lower case";

  CHAR16 Buffer[8];
  const UINT8 Memory[] = {0x0A, 0xBC};
  BufferToConfigHex(Buffer, Memory, sizeof(Memory));
  EXPECT_EQ(std::u16string(Buffer), u"0abc") << "memory order";

  // Size counts characters here, four digits and the terminator, where ValueToConfigHex above
  // answered the same length in bytes.
  CHAR16 Reversed[8] = {};
  BytesToHexTextReversed(Reversed, &Size, Memory, sizeof(Memory), 4);
  EXPECT_EQ(std::u16string(Reversed), u"BC0A") << "a little-endian number reads most significant first";
  EXPECT_EQ(Size, 5u);
}

TEST_F(EngineUtilTest, WideStringHelpers) {
  // The result is the difference of the first unequal characters within N. A string that ends
  // early compares as 0 there, hence minus 'c', and N of 0 is equal.
  struct Case {
    const CHAR16 *A, *B;
    UINTN N;
    INTN Expected;
  } Compares[] = {
      {u"abc", u"abd", 2, 0}, {u"abc", u"abd", 3, u'c' - u'd'}, {u"ab", u"abc", 3, -u'c'}, {u"", u"x", 0, 0},
  };
  for (const Case &C : Compares) {
    EXPECT_EQ(CompareWideStringN(C.A, C.B, C.N), C.Expected);
  }
  const CHAR16 *Text = u"boot order";
  EXPECT_EQ(FindWideSubstring(Text, u""), Text);
  EXPECT_EQ(FindWideSubstring(Text, u"order"), Text + 5) << "a match that ends with the text";
  EXPECT_EQ(FindWideSubstring(Text, u"orders"), nullptr);
  // AppendWideString is told no capacity, so the buffer must have the room: 4 + 4 characters and a
  // terminator, 9 of 16.
  CHAR16 Buffer[16] = u"Boot";
  AppendWideString(Buffer, u"0001");
  EXPECT_EQ(std::u16string(Buffer), u"Boot0001");
}

TEST_F(EngineUtilTest, FilePathsOnHandlesAndJoinedPaths) {
  std::vector<UINT8> Disk = sim::DevicePathBuilder().PciRoot().Sata(0).Build();
  EFI_HANDLE Handle = nullptr;
  // The handle carries a pointer into Disk, so Disk must stay alive and unchanged while the path
  // is built from it.
  M.BootServices()->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Disk.data());
  EFI_DEVICE_PATH_PROTOCOL *Path = BuildFilePathOnHandle(Handle, u"\\EFI\\A.EFI");
  ASSERT_NE(Path, nullptr);
  std::vector<UINT8> Expected = sim::DevicePathBuilder().PciRoot().Sata(0).FilePath(u"\\EFI\\A.EFI").Build();
  // The size is asserted first because the comparison below reads that many bytes from Path.
  ASSERT_EQ(GetDevicePathSize(Path), Expected.size());
  EXPECT_EQ(std::memcmp(Path, Expected.data(), Expected.size()), 0);
  FreePool(Path);

  EFI_DEVICE_PATH_PROTOCOL *Empty = JoinDevicePaths(nullptr, nullptr);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(GetDevicePathSize(Empty), 4u) << "a lone end node";
  FreePool(Empty);
  EXPECT_EQ(M.Memory().ImageLeaks().size(), 0u);
}

TEST_F(EngineUtilTest, DayOfWeekOverTwoCenturies) {
  // Weekdays count from Sunday as 0. The last day of February 2100 and 1 March are neighbours, 0
  // and 1, because 2100 is no leap year, while 2000 has its 29 February.
  struct Case {
    UINT16 Year;
    UINT8 Month, Day;
    UINTN Weekday;
  } Cases[] = {
      {2000, 1, 1, 6}, {2000, 2, 29, 2}, {1990, 3, 1, 4}, {2100, 2, 28, 0}, {2100, 3, 1, 1}, {2026, 12, 18, 5},
  };
  for (const Case &C : Cases) {
    EFI_TIME T = {};
    T.Year = C.Year;
    T.Month = C.Month;
    T.Day = C.Day;
    EXPECT_EQ(GetDayOfWeek(&T), C.Weekday) << C.Year << "-" << int(C.Month) << "-" << int(C.Day);
  }
  // Against the calendar for every day from 1900 to 2100.
  static const int DaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  UINTN Expected = 1;  // 1 January 1900 was a Monday
  for (int Year = 1900; Year <= 2100; Year++) {
    bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    for (int Month = 1; Month <= 12; Month++) {
      int Days = DaysIn[Month - 1] + (Month == 2 && Leap ? 1 : 0);
      for (int Day = 1; Day <= Days; Day++) {
        EFI_TIME T = {};
        T.Year = static_cast<UINT16>(Year);
        T.Month = static_cast<UINT8>(Month);
        T.Day = static_cast<UINT8>(Day);
        // An assertion stops at the first wrong day; otherwise one mistake could report tens of
        // thousands.
        ASSERT_EQ(GetDayOfWeek(&T), Expected) << Year << "-" << Month << "-" << Day;
        Expected = (Expected + 1) % 7;
      }
    }
  }
}

// The notify function has the firmware's fixed signature and gets a null context here, so it
// counts in a global that the test resets.
int gHeard = 0;
VOID EFIAPI Hear(EFI_EVENT, VOID *) { gHeard++; }

TEST_F(EngineUtilTest, SignalProtocolEventReachesArrivalListeners) {
  constexpr EFI_GUID Notice = {0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int &Heard = gHeard;
  Heard = 0;
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  M.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Hear, nullptr, &Event);
  // Registration has to come before the signal, since listeners hear of installations made after
  // they register.
  M.BootServices()->RegisterProtocolNotify(&Notice, Event, &Registration);
  EXPECT_EQ(SignalProtocolEvent(&Notice), EFI_SUCCESS);
  EXPECT_EQ(Heard, 1);
  EXPECT_TRUE(M.Protocols().HandlesWith(Notice).empty()) << "the interface is gone again";
}

}  // namespace
