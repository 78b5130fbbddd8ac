// The UCS-2 and ASCII formatters: every case runs through both, and the
// Length forms must agree with what was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "tests/platform/FakeFirmware.h"
#include "tests/platform/TestText.h"

namespace {

using fake::FirmwareTest;

// Size of the output arrays in characters, not bytes, for both encodings. The texts formatted
// through Format must be shorter than this, or written and needed lengths would no longer agree.
constexpr UINTN kOutputMax = 256;
// Fills the buffers of the cut tests before formatting. As a CHAR16 it is the single value 0x005A,
// not two such bytes.
constexpr uint8_t kGuardByte = 0x5A;
constexpr size_t kGuardChars = 8;

// The length function takes a VA_LIST, so this wrapper turns a normal variadic call into one. The
// marker has to be ended before returning.
UINTN AsciiLength(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiVSPrintLength(Format, Marker);
  VA_END(Marker);
  return Length;
}

UINTN Ucs2Length(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = VSPrintLength(Format, Marker);
  VA_END(Marker);
  return Length;
}

// Result of one format run through both engines. The four counts are in characters and leave out
// the terminator.
struct Formatted {
  std::string Format;
  std::string Ascii;
  std::string Ucs2;
  UINTN AsciiWritten = 0;
  UINTN Ucs2Written = 0;
  UINTN AsciiNeeded = 0;
  UINTN Ucs2Needed = 0;
};

// Formats with both engines; %s arguments are UCS-2 and %a ASCII in both.
template <typename... Args>
Formatted Format(const char *FormatText, Args... Arguments) {
  Formatted Result;
  Result.Format = FormatText;
  // Kept in a named variable because two calls below use its c_str pointer.
  std::u16string WideFormat = fake::Widen(FormatText);
  CHAR8 Ascii[kOutputMax];
  CHAR16 Ucs2[kOutputMax];
  // The arguments go through C variadic passing, so their types in a test case matter: the
  // formatter takes from the list what the format says. That is why widths for * are cast to UINTN
  // and characters to CHAR16 in the cases below.
  Result.AsciiWritten = AsciiSPrint(Ascii, kOutputMax, FormatText, Arguments...);
  Result.Ucs2Written = SPrint(Ucs2, kOutputMax, WideFormat.c_str(), Arguments...);
  Result.AsciiNeeded = AsciiLength(FormatText, Arguments...);
  Result.Ucs2Needed = Ucs2Length(WideFormat.c_str(), Arguments...);
  Result.Ascii = Ascii;
  Result.Ucs2 = fake::Narrow(Ucs2);
  return Result;
}

// Actual is already formatted when the case list is built; ExpectFormats only compares.
struct FormatCase {
  std::string Expected;
  Formatted Actual;
};

// Compares both texts with the one expected string and the four counts with its size. Written and
// needed lengths must be equal here because none of these outputs is cut.
void ExpectFormats(const std::vector<FormatCase> &Cases) {
  for (const FormatCase &Case : Cases) {
    SCOPED_TRACE("format \"" + Case.Actual.Format + "\"");
    EXPECT_EQ(Case.Actual.Ascii, Case.Expected);
    EXPECT_EQ(Case.Actual.Ucs2, Case.Expected);
    EXPECT_EQ(Case.Actual.AsciiWritten, Case.Expected.size());
    EXPECT_EQ(Case.Actual.Ucs2Written, Case.Expected.size());
    EXPECT_EQ(Case.Actual.AsciiNeeded, Case.Expected.size());
    EXPECT_EQ(Case.Actual.Ucs2Needed, Case.Expected.size());
  }
}

// Uses the firmware fixture because the PoolPrint tests allocate from its pool.
class FormatterTest : public FirmwareTest {};

// Covers the ends of the 32-bit and 64-bit ranges. The smallest signed values are the delicate
// ones, because their magnitude does not fit the signed type: 2147483648 is one more than
// INT32_MAX. Without l only the low 32 bits count, so 0x100000001 prints as 1.
TEST_F(FormatterTest, SignedAndUnsignedDecimal) {
  ExpectFormats({
      {"42", Format("%d", 42)},
      {"-42", Format("%d", -42)},
      {"42", Format("%i", 42)},
      {"0", Format("%d", 0)},
      {"-2147483648", Format("%d", INT32_MIN)},
      {"2147483647", Format("%d", INT32_MAX)},
      {"4294967295", Format("%u", UINT32_MAX)},
      // Without l the argument is 32 bits wide.
      {"-1", Format("%d", 0xFFFFFFFFu)},
      {"1", Format("%u", 0x100000001ULL)},
      {"-9223372036854775808", Format("%ld", INT64_MIN)},
      {"9223372036854775807", Format("%Ld", INT64_MAX)},
      {"-1", Format("%ld", (INT64)-1)},
      {"18446744073709551615", Format("%lu", UINT64_MAX)},
      {"4294967296", Format("%lu", 0x100000000ULL)},
  });
}

// Hex prints the bit pattern, so -1 without l is eight f digits. A pointer always fills 16
// upper-case digits, with zeros in front.
TEST_F(FormatterTest, Hexadecimal) {
  ExpectFormats({
      {"deadbeef", Format("%x", 0xDEADBEEFu)},
      {"DEADBEEF", Format("%X", 0xDEADBEEFu)},
      {"0", Format("%x", 0)},
      {"ffffffff", Format("%x", -1)},
      {"1", Format("%x", 0x100000001ULL)},
      {"100000001", Format("%lx", 0x100000001ULL)},
      {"FFFFFFFFFFFFFFFF", Format("%lX", UINT64_MAX)},
      {"ffffffffffffffff", Format("%Lx", UINT64_MAX)},
      {"00000000DEADBEEF", Format("%p", reinterpret_cast<VOID *>(0xDEADBEEFULL))},
  });
}

// Pins which flag wins: minus beats zero, plus beats space, and plus has no effect on unsigned or
// hex numbers. The sign counts towards the width, so 42 with %+05d becomes +0042. With %7.5d the
// precision first makes 00042, and the width then adds two spaces.
TEST_F(FormatterTest, WidthPrecisionAndFlags) {
  ExpectFormats({
      {"   42", Format("%5d", 42)},
      {"42   ", Format("%-5d", 42)},
      {"00042", Format("%05d", 42)},
      {"-0042", Format("%05d", -42)},
      {"  -42", Format("%5d", -42)},
      {"-42  ", Format("%-05d", -42)},
      {"42", Format("%1d", 42)},
      {"+42", Format("%+d", 42)},
      {"-42", Format("%+d", -42)},
      {"+0", Format("%+d", 0)},
      {" 42", Format("% d", 42)},
      {"+42", Format("%+ d", 42)},
      {"42", Format("%+u", 42)},
      {"ff", Format("%+x", 255)},
      {"+0042", Format("%+05d", 42)},
      {"00ff", Format("%04x", 255)},
      {"  FF", Format("%4X", 255)},
      {"00042", Format("%.5d", 42)},
      {"-00042", Format("%.5d", -42)},
      {"  00042", Format("%7.5d", 42)},
      // A precision sets the digits, so the zero flag does not fill.
      {"  042", Format("%05.3d", 42)},
      {"42", Format("%.1d", 42)},
      {"   42", Format("%*d", (UINTN)5, 42)},
      {"42   ", Format("%-*d", (UINTN)5, 42)},
      {" 0042", Format("%*.*d", (UINTN)5, (UINTN)4, 42)},
      {"0000000000000042", Format("%016lx", 0x42ULL)},
  });
}

// Separators count towards the width. With %0,7d the number 1000 becomes 1,000, which is five
// characters, so two zeros go in front; these filling zeros are not grouped themselves.
TEST_F(FormatterTest, DigitGrouping) {
  ExpectFormats({
      {"0", Format("%,d", 0)},
      {"999", Format("%,d", 999)},
      {"1,000", Format("%,d", 1000)},
      {"1,234,567", Format("%,d", 1234567)},
      {"-1,234", Format("%,d", -1234)},
      {"4,294,967,295", Format("%,u", UINT32_MAX)},
      {"18,446,744,073,709,551,615", Format("%,lu", UINT64_MAX)},
      {"-9,223,372,036,854,775,808", Format("%,ld", INT64_MIN)},
      {"  1,000", Format("%,7d", 1000)},
      {"001,000", Format("%0,7d", 1000)},
      // Only decimal numbers are grouped.
      {"f4240", Format("%,x", 1000000)},
  });
}

TEST_F(FormatterTest, CharactersAndStrings) {
  // Typed null pointers, so that the template passes on the same argument types as for real
  // strings.
  const CHAR16 *NullUcs2 = nullptr;
  const CHAR8 *NullAscii = nullptr;
  // Precision cuts the text before width pads it: %5.2s turns hello into he and then adds three
  // spaces. The substitute (null) is cut in the same way, which gives (nu for a precision of 3.
  ExpectFormats({
      {"hello", Format("%s", u"hello")},
      {"hello", Format("%a", "hello")},
      // %S is ASCII here, as in the rest of this system.
      {"hello", Format("%S", "hello")},
      {"", Format("%s", u"")},
      {"  hi", Format("%4a", "hi")},
      {"hi  ", Format("%-4s", u"hi")},
      {"he", Format("%.2a", "hello")},
      {"   he", Format("%5.2s", u"hello")},
      {"hello", Format("%.9a", "hello")},
      {"  abc", Format("%*.*a", (UINTN)5, (UINTN)3, "abcdef")},
      {"(null)", Format("%s", NullUcs2)},
      {"(null)", Format("%a", NullAscii)},
      {"(nu", Format("%.3a", NullAscii)},
      {"A", Format("%c", (CHAR16)'A')},
      {"  A", Format("%3c", (CHAR16)'A')},
      {"A  ", Format("%-3c", (CHAR16)'A')},
      {"x=1 y=ab z=Q", Format("x=%d y=%a z=%c", 1, "ab", (CHAR16)'Q')},
  });
}

TEST_F(FormatterTest, Guids) {
  const EFI_GUID *NullGuid = nullptr;
  // Small field values show that leading zeros are kept in each group, and the last two bytes, 0A
  // and FF, show the difference between %g and %G.
  EFI_GUID Mixed = {0x00000001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0xFF}};
  ExpectFormats({
      {"8be4df61-93ca-11d2-aa0d-00e098032b8c", Format("%g", &gEfiGlobalVariableGuid)},
      {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", Format("%G", &gEfiGlobalVariableGuid)},
      {"00000001-0002-0003-0405-060708090aff", Format("%g", &Mixed)},
      {"[00000001-0002-0003-0405-060708090AFF]", Format("[%G]", &Mixed)},
      {"(null)", Format("%g", NullGuid)},
  });
}

// A status is a 64-bit argument, and error codes have the top bit set, so error 100 prints as
// 0x8000000000000064 and warning 100 as 0x64. Code 29 has no name and prints as 1D. The last case
// checks that the argument after the status is still read correctly.
TEST_F(FormatterTest, StatusNames) {
  ExpectFormats({
      {"Success", Format("%r", EFI_SUCCESS)},
      {"Not Found", Format("%r", EFI_NOT_FOUND)},
      {"Buffer Too Small", Format("%r", EFI_BUFFER_TOO_SMALL)},
      {"Warning Stale Data", Format("%r", EFI_WARN_STALE_DATA)},
      {"Unknown status 0x8000000000000064", Format("%r", EfiErrorCode(100))},
      {"Unknown status 0x64", Format("%r", EfiWarningCode(100))},
      {"Unknown status 0x800000000000001D", Format("%r", EfiErrorCode(29))},
      {"  Not Found", Format("%11r", EFI_NOT_FOUND)},
      {"Not Found  ", Format("%-11r", EFI_NOT_FOUND)},
      {"status: Device Error (7)", Format("status: %r (%d)", EFI_DEVICE_ERROR, 7)},
  });
}

// An unknown conversion is copied with its flags, width and precision, and takes no argument. In
// "%w%d" the 7 therefore still belongs to %d, which gives %w7.
TEST_F(FormatterTest, PercentAndUnknownConversionsAreCopied) {
  ExpectFormats({
      {"%", Format("%%")},
      {"100%", Format("100%%")},
      {"%q", Format("%q")},
      {"a%5qb", Format("a%5qb")},
      {"%-08.3lq", Format("%-08.3lq")},
      {"%w7", Format("%w%d", 7)},
      // A conversion cut off by the end of the format.
      {"abc%", Format("abc%")},
      {"abc%-5", Format("abc%-5")},
      {"%l", Format("%l")},
      {"plain text", Format("plain text")},
  });
}

TEST_F(FormatterTest, NonAsciiTextIsNarrowedOnlyForAsciiOutput) {
  CHAR8 Ascii[16];
  CHAR16 Ucs2[16];
  AsciiSPrint(Ascii, ARRAY_SIZE(Ascii), "%s|%c", u"\u00E9\u263A", (CHAR16)0x263A);
  EXPECT_STREQ(Ascii, "??|?");
  SPrint(Ucs2, ARRAY_SIZE(Ucs2), u"%s|%c", u"\u00E9\u263A", (CHAR16)0x263A);
  EXPECT_EQ(std::u16string(Ucs2), u"\u00E9\u263A|\u263A");

  // ASCII text passes byte for byte into ASCII output, and widens.
  AsciiSPrint(Ascii, ARRAY_SIZE(Ascii), "%a", "\xC3\xA9");
  EXPECT_STREQ(Ascii, "\xC3\xA9");
  // The byte 0xE9 has to widen as an unsigned value. Sign extension of a signed char would give
  // 0xFFE9 instead of 0x00E9.
  SPrint(Ucs2, ARRAY_SIZE(Ucs2), u"%a", "\xE9");
  EXPECT_EQ(std::u16string(Ucs2), u"\u00E9");
}

//
// Cut output: every Count from 0 to past the whole length, with a guard
// area behind the buffer that must stay untouched.
//
template <typename CharT, typename FormatFunction>
void ExpectCutCleanly(const std::u16string &Expected, FormatFunction FormatInto) {
  // The full text first fits at size + 1, where the terminator has room too. Going one further
  // covers a buffer with space to spare.
  for (size_t Count = 0; Count <= Expected.size() + 2; Count++) {
    SCOPED_TRACE("Count " + std::to_string(Count));
    // The buffer is larger than the Count passed on, so a small overrun lands in the guard area
    // and is seen by the check at the end.
    std::vector<CharT> Buffer(Count + kGuardChars, static_cast<CharT>(kGuardByte));
    UINTN Written = FormatInto(Buffer.data(), Count);
    // One place is reserved for the terminator: Count 5 keeps four characters. Count 0 leaves no
    // room even for that, so nothing may be written.
    size_t Kept = Count == 0 ? 0 : std::min(Expected.size(), Count - 1);
    EXPECT_EQ(Written, Kept);
    for (size_t Index = 0; Index < Kept; Index++) {
      EXPECT_EQ(static_cast<char16_t>(Buffer[Index]), Expected[Index]) << "at " << Index;
    }
    size_t Untouched = Kept;
    if (Count != 0) {
      EXPECT_EQ(Buffer[Kept], 0) << "not terminated";
      Untouched = Kept + 1;
    }
    // This starts right behind the terminator and not at Count, so unused space inside the buffer
    // must stay untouched as well.
    for (size_t Index = Untouched; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], static_cast<CharT>(kGuardByte)) << "overrun at " << Index;
    }
  }
}

TEST_F(FormatterTest, CutsOutputAtEveryCountWithoutOverrun) {
  // The text has 26 characters, so Count runs from 0 to 28 and 27 is the first to hold it whole.
  // Cuts fall inside padding, strings, hex digits and the signed number.
  const std::u16string Expected = u"id=   42,name=disk,0x1F,-7";
  ExpectCutCleanly<CHAR8>(Expected, [](CHAR8 *Buffer, UINTN Count) {
    return AsciiSPrint(Buffer, Count, "id=%5d,name=%a,0x%X,%d", 42, "disk", 0x1F, -7);
  });
  ExpectCutCleanly<CHAR16>(Expected, [](CHAR16 *Buffer, UINTN Count) {
    return SPrint(Buffer, Count, u"id=%5d,name=%s,0x%X,%d", 42, u"disk", 0x1F, -7);
  });
  // The length form has no buffer, so it reports the full 26 characters.
  EXPECT_EQ(AsciiLength("id=%5d,name=%a,0x%X,%d", 42, "disk", 0x1F, -7), Expected.size());
}

TEST_F(FormatterTest, CutsPaddingAndGuidsWithoutOverrun) {
  // A GUID takes 36 characters, so the width of 40 adds four spaces. The cuts therefore fall
  // within the padding, the GUID and the closing bracket.
  const std::u16string Expected = u"[    8BE4DF61-93CA-11D2-AA0D-00E098032B8C]";
  ExpectCutCleanly<CHAR16>(Expected, [](CHAR16 *Buffer, UINTN Count) {
    return SPrint(Buffer, Count, u"[%40G]", &gEfiGlobalVariableGuid);
  });
  ExpectCutCleanly<CHAR8>(u"Unknown status 0x8000000000000064", [](CHAR8 *Buffer, UINTN Count) {
    return AsciiSPrint(Buffer, Count, "%r", EfiErrorCode(100));
  });
}

// With no buffer the return value is 0 even though Count is 16: it tells what was written, not
// what would be needed.
TEST_F(FormatterTest, NullBufferWritesNothing) {
  EXPECT_EQ(AsciiSPrint(nullptr, 16, "%d", 12345), 0u);
  EXPECT_EQ(SPrint(nullptr, 16, u"%d", 12345), 0u);
}

TEST_F(FormatterTest, HugeWidthIsCountedNotWritten) {
  // About 10^12 characters, far more than could be stepped through one by one in a test, and too
  // large for a 32-bit counter.
  const UINTN Width = 1ULL << 40;
  CHAR8 Buffer[8];
  // Eight places hold seven characters and the terminator. The digit belongs at the very end of
  // the padding, so only spaces reach the buffer.
  EXPECT_EQ(AsciiSPrint(Buffer, sizeof(Buffer), "%*d", Width, 7), 7u);
  EXPECT_STREQ(Buffer, "       ");
  EXPECT_EQ(AsciiLength("%*d", Width, 7), Width);
  // With left alignment the padding lies between the digit and the bar, and the bar adds one more
  // character to the count.
  EXPECT_EQ(AsciiLength("%-*d|", Width, 7), Width + 1);
}

TEST_F(FormatterTest, PoolPrintAllocatesExactlyTheOutput) {
  CHAR16 *Text = PoolPrint(u"%s-%d-%G", u"disk", 12, &gEfiGlobalVariableGuid);
  ASSERT_NE(Text, nullptr);
  const std::string Expected = "disk-12-8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  EXPECT_EQ(fake::Narrow(Text), Expected);
  // The text has 8 characters before the GUID and 36 in it. With the terminator that makes 45
  // characters, or 90 bytes.
  EXPECT_EQ(Firmware().AllocationSize(Text), (Expected.size() + 1) * sizeof(CHAR16));
  FreePool(Text);

  // An empty result is still an allocation, holding just the terminator, and it has to be freed
  // like any other.
  CHAR16 *Empty = PoolPrint(u"");
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], 0);
  EXPECT_EQ(Firmware().AllocationSize(Empty), sizeof(CHAR16));
  FreePool(Empty);
}

TEST_F(FormatterTest, PoolPrintFailsCleanlyWithoutMemory) {
  // The failure applies to one allocation, and PoolPrint must answer it with null and leave
  // nothing allocated.
  Firmware().FailNextAllocation();
  EXPECT_EQ(PoolPrint(u"%d", 1), nullptr);
  EXPECT_EQ(Firmware().LiveAllocations(), 0u);
}

//
// Status names.
//
TEST_F(FormatterTest, EveryStatusCodeHasItsName) {
  const std::vector<std::pair<EFI_STATUS, std::string>> Names = {
      {EFI_SUCCESS, "Success"},
      {EFI_LOAD_ERROR, "Load Error"},
      {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_UNSUPPORTED, "Unsupported"},
      {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
      {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
      {EFI_NOT_READY, "Not Ready"},
      {EFI_DEVICE_ERROR, "Device Error"},
      {EFI_WRITE_PROTECTED, "Write Protected"},
      {EFI_OUT_OF_RESOURCES, "Out of Resources"},
      {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
      {EFI_VOLUME_FULL, "Volume Full"},
      {EFI_NO_MEDIA, "No Media"},
      {EFI_MEDIA_CHANGED, "Media Changed"},
      {EFI_NOT_FOUND, "Not Found"},
      {EFI_ACCESS_DENIED, "Access Denied"},
      {EFI_NO_RESPONSE, "No Response"},
      {EFI_NO_MAPPING, "No Mapping"},
      {EFI_TIMEOUT, "Time Out"},
      {EFI_NOT_STARTED, "Not Started"},
      {EFI_ALREADY_STARTED, "Already Started"},
      {EFI_ABORTED, "Aborted"},
      {EFI_ICMP_ERROR, "ICMP Error"},
      {EFI_TFTP_ERROR, "TFTP Error"},
      {EFI_PROTOCOL_ERROR, "Protocol Error"},
      {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
      {EFI_SECURITY_VIOLATION, "Security Violation"},
      {EFI_CRC_ERROR, "CRC Error"},
      {EFI_END_OF_MEDIA, "End of Media"},
      {EFI_END_OF_FILE, "End of File"},
      {EFI_INVALID_LANGUAGE, "Invalid Language"},
      {EFI_COMPROMISED_DATA, "Compromised Data"},
      {EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"},
      {EFI_HTTP_ERROR, "HTTP Error"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
      {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
      {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
      {EFI_WARN_STALE_DATA, "Warning Stale Data"},
      {EFI_WARN_FILE_SYSTEM, "Warning File System"},
      {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
  };
  // Checks the lookup function and the %r conversion against the same name, so the two cannot
  // drift apart.
  for (const auto &[Status, Name] : Names) {
    SCOPED_TRACE(Name);
    EXPECT_STREQ(EfiStatusName(Status), Name.c_str());
    EXPECT_EQ(Format("%r", Status).Ascii, Name);
  }
}

TEST_F(FormatterTest, CodesWithoutANameAreUnknown) {
  // Codes 29 and 30 lie in a gap between named errors, while error 36 and warning 8 come just
  // after the last named ones. MAX_UINT64 is an error with the largest possible code. Error code 0
  // has just the top bit set and must not be taken for success. The lookup answers Unknown for
  // these, while %r also prints the number.
  for (EFI_STATUS Status : {EfiErrorCode(29), EfiErrorCode(30), EfiErrorCode(36), EfiWarningCode(8),
                            MAX_UINT64, EfiErrorCode(0)}) {
    EXPECT_STREQ(EfiStatusName(Status), "Unknown") << std::hex << Status;
  }
}

}  // namespace
