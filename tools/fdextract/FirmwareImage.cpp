/*
 * Turns a flash image into a flat list of firmware files by descending from volumes to files to
 * sections. ImageWalker does the descent recursively: an encapsulation section leads back to
 * WalkSections and a volume-image section back to WalkVolume, with one depth count running through
 * both. All levels write into the same FirmwareImage and draw on the same decode budget. The first
 * failure stops the walk; callers put their own position in front of its message on the way out,
 * and the partly filled image is dropped.
 */
#include "tools/fdextract/FirmwareImage.h"

#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/formats/ByteReader.h"

namespace fdextract {

namespace {

constexpr size_t kVolumeAlignment = 16;
constexpr size_t kFileAlignment = 8;
constexpr size_t kSectionAlignment = 4;
constexpr size_t kBlockMapEntrySize = 8;
constexpr size_t kGuidedSectionFieldsSize = sizeof(EFI_GUID_DEFINED_SECTION_FIELDS);
constexpr size_t kCompressionFieldsSize = EFI_COMPRESSION_SECTION_FIELDS_SIZE;
constexpr UINT8 kCompressionNone = EFI_NOT_COMPRESSED;
// An all-ones size field in an LZMA header means the size was not recorded.
constexpr UINT64 kLzmaSizeUnknown = ~UINT64{0};
// Enough for the dictionaries firmware builds use, far below a host's memory.
constexpr UINT64 kLzmaMemoryLimit = UINT64{256} << 20;

// Rounds up to the next multiple and leaves exact multiples alone: AlignUp(0x4D, 8) is 0x50,
// AlignUp(0x50, 8) stays 0x50. Alignment must not be zero.
size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

std::string Hex(size_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zx", Value);
  return Text;
}

// Copied out because Bytes may have any alignment. The caller must have checked that
// sizeof(EFI_GUID) bytes are there.
EFI_GUID GuidAt(const UINT8 *Bytes) {
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes, sizeof(Guid));
  return Guid;
}

// Little-endian, so the bytes 30 02 00 give 0x230.
UINT32 U24(const UINT8 *Bytes) { return Bytes[0] | Bytes[1] << 8 | static_cast<UINT32>(Bytes[2]) << 16; }

// The state byte's bits are set by clearing erased bits, so the highest
// bit that differs from the erased value tells how far the write got.
bool FileIsValid(UINT8 State, bool ErasedIsOne) {
  // Inverting where erased bits read 1 makes a set bit mean "written" in both polarities. A stored
  // 0xF8 becomes 0x07, whose highest bit is 0x04.
  UINT8 Written = ErasedIsOne ? static_cast<UINT8>(~State) : State;
  UINT8 Highest = 0;
  for (UINT8 Bit = 0x80; Bit != 0; Bit >>= 1) {
    if (Written & Bit) {
      Highest = Bit;
      break;
    }
  }
  // Only the highest written bit counts, so a file that has moved on to a later state is rejected
  // even though its earlier bits are still set. With nothing written Highest stays 0 and matches
  // neither.
  return Highest == kFileStateDataValid || Highest == kFileStateMarkedForUpdate;
}

// The range is inclusive at both ends. WalkFiles still records a valid file of another type, pads
// aside, but does not parse its body.
bool FileHasSections(UINT8 Type) { return Type >= kFileTypeFreeform && Type <= kFileTypeLastSectioned; }

// Serves one walk: m_decoded and the counters in Out only grow. Both constructor arguments are
// held by reference and must outlive the walker. Methods returning bool leave the reason for a
// false in m_error.
class ImageWalker {
 public:
  ImageWalker(FirmwareImage &Out, const WalkLimits &Limits) : m_out(Out), m_limits(Limits) {}

  bool WalkImage(const UINT8 *Data, size_t Size) {
    size_t Offset = 0;
    // Rounding up after the last volume can carry Offset past Size, for instance to 0x1010 in an
    // image of 0x1008 bytes. Testing Offset <= Size first keeps the subtraction from wrapping.
    while (Offset <= Size && Size - Offset >= kVolumeHeaderFixedSize) {
      UINT32 Signature = 0;
      sim::ByteReader R(Data + Offset + kVolumeSignatureOffset, 4);
      R.U32(Signature);
      // Gaps and unrelated data between volumes are stepped over. Once the signature matches,
      // though, a bad volume fails the whole walk.
      if (Signature != kVolumeSignature) {
        Offset += kVolumeAlignment;
        continue;
      }
      size_t Length = 0;
      if (!WalkVolume(Data + Offset, Size - Offset, 0, &Length)) {
        m_error = "volume at " + Hex(Offset) + ": " + m_error;
        return false;
      }
      // Skipping the whole volume keeps volumes nested inside it from being picked up again as
      // top-level ones. An accepted Length is at least the header length, so the scan moves
      // forward.
      Offset += AlignUp(Length, kVolumeAlignment);
    }
    if (m_out.Volumes == 0) {
      m_error = "no firmware volume in the image";
      return false;
    }
    return true;
  }

  const std::string &Error() const { return m_error; }

 private:
  // Returns false so that a check can report and leave in one statement. It replaces the message,
  // so context has to be added by the callers afterwards.
  bool Fail(const std::string &Why) {
    m_error = Why;
    return false;
  }

  // A volume at Data, with Size bytes available for it; Length gets the
  // volume's own length.
  bool WalkVolume(const UINT8 *Data, size_t Size, unsigned Depth, size_t *Length) {
    // Top-level volumes have depth 0, so a MaxDepth of 8 admits depths 0 to 8 and refuses 9.
    if (Depth > m_limits.MaxDepth) {
      return Fail("volumes nested too deep");
    }
    // With these 64 bytes present, the field reads below, which end at byte 54, need no checks of
    // their own.
    if (Size < kVolumeHeaderFixedSize + kBlockMapEntrySize) {
      return Fail("volume header truncated");
    }
    sim::ByteReader R(Data, Size);
    uint64_t VolumeLength = 0;
    UINT32 Signature = 0;
    UINT32 Attributes = 0;
    UINT16 HeaderLength = 0;
    UINT16 ExtHeaderOffset = 0;
    R.Skip(16);
    EFI_GUID FileSystem = GuidAt(R.Here());
    R.Skip(sizeof(EFI_GUID));
    R.U64(VolumeLength);
    R.U32(Signature);
    R.U32(Attributes);
    R.U16(HeaderLength);
    R.Skip(2);  // the checksum: the whole header is summed below
    R.U16(ExtHeaderOffset);
    if (Signature != kVolumeSignature) {
      return Fail("no volume signature");
    }
    // An even length is needed because the checksum loop takes two bytes at a time. This check and
    // the next one together keep that loop inside the available bytes.
    if (HeaderLength < kVolumeHeaderFixedSize + kBlockMapEntrySize || HeaderLength % 2 != 0 ||
        HeaderLength > VolumeLength) {
      return Fail("header length " + Hex(HeaderLength) + " does not fit volume length " + Hex(VolumeLength));
    }
    if (VolumeLength > Size) {
      return Fail("volume length " + Hex(VolumeLength) + " runs past the " + Hex(Size) + " bytes there");
    }
    UINT16 Sum = 0;
    // The sum wraps at 16 bits, so a header is accepted when its words cancel out: 0x1234 and
    // 0xEDCC alone would give 0.
    for (size_t I = 0; I < HeaderLength; I += 2) {
      Sum = static_cast<UINT16>(Sum + (Data[I] | Data[I + 1] << 8));
    }
    if (Sum != 0) {
      return Fail("header checksum does not add up");
    }
    *Length = static_cast<size_t>(VolumeLength);
    m_out.Volumes++;
    bool Ffs = SameGuid(FileSystem, gFfs2FileSystemGuid) || SameGuid(FileSystem, gFfs3FileSystemGuid);
    // Other file systems have layouts this walker does not read. Such a volume is counted and its
    // length reported, so the caller can step over it, but it adds no files.
    if (!Ffs) {
      return true;
    }
    size_t FilesStart = HeaderLength;
    if (ExtHeaderOffset != 0) {
      if (ExtHeaderOffset < HeaderLength || *Length - ExtHeaderOffset < kVolumeExtHeaderSize) {
        return Fail("extended header at " + Hex(ExtHeaderOffset) + " outside the volume");
      }
      UINT32 ExtSize = 0;
      sim::ByteReader Ext(Data + ExtHeaderOffset + sizeof(EFI_GUID), 4);
      Ext.U32(ExtSize);
      if (ExtSize < kVolumeExtHeaderSize || ExtSize > *Length - ExtHeaderOffset) {
        return Fail("extended header size " + Hex(ExtSize) + " does not fit the volume");
      }
      FilesStart = ExtHeaderOffset + ExtSize;
    }
    // Offsets are relative to the volume's start, so the alignment is too: an extended header
    // ending at 0x5C puts the first file at 0x60.
    return WalkFiles(Data, *Length, AlignUp(FilesStart, kFileAlignment),
                     (Attributes & kVolumeAttributeErasePolarity) != 0, Depth);
  }

  bool WalkFiles(const UINT8 *Volume, size_t Length, size_t Offset, bool ErasedIsOne, unsigned Depth) {
    const UINT8 Erased = ErasedIsOne ? 0xFF : 0x00;
    while (Offset < Length && Length - Offset >= kFileHeaderSize) {
      const UINT8 *Header = Volume + Offset;
      // A header made up wholly of erased bytes marks the start of free space. The walk of this
      // volume ends there, successfully, without looking at what follows.
      bool Free = true;
      for (size_t I = 0; I < kFileHeaderSize && Free; I++) {
        Free = Header[I] == Erased;
      }
      if (Free) {
        return true;
      }
      EFI_GUID Name = GuidAt(Header);
      std::string Where = "file " + FormatGuid(Name) + " at " + Hex(Offset) + ": ";
      UINT8 Type = Header[18];
      UINT8 Attributes = Header[19];
      UINT8 State = Header[23];
      size_t HeaderSize = kFileHeaderSize;
      uint64_t FileSize = U24(Header + 20);
      if (Attributes & kFileAttributeLargeFile) {
        if (Length - Offset < kLargeFileHeaderSize) {
          return Fail(Where + "large-file header truncated");
        }
        HeaderSize = kLargeFileHeaderSize;
        sim::ByteReader R(Header + kFileHeaderSize, 8);
        R.U64(FileSize);
      }
      // Rejecting sizes below the header keeps the body size computed later from wrapping and
      // guarantees that Offset advances.
      if (FileSize < HeaderSize) {
        return Fail(Where + "size " + Hex(FileSize) + " smaller than its header");
      }
      // Compared while still 64 bits wide, before the casts to size_t below.
      if (FileSize > Length - Offset) {
        return Fail(Where + "size " + Hex(FileSize) + " runs past the volume");
      }
      UINT8 Sum = 0;
      for (size_t I = 0; I < HeaderSize; I++) {
        // Bytes 17 and 23 are the data checksum and the state, which the header sum leaves out.
        // For a large file the sum covers the longer header.
        if (I != 17 && I != 23) {
          Sum = static_cast<UINT8>(Sum + Header[I]);
        }
      }
      if (Sum != 0) {
        return Fail(Where + "header checksum does not add up");
      }
      // Pads and files that are not valid are left out of the result, but they went through the
      // header checks above because their size is needed to find the next file.
      if (Type != kFileTypePad && FileIsValid(State, ErasedIsOne)) {
        FirmwareFile File;
        File.Name = Name;
        File.Type = Type;
        File.Size = static_cast<size_t>(FileSize);
        if (FileHasSections(Type) &&
            !WalkSections(Header + HeaderSize, static_cast<size_t>(FileSize) - HeaderSize, File, Depth)) {
          m_error = Where + m_error;
          return false;
        }
        // Added only after its sections are walked, which is why files of a nested volume come
        // before the file holding it.
        m_out.Files.push_back(std::move(File));
      }
      Offset = AlignUp(Offset + static_cast<size_t>(FileSize), kFileAlignment);
    }
    return true;
  }

  // File is handed down through every encapsulation, so a PE32 image found deep inside still
  // belongs to the file being walked.
  bool WalkSections(const UINT8 *Data, size_t Size, FirmwareFile &File, unsigned Depth) {
    if (Depth > m_limits.MaxDepth) {
      return Fail("sections nested too deep");
    }
    size_t Offset = 0;
    while (Offset < Size) {
      std::string Where = "section at " + Hex(Offset) + ": ";
      // Bytes left over at a section boundary must hold a full header; a shorter tail is an error,
      // not padding.
      if (Size - Offset < kSectionHeaderSize) {
        return Fail(Where + "header truncated");
      }
      const UINT8 *Section = Data + Offset;
      UINT8 Type = Section[3];
      size_t HeaderSize = kSectionHeaderSize;
      size_t SectionSize = U24(Section);
      if (SectionSize == kSectionSizeExtended) {
        if (Size - Offset < kSectionHeader2Size) {
          return Fail(Where + "extended header truncated");
        }
        UINT32 Extended = 0;
        sim::ByteReader R(Section + kSectionHeaderSize, 4);
        R.U32(Extended);
        SectionSize = Extended;
        HeaderSize = kSectionHeader2Size;
      }
      // A size of zero would otherwise keep the loop at the same offset, and any size below the
      // header would wrap BodySize in OpenSection.
      if (SectionSize < HeaderSize) {
        return Fail(Where + "length " + Hex(SectionSize) + " smaller than its header");
      }
      if (SectionSize > Size - Offset) {
        return Fail(Where + "length " + Hex(SectionSize) + " runs past its container");
      }
      if (!OpenSection(Type, Section, SectionSize, HeaderSize, File, Depth)) {
        m_error = Where + m_error;
        return false;
      }
      // The boundary is counted from Data, the start of this run of sections, wherever that lies
      // in the image. Rounding past Size after the last section simply ends the loop.
      Offset = AlignUp(Offset + SectionSize, kSectionAlignment);
    }
    return true;
  }

  bool OpenSection(UINT8 Type, const UINT8 *Section, size_t Size, size_t HeaderSize, FirmwareFile &File,
                   unsigned Depth) {
    const UINT8 *Body = Section + HeaderSize;
    size_t BodySize = Size - HeaderSize;
    switch (Type) {
      case kSectionPe32:
        // The body is copied because it may lie in a decoded LZMA buffer that is freed when
        // OpenGuidedSection returns.
        File.Pe32Images.emplace_back(Body, Body + BodySize);
        return true;
      case kSectionUserInterface: {
        sim::ByteReader R(Body, BodySize);
        if (!R.Text16(File.UiName)) {
          return Fail("user-interface name not terminated");
        }
        return true;
      }
      // The nested volume's files go straight to m_out as entries of their own, not into File. Its
      // length is not needed, since the section's size already tells where to go on.
      case kSectionFirmwareVolumeImage: {
        size_t Length = 0;
        return WalkVolume(Body, BodySize, Depth + 1, &Length);
      }
      case kSectionCompression: {
        if (BodySize < kCompressionFieldsSize) {
          return Fail("compression header truncated");
        }
        // Byte 4 is the compression type, after the 32-bit uncompressed length. A compressed body
        // is counted and skipped without failing the walk.
        if (Body[4] != kCompressionNone) {
          m_out.ClosedSections++;
          return true;
        }
        return WalkSections(Body + kCompressionFieldsSize, BodySize - kCompressionFieldsSize, File, Depth + 1);
      }
      case kSectionGuidDefined:
        return OpenGuidedSection(Section, Size, HeaderSize, File, Depth);
      // Other section types are ignored and do not count as closed.
      default:
        return true;
    }
  }

  // Takes the whole section, not just its body, because DataOffset is counted from the section's
  // start.
  bool OpenGuidedSection(const UINT8 *Section, size_t Size, size_t HeaderSize, FirmwareFile &File, unsigned Depth) {
    if (Size - HeaderSize < kGuidedSectionFieldsSize) {
      return Fail("GUID-defined header truncated");
    }
    EFI_GUID Definition = GuidAt(Section + HeaderSize);
    UINT16 DataOffset = 0;
    UINT16 Attributes = 0;
    sim::ByteReader R(Section + HeaderSize + sizeof(EFI_GUID), 4);
    R.U16(DataOffset);
    R.U16(Attributes);
    // A DataOffset equal to Size is accepted and gives an empty run of sections.
    if (DataOffset < HeaderSize + kGuidedSectionFieldsSize || DataOffset > Size) {
      return Fail("data offset " + Hex(DataOffset) + " outside the section");
    }
    const UINT8 *Data = Section + DataOffset;
    size_t DataSize = Size - DataOffset;
    // Tested before the processing-required attribute, which would otherwise leave the section
    // closed although it can be decoded here.
    if (SameGuid(Definition, gLzmaSectionGuid)) {
      std::optional<std::vector<UINT8>> Decoded = DecodeLzma(Data, DataSize, DecodeBudget(), &m_error);
      if (!Decoded) {
        return false;
      }
      // Charged before the contents are walked, so LZMA sections nested in this one see only what
      // is left. Decoded must stay alive until that walk returns, as the walk reads from its
      // buffer.
      m_decoded += Decoded->size();
      m_out.LzmaSections++;
      return WalkSections(Decoded->data(), Decoded->size(), File, Depth + 1);
    }
    if (Attributes & kGuidedSectionProcessingRequired) {
      m_out.ClosedSections++;
      return true;
    }
    // Without the attribute the data is readable as it stands and is walked as ordinary sections.
    return WalkSections(Data, DataSize, File, Depth + 1);
  }

  // Cannot wrap: DecodeLzma refuses output larger than this value, so m_decoded stays within the
  // maximum. With 256 MiB allowed and 100 MiB used, 156 MiB remain.
  size_t DecodeBudget() const { return m_limits.MaxDecodedBytes - m_decoded; }

  FirmwareImage &m_out;
  const WalkLimits &m_limits;
  size_t m_decoded = 0;
  std::string m_error;
};

}  // namespace

// Error may be null, in which case the reason is lost and only nullopt tells of the failure.
std::optional<FirmwareImage> WalkFirmwareImage(const UINT8 *Data, size_t Size, std::string *Error,
                                               const WalkLimits &Limits) {
  FirmwareImage Image;
  ImageWalker Walker(Image, Limits);
  if (!Walker.WalkImage(Data, Size)) {
    if (Error) {
      *Error = Walker.Error();
    }
    return std::nullopt;
  }
  return Image;
}

// Loads the whole file into memory, then puts the path in front of whatever reason the walk gives.
std::optional<FirmwareImage> ReadFirmwareImage(const std::string &Path, std::string *Error, const WalkLimits &Limits) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    if (Error) {
      *Error = Path + ": cannot be read";
    }
    return std::nullopt;
  }
  std::vector<UINT8> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::optional<FirmwareImage> Image = WalkFirmwareImage(Bytes.data(), Bytes.size(), Error, Limits);
  if (!Image && Error) {
    *Error = Path + ": " + *Error;
  }
  return Image;
}

std::optional<std::vector<UINT8>> DecodeLzma(const UINT8 *Data, size_t Size, size_t Limit, std::string *Error) {
  auto Refuse = [&](const std::string &Why) -> std::optional<std::vector<UINT8>> {
    if (Error) {
      *Error = "LZMA: " + Why;
    }
    return std::nullopt;
  };
  if (Size < kLzmaHeaderSize) {
    return Refuse("header truncated");
  }
  uint64_t Expected = 0;
  // The size field follows one properties byte and the 32-bit dictionary size, hence offset 5.
  sim::ByteReader R(Data + 5, 8);
  R.U64(Expected);
  if (Expected == kLzmaSizeUnknown) {
    return Refuse("the stream's size is not recorded");
  }
  // Checked before the allocation below, so a damaged size field cannot ask for more memory than
  // Limit.
  if (Expected > Limit) {
    return Refuse("stream of " + Hex(Expected) + " bytes is above the limit of " + Hex(Limit));
  }
  std::vector<UINT8> Out(static_cast<size_t>(Expected));
  lzma_stream Stream = LZMA_STREAM_INIT;
  // The decoder learns the dictionary size only when lzma_code reads the header, so going over the
  // memory limit shows up as that call's status, not here.
  if (lzma_alone_decoder(&Stream, kLzmaMemoryLimit) != LZMA_OK) {
    return Refuse("decoder cannot start");
  }
  Stream.next_in = Data;
  Stream.avail_in = Size;
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  // One call is enough because the complete input and an output buffer of the recorded size are
  // both supplied. Input left after the stream's end is not looked at.
  lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
  size_t Produced = Out.size() - Stream.avail_out;
  // Released before the results are judged, so the refusals below do not leak the decoder's
  // memory.
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END) {
    return Refuse("damaged stream (liblzma status " + std::to_string(Result) + " after " + Hex(Produced) + " bytes)");
  }
  if (Produced != Out.size()) {
    return Refuse("stream ended after " + Hex(Produced) + " of " + Hex(Out.size()) + " bytes");
  }
  return Out;
}

// The first three fields print as numbers and the rest as bytes, so stored bytes 78 E5 8C 8C
// appear as 8C8CE578. The 36 characters and the NUL fit in Text.
std::string FormatGuid(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Comparing bytes is enough because the GUID's fields fill its 16 bytes without padding.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

}  // namespace fdextract
