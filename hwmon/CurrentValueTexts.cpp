/*
 * Turns a setup question's id into the text of the value the hardware is using. The id is looked
 * up in static tables, and the platform kind decides which tables count and how registers are
 * reached: memory-mapped or through an indirect pair on kind 1, through the system-management pair
 * on kinds 2 to 5. Voltages come from protocols and do not depend on the kind. HasCurrentValueText
 * has to run before GetCurrentValueText, since it fills the channel flags that the timing readers
 * only consult. The channel selector and the index registers are shared hardware state, so each
 * selection must directly precede its reads.
 */
#include "hwmon/CurrentValueTexts.h"

#include "engine/core/hooks/BoardPolicy.h"
#include "hwmon/BoardDescriptor.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardSensors.h"

namespace {

// One bit field and the question it answers. The field is (register >> Shift) & Mask, so Mask is
// written for the value already shifted down: shift 8 with mask 0x1F takes bits 8 to 12.
struct MEMORY_TIMING_REGISTER {
  UINT16 QuestionId;
  // Means something else in each table: an offset from PCI_EXPRESS_BASE in A, the value written to
  // INDIRECT_INDEX in B, and an offset from the channel's base in C.
  UINT32 Register;
  UINT32 Mask;
  UINT32 Shift;
};
// The row's shift depends on its question and channel.
constexpr UINT32 SHIFT_BY_QUESTION = 0xFFFFFFFF;
// These two questions keep both channels in one register. Channel A is at bit 0 for both; channel
// B is at bits 16 to 26 for 2083 and at bits 8 to 15 for 2263.
constexpr UINT16 QUESTION_SHIFT_16 = 2083;
constexpr UINT16 QUESTION_SHIFT_8 = 2263;
// The register holds one less than the value shown: field 0 reads as 1, field 1 as 2.
constexpr UINT16 QUESTION_PLUS_ONE = 2139;

// Kind 1, direct registers of the memory controller.
constexpr MEMORY_TIMING_REGISTER TABLE_A[] = {
    {2071, 0xC2200, 0x1F, 0},   {2073, 0xC2200, 0x1F, 8},   {2075, 0xC2200, 0x1F, 16},
    {2077, 0xC2200, 0x3F, 24},  {2139, 0xC2094, 0x1, 20},   {2079, 0xC2204, 0x7F, 0},
    {2178, 0xC2204, 0xF, 24},   {2180, 0xC2204, 0xF, 8},    {2186, 0xC2204, 0xF, 12},
    {2081, 0xC220C, 0xF, 8},    {2188, 0xC220C, 0xF, 12},   {2176, 0xC220C, 0x1F, 0},
    {2182, 0xC222C, 0x1F, 0},   {2184, 0xC2204, 0x3F, 16},  {2083, 0xC22A0, 0x7FF, SHIFT_BY_QUESTION},
    {2198, 0xC2218, 0x3, 30},   {2200, 0xC2218, 0xF, 24},   {2202, 0xC2218, 0xF, 16},
    {2204, 0xC2218, 0xF, 8},    {2206, 0xC2218, 0xF, 0},    {2208, 0xC221C, 0xF, 28},
    {2210, 0xC221C, 0xF, 24},   {2212, 0xC221C, 0x1F, 16},  {2214, 0xC221C, 0x1F, 8},
    {2241, 0xC2214, 0xF, 16},   {2243, 0xC2214, 0xF, 8},    {2245, 0xC2214, 0xF, 0},
    {2247, 0xC220C, 0x7FF, 20}, {2239, 0xC2094, 0x1, 15},   {2249, 0xC2208, 0x3FF, 20},
    {2251, 0xC2208, 0xFFFF, 0}, {2253, 0xC2220, 0x3F, 8},   {2255, 0xC2220, 0xF, 0},
    {2257, 0xC2224, 0xFF, 24},  {2259, 0xC2224, 0xF, 8},    {2261, 0xC2224, 0x1F, 0},
    {2263, 0xC2228, 0xFF, SHIFT_BY_QUESTION}, {2267, 0xC222C, 0xFF, 24},
};
static_assert(sizeof(TABLE_A) / sizeof(TABLE_A[0]) == 38, "table A rows");

// Kind 1, indirect registers.
constexpr MEMORY_TIMING_REGISTER TABLE_B[] = {
    {2141, 0x3041, 0x3F, 0},  {2142, 0x209041, 0x3F, 0}, {2143, 0x4041, 0x3F, 0}, {2144, 0x102041, 0x3F, 0},
    {2145, 0x10041, 0x7F, 0}, {2146, 0x18041, 0x7F, 0},  {2147, 0x1B04D, 0xF, 0},
};

// Kinds 2-5, system-management registers.
constexpr MEMORY_TIMING_REGISTER TABLE_C[] = {
    {2071, 0x204, 0x3F, 0},  {2075, 0x208, 0x3F, 16}, {2077, 0x204, 0x7F, 8},   {2216, 0x204, 0x3F, 16},
    {2218, 0x204, 0x3F, 24}, {2186, 0x20C, 0x1F, 8},  {2180, 0x20C, 0x1F, 0},   {2269, 0x208, 0xFF, 0},
    {2271, 0x20C, 0x1F, 0},  {2273, 0x20C, 0x1F, 8},  {2275, 0x210, 0x7F, 0},   {2277, 0x214, 0x1F, 8},
    {2279, 0x214, 0x7F, 16}, {2281, 0x218, 0x7F, 0},  {2283, 0x21C, 0xFFF, 20}, {2285, 0x220, 0xF, 24},
    {2287, 0x224, 0xF, 24},  {2289, 0x260, 0x7FF, 0}, {2291, 0x260, 0x7FF, 11}, {2293, 0x260, 0x3FF, 22},
    {2295, 0x214, 0x3F, 0},  {2297, 0x20C, 0x1F, 24}, {2299, 0x228, 0x1F, 8},   {2301, 0x228, 0xF, 0},
    {2303, 0x224, 0xF, 16},  {2305, 0x224, 0xF, 8},   {2307, 0x224, 0xF, 0},    {2309, 0x220, 0xF, 16},
    {2311, 0x220, 0xF, 8},   {2313, 0x220, 0xF, 0},   {2315, 0x254, 0x1F, 24},
};
// Two questions may share a field, as 2180 and 2271 do, but a question may have only one row here,
// since FindRow stops at the first.
static_assert(sizeof(TABLE_C) / sizeof(TABLE_C[0]) == 31, "table C rows");

// The row is found by QuestionId, and the voltage is then read through the protocol that Interface
// names.
struct VOLTAGE_READOUT {
  UINT32 Kind;
  UINT32 Reserved[3];
  UINT16 StringId;
  UINT16 QuestionId;
  EFI_GUID Interface;
};

// Question 2011 has two rows; the first wins.
constexpr VOLTAGE_READOUT VOLTAGE_ROWS[] = {
    {1, {0, 0, 0}, 10382, 1894, gVoltageReadout1894Guid}, {1, {0, 0, 0}, 10386, 1920, gVoltageReadout1920Guid},
    {1, {0, 0, 0}, 10391, 2002, gMemoryVoltageGuid},      {1, {0, 0, 0}, 10394, 2005, gVoltageReadout2005Guid},
    {1, {0, 0, 0}, 10395, 2008, gVoltageReadout2008Guid}, {1, {0, 0, 0}, 10396, 2011, gVoltageReadout2011Guid},
    {1, {0, 0, 0}, 10397, 2011, gVoltageReadout2011Guid}, {1, {0, 0, 0}, 10398, 2015, gVoltageReadout2015Guid},
    {1, {0, 0, 0}, 10400, 2023, gVoltageReadout2023Guid}, {1, {0, 0, 0}, 10401, 2025, gVoltageReadout2025Guid},
};

// Pairs a register code with its text. The codes have gaps, so they are searched for and not used
// as an index. The texts are five characters wide to line up with the "%5d" of the plain numbers.
struct TIMING_TEXT {
  UINT8 Value;
  const CHAR16 *Text;
};
// Each code after 0 sets one more low bit, and the text is 120 divided by the number of set bits:
// 7 has three, hence 40.
constexpr TIMING_TEXT SHORT_TIMING_TEXTS[] = {
    {0, u"    0"}, {1, u"  120"}, {3, u"   60"}, {7, u"   40"}, {15, u"   30"}, {31, u"   24"}, {63, u"   20"},
};
// After the zero row, row n shows 480 / n, shortened to fit: code 5 is in the third row and shows
// 160, code 127 in the eighteenth and shows 26.7.
constexpr TIMING_TEXT LONG_TIMING_TEXTS[] = {
    {0, u"    0"},   {1, u"  480"},   {4, u"  240"},   {5, u"  160"},   {12, u"  120"},
    {13, u"   96"},  {15, u"   80"},  {21, u"   68"},  {48, u"   60"},  {49, u" 53.3"},
    {52, u"   48"},  {53, u" 43.6"},  {112, u"   40"}, {113, u" 36.9"}, {116, u" 34.3"},
    {117, u"   32"}, {124, u"   30"}, {125, u" 28.2"}, {127, u" 26.7"},
};
// In table B, questions 2141 to 2144 use the short list and 2145 to 2147 the long one.
constexpr UINT16 LONG_TIMING_FIRST_QUESTION = 2145;

// The memory controller in the memory-mapped configuration space.
constexpr UINTN PCI_EXPRESS_BASE = 0xF8000000;
constexpr UINTN CHANNEL_SELECT = 0xF80C110C;
constexpr UINT32 CHANNEL_SELECT_BITS = 0x7;
constexpr UINTN CHANNEL_POPULATION_0 = 0xF80C2040;
constexpr UINTN CHANNEL_POPULATION_1 = 0xF80C2048;
constexpr UINTN INDIRECT_INDEX = 0xF80C2098;
constexpr UINTN INDIRECT_DATA = 0xF80C209C;
constexpr UINT32 INDIRECT_READY = 0x80000000;
// A register that never gets ready must not hang setup: about 1 ms.
constexpr UINTN INDIRECT_POLLS = 100;
constexpr UINTN INDIRECT_POLL_STALL_US = 10;
constexpr UINTN SMN_INDEX = 0xF80000B8;
constexpr UINTN SMN_DATA = 0xF80000BC;
// Register 0x200 within each of the two channel blocks whose bases follow below.
constexpr UINT32 SMN_POPULATION_LOW = 0x50200;
constexpr UINT32 SMN_POPULATION_HIGH = 0x150200;
constexpr UINT32 SMN_POPULATION_MASK = 0x7F;
constexpr UINT32 SMN_CHANNEL_LOW = 0x50000;
constexpr UINT32 SMN_CHANNEL_HIGH = 0x150000;

// Kind 1 uses tables A and B, kinds 2 to 5 table C. Kind 0 and kinds above 5 have no timing texts,
// only voltages.
constexpr UINT8 KIND_DIRECT = 1;
constexpr UINT8 KIND_LAST_SMN = 5;

// Indexed by channel. RefreshChannelFlags is the one writer; until it has run, both channels count
// as empty and timing texts come out blank.
BOOLEAN mChannelPopulated[2] = {FALSE, FALSE};

// A failed read gives kind 0, which turns timing texts off but leaves voltage texts working.
UINT8 PlatformKind() {
  UINT8 Kind = 0;
  if (EFI_ERROR(ReadBoardStatusRegister(&Kind, NULL))) {
    return 0;
  }
  return Kind;
}

// On these kinds channel A is the block at the higher system-management address.
BOOLEAN KindHasChannelHighFirst(UINT8 Kind) { return Kind == 2 || Kind == 5; }

// Linear search in which the first matching row wins; NULL when the question is not in the table.
const MEMORY_TIMING_REGISTER *FindRow(const MEMORY_TIMING_REGISTER *Table, UINTN Count, UINT16 QuestionId) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].QuestionId == QuestionId) {
      return &Table[Index];
    }
  }
  return NULL;
}

template <UINTN N>
const MEMORY_TIMING_REGISTER *FindRow(const MEMORY_TIMING_REGISTER (&Table)[N], UINT16 QuestionId) {
  return FindRow(Table, N, QuestionId);
}

const VOLTAGE_READOUT *FindVoltageRow(UINT16 QuestionId) {
  for (const VOLTAGE_READOUT &Row : VOLTAGE_ROWS) {
    if (Row.QuestionId == QuestionId) {
      return &Row;
    }
  }
  return NULL;
}

// Sets the low three bits to 0 for channel A and to 1 for any other channel, keeping the rest:
// 0x105 becomes 0x100 or 0x101. The choice lasts until the next call, so call this before reading
// a register that exists once per channel.
VOID SelectChannel(UINT8 Channel) {
  UINT32 Select = MmioRead32(CHANNEL_SELECT);
  if (Channel == CURRENT_VALUE_CHANNEL_A) {
    MmioWrite32(CHANNEL_SELECT, Select & ~CHANNEL_SELECT_BITS);
  } else {
    MmioWrite32(CHANNEL_SELECT, (Select & ~(CHANNEL_SELECT_BITS & ~1u)) | 1u);
  }
}

// Either population register being nonzero is enough. The hardware stays switched to this channel
// afterwards.
BOOLEAN DirectChannelPopulated(UINT8 Channel) {
  SelectChannel(Channel);
  return MmioRead32(CHANNEL_POPULATION_0) != 0 || MmioRead32(CHANNEL_POPULATION_1) != 0;
}

UINT32 ReadSmn(UINT32 Register) {
  // The index write decides what the data register returns, so the two accesses must stay together
  // and in this order.
  MmioWrite32(SMN_INDEX, Register);
  return MmioRead32(SMN_DATA);
}

// The system-management offset of a channel's registers.
UINT32 SmnChannelBase(UINT8 Kind, UINT8 Channel) {
  // Comparing the two truth values covers four cases: channel A gets the high block when the high
  // one comes first, else the low one, and channel B gets the other.
  BOOLEAN HighFirst = KindHasChannelHighFirst(Kind);
  return (Channel == CURRENT_VALUE_CHANNEL_A) == HighFirst ? SMN_CHANNEL_HIGH : SMN_CHANNEL_LOW;
}

// Probing kind 1 leaves channel B selected, which is why the readers select their channel again.
// With a kind outside 1 to 5 the flags keep their earlier values.
VOID RefreshChannelFlags(UINT8 Kind) {
  if (Kind == KIND_DIRECT) {
    mChannelPopulated[CURRENT_VALUE_CHANNEL_A] = DirectChannelPopulated(CURRENT_VALUE_CHANNEL_A);
    mChannelPopulated[CURRENT_VALUE_CHANNEL_B] = DirectChannelPopulated(CURRENT_VALUE_CHANNEL_B);
  } else if (Kind > KIND_DIRECT && Kind <= KIND_LAST_SMN) {
    BOOLEAN Low = (ReadSmn(SMN_POPULATION_LOW) & SMN_POPULATION_MASK) != 0;
    BOOLEAN High = (ReadSmn(SMN_POPULATION_HIGH) & SMN_POPULATION_MASK) != 0;
    BOOLEAN HighFirst = KindHasChannelHighFirst(Kind);
    mChannelPopulated[CURRENT_VALUE_CHANNEL_A] = HighFirst ? High : Low;
    mChannelPopulated[CURRENT_VALUE_CHANNEL_B] = HighFirst ? Low : High;
  }
}

VOID FormatVoltageText(const VOLTAGE_READOUT *Row, CHAR16 *Text) {
  VOLTAGE_READOUT_INTERFACE *Readout = NULL;
  UINT32 Millivolts = 0;
  // Only a failing GetVoltage needs the reset, as it may have written something before it failed.
  // On the other failures Millivolts is still the 0 it began with.
  if (!EFI_ERROR(gBS->LocateProtocol(&Row->Interface, NULL, reinterpret_cast<VOID **>(&Readout))) &&
      Readout != NULL && Readout->GetVoltage != NULL && EFI_ERROR(Readout->GetVoltage(&Millivolts))) {
    Millivolts = 0;
  }
  // The branches below put the zeros in front of the remainder by hand: 1005 leaves 5 and gives
  // "1.005V", 1050 leaves 50 and gives "1.050V". Printing the bare remainder would turn both into
  // wrong voltages.
  UINT32 Volts = Millivolts / 1000;
  UINT32 Rest = Millivolts % 1000;
  if (Millivolts == 0) {
    SPrint(Text, INFO_TEXT_CHARS, u"0.000V");
  } else if (Rest < 10) {
    SPrint(Text, INFO_TEXT_CHARS, u"%d.00%1dV", Volts, Rest);
  } else if (Rest < 100) {
    SPrint(Text, INFO_TEXT_CHARS, u"%d.0%2dV", Volts, Rest);
  } else {
    SPrint(Text, INFO_TEXT_CHARS, u"%d.%3dV", Volts, Rest);
  }
}

}  // namespace

// Channel flags are refreshed before the lookup, so even a FALSE answer on kinds 1 to 5 updates
// them. Kind may be null, and it is left untouched when the answer is FALSE.
BOOLEAN EFIAPI HasCurrentValueText(UINT16 QuestionId, UINT8 *Kind) {
  UINT8 Platform = PlatformKind();
  BOOLEAN Timing = FALSE;
  if (Platform == KIND_DIRECT) {
    RefreshChannelFlags(Platform);
    Timing = FindRow(TABLE_A, QuestionId) != NULL || FindRow(TABLE_B, QuestionId) != NULL;
  } else if (Platform > KIND_DIRECT && Platform <= KIND_LAST_SMN) {
    RefreshChannelFlags(Platform);
    Timing = FindRow(TABLE_C, QuestionId) != NULL;
  }
  UINT8 Found = Timing ? CURRENT_VALUE_KIND_TIMING
                       : FindVoltageRow(QuestionId) != NULL ? CURRENT_VALUE_KIND_VOLTAGE : 0;
  if (Found == 0) {
    return FALSE;
  }
  if (Kind != NULL) {
    *Kind = Found;
  }
  return TRUE;
}

// Found must not be null, as it is written at once. It is what separates a register that truly
// holds 0 from a question or channel without a value.
UINT32 ReadTimingRegister(UINT16 QuestionId, UINT8 Channel, BOOLEAN *Found) {
  *Found = FALSE;
  const MEMORY_TIMING_REGISTER *Row = FindRow(TABLE_A, QuestionId);
  // The range test has to come before the flag lookup, because Channel indexes a two-element
  // array.
  if (Row == NULL || Channel > CURRENT_VALUE_CHANNEL_B || !mChannelPopulated[Channel]) {
    return 0;
  }
  SelectChannel(Channel);
  UINT32 Register = MmioRead32(PCI_EXPRESS_BASE + Row->Register);
  UINT32 Shift = Row->Shift;
  // The marker must be replaced before the shift below: shifting a 32-bit value by 0xFFFFFFFF is
  // undefined.
  if (Shift == SHIFT_BY_QUESTION) {
    Shift = Channel == CURRENT_VALUE_CHANNEL_A ? 0 : QuestionId == QUESTION_SHIFT_16 ? 16 : QuestionId == QUESTION_SHIFT_8 ? 8 : 0;
  }
  UINT32 Value = (Register >> Shift) & Row->Mask;
  if (QuestionId == QUESTION_PLUS_ONE) {
    Value++;
  }
  *Found = TRUE;
  return Value;
}

// TRUE says that the question belongs to table B, not that a text was made. For an empty channel
// or a register that does not get ready, Text is left empty.
BOOLEAN FormatTimingValueText(UINT16 QuestionId, UINT8 Channel, CHAR16 *Text) {
  const MEMORY_TIMING_REGISTER *Row = FindRow(TABLE_B, QuestionId);
  if (Row == NULL) {
    return FALSE;
  }
  Text[0] = 0;
  if (Channel > CURRENT_VALUE_CHANNEL_B || !mChannelPopulated[Channel]) {
    return TRUE;
  }
  SelectChannel(Channel);
  // The index register doubles as the status register: write the wanted register number, wait for
  // the ready bit there, and only then read the data.
  MmioWrite32(INDIRECT_INDEX, Row->Register);
  BOOLEAN Ready = FALSE;
  for (UINTN Poll = 0; Poll < INDIRECT_POLLS; Poll++) {
    if ((MmioRead32(INDIRECT_INDEX) & INDIRECT_READY) != 0) {
      Ready = TRUE;
      break;
    }
    gBS->Stall(INDIRECT_POLL_STALL_US);
  }
  // Giving up with an empty text avoids showing data that may not belong to the requested
  // register.
  if (!Ready) {
    return TRUE;
  }
  UINT32 Value = (MmioRead32(INDIRECT_DATA) >> Row->Shift) & Row->Mask;
  const TIMING_TEXT *Texts = SHORT_TIMING_TEXTS;
  UINTN Count = sizeof(SHORT_TIMING_TEXTS) / sizeof(SHORT_TIMING_TEXTS[0]);
  if (QuestionId >= LONG_TIMING_FIRST_QUESTION) {
    Texts = LONG_TIMING_TEXTS;
    Count = sizeof(LONG_TIMING_TEXTS) / sizeof(LONG_TIMING_TEXTS[0]);
  }
  // A code missing from the list is shown as zero, the same as code 0.
  const CHAR16 *Shown = u"    0";
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Texts[Index].Value == Value) {
      Shown = Texts[Index].Text;
      break;
    }
  }
  SPrint(Text, INFO_TEXT_CHARS, u"%s", Shown);
  return TRUE;
}

EFI_STATUS EFIAPI GetCurrentValueText(UINT16 QuestionId, UINT8 Type, CHAR16 **Text) {
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The old text goes first, so *Text must be null or a pool buffer, and after a failed allocation
  // it is null.
  FreeAndClear(Text);
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool(INFO_TEXT_CHARS * sizeof(CHAR16)));
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Text = Out;
  if (Type == CURRENT_VALUE_KIND_VOLTAGE) {
    const VOLTAGE_READOUT *Row = FindVoltageRow(QuestionId);
    if (Row != NULL) {
      FormatVoltageText(Row, Out);
    }
    return EFI_SUCCESS;
  }
  // Past the voltage case Type is a channel number. Other values get an empty text, and the check
  // keeps the flag lookup further down inside its array.
  if (Type > CURRENT_VALUE_CHANNEL_B) {
    return EFI_SUCCESS;
  }
  UINT8 Platform = PlatformKind();
  if (Platform == KIND_DIRECT) {
    BOOLEAN Found = FALSE;
    // Table A is tried before table B. If A knows the question but the channel is empty, the
    // search in B finds nothing and the text stays empty.
    UINT32 Value = ReadTimingRegister(QuestionId, Type, &Found);
    if (Found) {
      SPrint(Out, INFO_TEXT_CHARS, u"%5d", Value);
    } else {
      FormatTimingValueText(QuestionId, Type, Out);
    }
  } else if (Platform > KIND_DIRECT && Platform <= KIND_LAST_SMN) {
    const MEMORY_TIMING_REGISTER *Row = FindRow(TABLE_C, QuestionId);
    if (Row != NULL && mChannelPopulated[Type]) {
      // Question 2077 on kind 2, channel A, reads 0x150000 + 0x204 = 0x150204 and shows bits 8 to
      // 14.
      UINT32 Data = ReadSmn(Row->Register + SmnChannelBase(Platform, Type));
      SPrint(Out, INFO_TEXT_CHARS, u"%5d", (Data >> Row->Shift) & Row->Mask);
    }
  }
  return EFI_SUCCESS;
}
