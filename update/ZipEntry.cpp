// The first entry of the downloaded ZIP archive, read through one bounded
// reader: checked, inflated and checked again by its CRC-32.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "update/DebugChannel.h"
#include "update/UpdateImage.h"

namespace {

constexpr UINT32 kLocalSignature = 0x04034B50;
constexpr UINT32 kCentralSignature = 0x02014B50;
constexpr UINT32 kEndSignature = 0x06054B50;
constexpr UINTN kLocalHeaderSize = 30;
constexpr UINTN kCentralHeaderSize = 46;
constexpr UINTN kEndRecordSize = 22;
constexpr UINTN kMaxComment = 0xFFFF;
constexpr UINT16 kMethodDeflate = 8;
constexpr UINT16 kFlagDataDescriptor = 1U << 3;
// In a 32-bit size field this marks a size held in a ZIP64 field instead; UnzipRom refuses such
// entries.
constexpr UINT32 kZip64Size = 0xFFFFFFFF;

// Reads little-endian fields of the download, never past its end.
struct Reader {
  const UINT8 *Bytes;
  UINT64 Size;
  // Subtracting avoids the wrap that At + Length could have. With Size 100, At 90 and Length 20,
  // the test is 20 <= 10 and fails.
  BOOLEAN Has(UINT64 At, UINT64 Length) const { return At <= Size && Length <= Size - At; }
  // Neither U16 nor U32 checks bounds: callers must have covered the range, through Has or a size
  // test.
  UINT16 U16(UINT64 At) const { return static_cast<UINT16>(Bytes[At] | (Bytes[At + 1] << 8)); }
  UINT32 U32(UINT64 At) const {
    return static_cast<UINT32>(Bytes[At]) | (static_cast<UINT32>(Bytes[At + 1]) << 8) |
           (static_cast<UINT32>(Bytes[At + 2]) << 16) | (static_cast<UINT32>(Bytes[At + 3]) << 24);
  }
};

// With the data descriptor flag the sizes and CRC live in the entry's
// central-directory record, found through the end record.
BOOLEAN CentralRecord(const Reader &R, UINT32 *Crc, UINT32 *Compressed, UINT32 *Uncompressed) {
  if (R.Size < kEndRecordSize) {
    return FALSE;
  }
  // A comment of up to 65535 bytes may follow the end record, so the search goes back that far. A
  // download of 100000 bytes is searched from 99978 down to 34443.
  UINT64 Lowest = R.Size - kEndRecordSize > kMaxComment ? R.Size - kEndRecordSize - kMaxComment : 0;
  // The test sees At before the decrement, so the body runs from Size - 22 down to Lowest itself,
  // and a Lowest of 0 works with the unsigned counter.
  for (UINT64 At = R.Size - kEndRecordSize + 1; At-- > Lowest;) {
    if (R.U32(At) != kEndSignature) {
      continue;
    }
    UINT64 Directory = R.U32(At + 16);
    // Offset 42 holds the position of the entry's local header. It must be 0, because UnzipRom
    // reads the local header there and the sizes have to belong to that same entry.
    if (!R.Has(Directory, kCentralHeaderSize) || R.U32(Directory) != kCentralSignature ||
        R.U32(Directory + 42) != 0) {
      return FALSE;
    }
    *Crc = R.U32(Directory + 16);
    *Compressed = R.U32(Directory + 20);
    *Uncompressed = R.U32(Directory + 24);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN FatSafe(CHAR8 C) {
  // Bytes from 0x80 up are refused whether CHAR8 is signed or not: they are either negative or
  // above 0x7F. Spaces are refused as well.
  if (C <= 0x20 || C >= 0x7F) {
    return FALSE;
  }
  const CHAR8 kUnsafe[] = "\"*/:<>?\\|";
  for (const CHAR8 *P = kUnsafe; *P != '\0'; P++) {
    if (*P == C) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

// For "a/b/rom.bin" Start ends at 4 and Component is 7, which gives "\rom.bin".
VOID ZipOutputName(const CHAR8 *Name, UINTN Length, CHAR16 *Out, UINTN OutUnits) {
  UINTN Start = 0;
  for (UINTN K = 0; K < Length; K++) {
    if (Name[K] == '/' || Name[K] == '\\') {
      Start = K + 1;
    }
  }
  UINTN Component = Length - Start;
  // The 2 is for the leading backslash and the terminator.
  BOOLEAN Safe = Component != 0 && Component + 2 <= OutUnits;
  BOOLEAN AllDots = TRUE;
  for (UINTN K = Start; Safe && K < Length; K++) {
    Safe = FatSafe(Name[K]);
    AllDots = AllDots && Name[K] == '.';
  }
  // "." and ".." pass FatSafe but name directories, so a name of dots alone also gets the default.
  if (!Safe || AllDots) {
    UINTN K = 0;
    for (; K + 1 < OutUnits && kNetDefaultOutputName[K] != 0; K++) {
      Out[K] = kNetDefaultOutputName[K];
    }
    Out[K] = 0;
    return;
  }
  Out[0] = u'\\';
  for (UINTN K = 0; K < Component; K++) {
    Out[1 + K] = static_cast<UINT8>(Name[Start + K]);
  }
  Out[1 + Component] = 0;
}

EFI_STATUS UnzipRom(HTTP_CONTEXT *Context) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL download gets size 0, so the first Has fails before any byte is read.
  Reader R = {static_cast<const UINT8 *>(Context->Download), Context->Download == NULL ? 0 : Context->zipRomSize};
  if (!R.Has(0, kLocalHeaderSize) || R.U32(0) != kLocalSignature) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT16 Flags = R.U16(6);
  UINT16 Method = R.U16(8);
  if (Method != kMethodDeflate) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Crc = R.U32(14);
  UINT32 Compressed = R.U32(18);
  UINT32 Uncompressed = R.U32(22);
  UINT16 NameLength = R.U16(26);
  UINT16 ExtraLength = R.U16(28);
  if ((Flags & kFlagDataDescriptor) != 0 && !CentralRecord(R, &Crc, &Compressed, &Uncompressed)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Compressed == kZip64Size || Uncompressed == kZip64Size) {
    return EFI_UNSUPPORTED;
  }
  UINT64 Data = kLocalHeaderSize + static_cast<UINT64>(NameLength) + ExtraLength;
  if (!R.Has(Data, Compressed)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Checked before the allocation, so a size claimed by the header cannot ask for more than
  // kImageCap and one byte.
  if (Uncompressed > kImageCap) {
    return EFI_UNSUPPORTED;
  }
  // One byte of room more, so that a longer stream shows.
  UINT8 *Image = static_cast<UINT8 *>(AllocateZeroPool(static_cast<UINTN>(Uncompressed) + 1));
  if (Image == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Goes in as the expected size and comes back as the size produced; on success the two are
  // equal.
  UINTN Produced = Uncompressed;
  EFI_STATUS Status = InflateRaw(Image, &Produced, R.Bytes + Data, Compressed);
  if (EFI_ERROR(Status)) {
    FreePool(Image);
    return Status;
  }
  UINT32 Actual = 0;
  gBS->CalculateCrc32(Image, Produced, &Actual);
  if (Actual != Crc) {
    NetDebugPrint("Check CRC32 error: %x != %x\n", Crc, Actual);
    FreePool(Image);
    return EFI_CRC_ERROR;
  }
  const CHAR8 *Name = reinterpret_cast<const CHAR8 *>(R.Bytes + kLocalHeaderSize);
  ZipOutputName(Name, NameLength, gNetShared.OutputFileName, kNetOutputNameUnits);
  CopyMem(Context->outFileName, gNetShared.OutputFileName, sizeof(gNetShared.OutputFileName));
  // The context takes over the buffer only after the CRC matched. Failures before this free it and
  // leave the context's image and the shared file name as they were.
  Context->Image = Image;
  Context->RomSize = Produced;
  return EFI_SUCCESS;
}
