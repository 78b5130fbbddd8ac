// The update index: tagged entries of version, release date and path.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "update/DebugChannel.h"
#include "update/UpdateImage.h"

namespace {

constexpr CHAR8 kVersionTag[] = "<version>";
constexpr CHAR8 kDateTag[] = "<release-date>";
constexpr CHAR8 kPathTag[] = "<path>";
constexpr UINTN kYearBias = 48;  // (year + 48) mod 256 is the year minus 2000

// The offset of Tag in Text from From, or Size when it is not there.
UINTN Find(const CHAR8 *Text, UINTN Size, UINTN From, const CHAR8 *Tag, UINTN TagLength) {
  for (UINTN K = From; K + TagLength <= Size; K++) {
    if (CompareMem(Text + K, Tag, TagLength) == 0) {
      return K;
    }
  }
  return Size;
}

UINTN SkipBlanks(const CHAR8 *Text, UINTN Size, UINTN At) {
  while (At < Size && (Text[At] == ' ' || Text[At] == '\t')) {
    At++;
  }
  return At;
}

// A decimal number at *At (no digits: 0); FALSE when it overflows Limit.
BOOLEAN ReadDecimal(const CHAR8 *Text, UINTN Size, UINTN *At, UINT64 Limit, UINT64 *Value) {
  UINT64 V = 0;
  while (*At < Size && Text[*At] >= '0' && Text[*At] <= '9') {
    UINT64 Digit = static_cast<UINT64>(Text[*At] - '0');
    if (V > (Limit - Digit) / 10) {
      return FALSE;
    }
    V = V * 10 + Digit;
    (*At)++;
  }
  *Value = V;
  return TRUE;
}

CHAR16 *Widen(const CHAR8 *Text, UINTN Length) {
  auto *Out = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Out != NULL) {
    for (UINTN K = 0; K < Length; K++) {
      Out[K] = static_cast<UINT8>(Text[K]);
    }
  }
  return Out;
}

}  // namespace

VOID ParseReleaseDate(const CHAR8 *Text, UINTN Size, INDEX_ENTRY *Entry) {
  UINTN At = SkipBlanks(Text, Size, sizeof(kDateTag) - 1);
  UINTN LineEnd = At;
  while (LineEnd < Size && Text[LineEnd] != '\n') {
    LineEnd++;
  }
  // Day "/" month "/" year, all within the line; else the date stays 0.
  UINT64 Day = 0, Month = 0, Year = 0;
  if (!ReadDecimal(Text, LineEnd, &At, 0xFFFF, &Day) || At >= LineEnd || Text[At] != '/') {
    return;
  }
  At++;
  if (!ReadDecimal(Text, LineEnd, &At, 0xFFFF, &Month) || At >= LineEnd || Text[At] != '/') {
    return;
  }
  At++;
  if (!ReadDecimal(Text, LineEnd, &At, 0xFFFF, &Year)) {
    return;
  }
  Entry->Day = static_cast<UINT8>(Day);
  Entry->Month = static_cast<UINT8>(Month);
  Entry->Year = static_cast<UINT8>((Year + kYearBias) & 0xFF);
}

INTN SplitPathAndName(const CHAR8 *Value, UINTN Length, CHAR8 Separator, CHAR16 **Path, CHAR16 **Name) {
  UINTN Last = 0;
  for (UINTN K = 0; K < Length; K++) {
    if (Value[K] == Separator) {
      Last = K;
    }
  }
  CHAR16 *P = Widen(Value, Last);
  CHAR16 *N = Widen(Value + Last + 1, Length - Last - 1);
  if (P == NULL || N == NULL) {
    FreePool(P);
    FreePool(N);
    return -1;
  }
  *Path = P;
  *Name = N;
  return 0;
}

VOID GetPath(const CHAR8 *Text, UINTN Size, INDEX_ENTRY *Entry) {
  UINTN Start = sizeof(kPathTag) - 1;
  UINTN LineEnd = Start;
  while (LineEnd < Size && Text[LineEnd] != '\n') {
    LineEnd++;
  }
  // The separator is looked for within the value's line.
  UINTN Sep = Start;
  while (Sep < LineEnd && Text[Sep] != '\\') {
    Sep++;
  }
  if (Sep == LineEnd) {
    Sep = Start;
    while (Sep < LineEnd && Text[Sep] != '/') {
      Sep++;
    }
  }
  if (Sep == LineEnd) {
    NetDebugPrint("GetPath: can't find symbol\n");
    return;
  }
  // Only a CR before the line feed is dropped.
  UINTN End = LineEnd;
  if (End > Sep + 1 && Text[End - 1] == '\r') {
    End--;
  }
  SplitPathAndName(Text + Sep, End - Sep, Text[Sep], &Entry->ROMPath, &Entry->Name);
}

VOID AnalyzeIdx(HTTP_CONTEXT *Context, const CHAR8 *Text, UINTN Size, INDEX_ENTRY **Entries) {
  auto *E = static_cast<INDEX_ENTRY *>(AllocateZeroPool(kIndexMaxEntries * sizeof(INDEX_ENTRY)));
  if (Entries != NULL) {
    *Entries = E;
  }
  if (Context != NULL) {
    Context->EntryCount = 0;
  }
  if (E == NULL) {
    return;
  }
  E[0].Version = kIndexStartVersion;
  if (Text == NULL) {
    Size = 0;
  }
  UINTN Count = 0;
  UINTN Search = 0;
  UINT64 Highest = 0;
  UINTN Best = 0;
  while (Count < kIndexMaxEntries) {
    UINTN V = Find(Text, Size, Search, kVersionTag, sizeof(kVersionTag) - 1);
    if (V == Size) {
      break;
    }
    INDEX_ENTRY *Entry = &E[Count];
    UINTN At = SkipBlanks(Text, Size, V + sizeof(kVersionTag) - 1);
    UINT64 Version = 0;
    if (!ReadDecimal(Text, Size, &At, ~0ULL, &Version)) {
      // A version that does not fit ends the parse, as a missing tag does.
      break;
    }
    UINTN D = Find(Text, Size, V, kDateTag, sizeof(kDateTag) - 1);
    if (D == Size) {
      break;
    }
    UINTN P = Find(Text, Size, D, kPathTag, sizeof(kPathTag) - 1);
    if (P == Size) {
      break;
    }
    Entry->Version = Version;
    ParseReleaseDate(Text + D, Size - D, Entry);
    GetPath(Text + P, Size - P, Entry);
    // The highest version, the last of equal ones, names entry 0's file.
    if (Count == 0 || Version >= Highest) {
      Highest = Version;
      Best = Count;
    }
    Count++;
    Search = P;
  }
  if (Count > 0) {
    E[0].Version = Highest;
    CHAR16 *Name = E[Best].Name;
    CHAR16 *Path = E[Best].ROMPath;
    if (Best != 0) {
      // Entry 0 carries the summary in place of its own texts.
      E[0].Name = Name;
      E[0].ROMPath = Path;
    }
  }
  if (Context != NULL) {
    Context->EntryCount = static_cast<UINT8>(Count);
  }
}
