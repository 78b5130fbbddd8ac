// Values of every type code as texts and back, digit counts and the
// freeing of option data, with the pool's live blocks checked.
#include <cstring>
#include <string>

#include "platform/Library/MemoryAllocationLib.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/controls/ValueText.h"

namespace toolkit::testing {
namespace {

// Checks conversions between typed values and UTF-16 texts in both directions, mostly through
// tables of cases. Results come back as pool blocks owned by the caller, so the larger tests note
// the number of live blocks first and compare it at the end to catch leaks. The last test covers
// the release of option data, where a kind code decides what is freed.
class ValueTextTest : public ToolkitTest {};

// Copies the text and frees the original, so a result can be compared without leaking. A null
// result becomes "<null>", which keeps it apart from an empty text in the tables.
std::u16string Take(CHAR16 *Text) {
  std::u16string Copy = Text != NULL ? std::u16string(reinterpret_cast<const char16_t *>(Text)) : u"<null>";
  if (Text != NULL) {
    FreePool(Text);
  }
  return Copy;
}

// A UEFI time record: year, month, day, hour, minute, second.
struct TIME_RECORD {
  // The order and sizes matter, because the conversions receive only an untyped pointer to this
  // record and read the fields from memory.
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad;
};

TEST_F(ValueTextTest, ValuesBecomeTheirTexts) {
  // Taken before any conversion, so a block left over from any row shows up in the final
  // comparison.
  const size_t Before = M.Memory().LiveCount();
  UINT16 AllOnes16 = 0xFFFF;
  UINT8 Byte = 0xFF, Two = 2, Zero8 = 0;
  UINT64 AllOnes64 = ~0ull;
  INT64 Smallest = INT64_MIN;
  TIME_RECORD Date = {2024, 7, 3, 9, 5, 7, 0};
  // Every field has more digits than a real date or time. The full date would be "200/201/65535"
  // with 13 characters, and it is cut to the 10 that "07/03/2024" needs.
  TIME_RECORD Huge = {65535, 200, 201, 255, 254, 253, 0};
  // The type sets the width and the format sets the reading, so the byte 0xFF is -1 when signed.
  // An unknown format gives an empty text, while an unknown type gives null.
  struct Case {
    const VOID *Value;
    UINT32 Type;
    UINT8 Format;
    const char16_t *Text;
  } Cases[] = {
      {&AllOnes16, VALUE_TYPE_UINT16, VALUE_FORMAT_UNSIGNED, u"65535"},
      {&AllOnes16, VALUE_TYPE_UINT16, VALUE_FORMAT_HEX, u"FFFF"},
      {&Byte, VALUE_TYPE_INT8, VALUE_FORMAT_SIGNED, u"-1"},
      {&Zero8, VALUE_TYPE_UINT8, VALUE_FORMAT_SIGNED, u"0"},
      {&Zero8, VALUE_TYPE_UINT8, VALUE_FORMAT_HEX, u"0"},
      {&Date, VALUE_TYPE_DATE, 0, u"07/03/2024"},
      {&Date, VALUE_TYPE_TIME, 0, u"09:05:07"},
      {&Date, VALUE_TYPE_SHORT_TIME, 0, u"09:05"},
      {&Two, VALUE_TYPE_BOOLEAN, 0, u"1"},
      {u"copy", VALUE_TYPE_TEXT, 0, u"copy"},
      {u"shown", VALUE_TYPE_DISPLAY_TEXT, 0, u"shown"},
      {&AllOnes64, VALUE_TYPE_UINT64, VALUE_FORMAT_UNSIGNED, u"18446744073709551615"},
      {&AllOnes64, VALUE_TYPE_UINT64, VALUE_FORMAT_SIGNED, u"-1"},
      {&Smallest, VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, u"-9223372036854775808"},
      {&Byte, VALUE_TYPE_UINT8, 0x30, u""},
      // Fields too wide for their buffers are cut, never written past.
      {&Huge, VALUE_TYPE_DATE, 0, u"200/201/65"},
      {&Huge, VALUE_TYPE_TIME, 0, u"255:254:"},
      {&Huge, VALUE_TYPE_SHORT_TIME, 0, u"255:2"},
      {&Byte, 117, 0, u"<null>"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Take(ValueToText(C.Value, C.Type, C.Format)), C.Text) << C.Type << " " << (int)C.Format;
  }
  EXPECT_EQ(M.Memory().LiveCount(), Before);
}

// A minus sign counts as a digit, so -1 needs 2. Zero counts as 0 digits although its text is "0",
// so the count alone does not give the length of the text.
TEST_F(ValueTextTest, DigitCountsFollowTheFormat) {
  UINT8 MinusOne = 0xFF, Zero = 0;
  UINT16 Big = 0xFFFF;
  UINT64 AllOnes = ~0ull;
  struct Case {
    const VOID *Value;
    UINT32 Type;
    UINT8 Format;
    UINT16 Digits;
  } Cases[] = {{&MinusOne, VALUE_TYPE_INT8, VALUE_FORMAT_SIGNED, 2},  {&Zero, VALUE_TYPE_UINT8, VALUE_FORMAT_SIGNED, 0},
               {&Zero, VALUE_TYPE_UINT8, VALUE_FORMAT_HEX, 0},         {&Big, VALUE_TYPE_UINT16, VALUE_FORMAT_UNSIGNED, 5},
               {&Big, VALUE_TYPE_UINT16, VALUE_FORMAT_HEX, 4},         {&AllOnes, VALUE_TYPE_UINT64, VALUE_FORMAT_UNSIGNED, 20},
               {&AllOnes, VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, 2},   {&Big, VALUE_TYPE_UINT16, 0x30, 0}};
  for (const Case &C : Cases) {
    // The format comes before the type here, the reverse of ValueToText, and swapped integer
    // arguments could compile unnoticed.
    EXPECT_EQ(ValueDigitCount(C.Value, C.Format, C.Type), C.Digits) << C.Type << " " << (int)C.Format;
  }
  CHAR16 Buffer[DECIMAL_TEXT_CHARACTERS];
  // The smallest value has no positive counterpart in 64 bits, so simply negating it would
  // overflow. Its text takes 20 characters plus the terminator.
  IntToDecimalText(INT64_MIN, Buffer);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Buffer)), u"-9223372036854775808");
  IntToDecimalText(0, Buffer);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Buffer)), u"0");
}

TEST_F(ValueTextTest, TextsBecomeValues) {
  const size_t Before = M.Memory().LiveCount();
  // Marks rows that expect no value. It works because no row expects 0xDEAD as a real result.
  static constexpr UINT64 kNull = 0xDEAD;
  // Decimal reading stops at the first character that does not fit, so "1A" is 1 and "abc" is 0,
  // whereas a bad hex digit rejects the whole text. Numbers beyond the 64-bit range give no value:
  // 18446744073709551615 passes and one more fails.
  struct Case {
    const char16_t *Text;
    UINT32 Type;
    UINT8 Format;
    UINT64 Value;  // kNull: no value
  } Cases[] = {
      {u"1A", VALUE_TYPE_UINT16, VALUE_FORMAT_UNSIGNED, 1},
      {u"1A", VALUE_TYPE_UINT16, VALUE_FORMAT_HEX, 26},
      {u"12G", VALUE_TYPE_UINT16, VALUE_FORMAT_HEX, kNull},
      {u" -5", VALUE_TYPE_INT32, VALUE_FORMAT_SIGNED, (UINT64)-5},
      {u"abc", VALUE_TYPE_UINT32, VALUE_FORMAT_UNSIGNED, 0},
      {u"", VALUE_TYPE_UINT32, VALUE_FORMAT_HEX, 0},
      {u"18446744073709551615", VALUE_TYPE_UINT64, VALUE_FORMAT_UNSIGNED, ~0ull},
      {u"18446744073709551616", VALUE_TYPE_UINT64, VALUE_FORMAT_UNSIGNED, kNull},
      {u"9223372036854775807", VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, 0x7FFFFFFFFFFFFFFFull},
      {u"9223372036854775808", VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, kNull},
      {u"-9223372036854775808", VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, 0x8000000000000000ull},
      {u"FFFFFFFFFFFFFFFF", VALUE_TYPE_UINT64, VALUE_FORMAT_HEX, ~0ull},
      {u"1FFFFFFFFFFFFFFFF", VALUE_TYPE_UINT64, VALUE_FORMAT_HEX, kNull},
      {u"12", VALUE_TYPE_DISPLAY_TEXT, 0, kNull},
      {u"12", VALUE_TYPE_SHORT_TIME, 0, kNull},
      {u"12", 117, 0, kNull},
  };
  for (const Case &C : Cases) {
    // Starts as a non-null dummy, so a null afterwards proves that the call itself cleared it.
    VOID *Value = (VOID *)(UINTN)1;
    TextToValue(reinterpret_cast<const CHAR16 *>(C.Text), &Value, C.Type, C.Format);
    if (C.Value == kNull) {
      EXPECT_EQ(Value, nullptr) << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
      continue;
    }
    ASSERT_NE(Value, nullptr);
    // Reads eight bytes whatever the type, so the result block must be that large even for a
    // 16-bit value. A negative number is extended to the full width, as with -5.
    EXPECT_EQ(*static_cast<UINT64 *>(Value), C.Value);
    FreePool(Value);
  }
  // No conversion for the editor types: the value stays as given.
  for (UINT32 Type : {VALUE_TYPE_BOOLEAN, VALUE_TYPE_DATE, VALUE_TYPE_TIME}) {
    // An address that is only compared and never followed; the call must neither replace it nor
    // free it.
    VOID *Given = (VOID *)(UINTN)0x1234;
    TextToValue(u"1", &Given, Type, 0);
    EXPECT_EQ(Given, (VOID *)(UINTN)0x1234);
  }
  VOID *Copy = NULL;
  // A password is copied as text, and the copy belongs to the caller like the other results.
  TextToValue(u"pass", &Copy, VALUE_TYPE_PASSWORD, 0);
  EXPECT_EQ(Take(static_cast<CHAR16 *>(Copy)), u"pass");
  EXPECT_EQ(M.Memory().LiveCount(), Before) << "the hex result is freed when the decimal rules win";
}

TEST_F(ValueTextTest, OptionDataIsFreedByItsContentCode) {
  const size_t Before = M.Memory().LiveCount();
  FreeValueData(AllocateZeroPool(8), DATA_KIND_BUFFER);
  FreeValueData(AllocateZeroPool(8), DATA_KIND_BUFFER2);
  // Runs the same record once without and once with ownership. The record itself is freed both
  // times, and its inner buffer only when the flag is 1.
  for (UINT8 Owns : {0, 1}) {
    UINT8 *Record = static_cast<UINT8 *>(AllocateZeroPool(16));
    VOID *Owned = AllocateZeroPool(4);
    Record[OWNING_RECORD_FLAG_OFFSET] = Owns;
    // Copies the pointer bytewise, which works even if the offset is not aligned for a pointer.
    std::memcpy(Record + OWNING_RECORD_POINTER_OFFSET, &Owned, sizeof(Owned));
    FreeValueData(Record, DATA_KIND_OWNING_RECORD);
    EXPECT_FALSE(M.Memory().IsLive(Record));
    EXPECT_EQ(M.Memory().IsLive(Owned), Owns == 0) << "only an owning record frees its buffer";
    if (Owns == 0) {
      // Without the flag the buffer outlives its record, so the test has to free it to keep the
      // block count even.
      FreePool(Owned);
    }
  }
  VOID *Kept = AllocateZeroPool(8);
  FreeValueData(Kept, 203);
  EXPECT_TRUE(M.Memory().IsLive(Kept)) << "an unknown code frees nothing";
  FreePool(Kept);
  // A null pointer with a known kind is accepted and leaves the number of live blocks unchanged.
  FreeValueData(NULL, DATA_KIND_BUFFER);
  EXPECT_EQ(M.Memory().LiveCount(), Before);
}

}  // namespace
}  // namespace toolkit::testing
