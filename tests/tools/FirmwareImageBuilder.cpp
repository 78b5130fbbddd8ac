/*
 * Builds firmware images as byte vectors from the inside out: bodies go into sections, sections
 * into files, files into volumes, and each step returns a new buffer that the next one copies in.
 * Lengths and checksums are patched in afterwards, the length before the checksum that covers it.
 * The Put functions write little-endian over bytes that already exist, so a buffer is sized before
 * it is patched. After changing a finished header, a caller runs the matching Fix function to
 * recompute its checksum in place.
 */
#include "tests/tools/FirmwareImageBuilder.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/fdextract/FirmwareImage.h"

namespace fdtest {

namespace {

void Append(Bytes &Out, const Bytes &More) { Out.insert(Out.end(), More.begin(), More.end()); }

void AppendGuid(Bytes &Out, const EFI_GUID &Guid) {
  const auto *Raw = reinterpret_cast<const UINT8 *>(&Guid);
  Out.insert(Out.end(), Raw, Raw + sizeof(Guid));
}

void PadTo(Bytes &Out, size_t Alignment, UINT8 Fill) {
  while (Out.size() % Alignment != 0) {
    Out.push_back(Fill);
  }
}

}  // namespace

void PutU16(Bytes &Out, size_t At, UINT16 Value) {
  Out[At] = static_cast<UINT8>(Value);
  Out[At + 1] = static_cast<UINT8>(Value >> 8);
}

// Bits above 24 are dropped: 0x01234567 is stored as 67 45 23.
void PutU24(Bytes &Out, size_t At, UINT32 Value) {
  PutU16(Out, At, static_cast<UINT16>(Value));
  Out[At + 2] = static_cast<UINT8>(Value >> 16);
}

void PutU32(Bytes &Out, size_t At, UINT32 Value) {
  PutU16(Out, At, static_cast<UINT16>(Value));
  PutU16(Out, At + 2, static_cast<UINT16>(Value >> 16));
}

UINT32 GetU24(const Bytes &In, size_t At) { return In[At] | In[At + 1] << 8 | static_cast<UINT32>(In[At + 2]) << 16; }

// The recorded size counts the header: a 5-byte body gives 9. With Extended the 24-bit field holds
// a marker and the real size follows in 32 bits at offset 4. No padding is added here; Sections
// does that.
Bytes Section(UINT8 Type, const Bytes &Body, bool Extended) {
  size_t Header = Extended ? fdextract::kSectionHeader2Size : fdextract::kSectionHeaderSize;
  Bytes Out(Header, 0);
  Out[3] = Type;
  if (Extended) {
    PutU24(Out, 0, fdextract::kSectionSizeExtended);
    PutU32(Out, 4, static_cast<UINT32>(Header + Body.size()));
  } else {
    PutU24(Out, 0, static_cast<UINT32>(Header + Body.size()));
  }
  Append(Out, Body);
  return Out;
}

Bytes UiSection(const std::u16string &Name) {
  Bytes Body;
  for (char16_t C : Name) {
    Body.push_back(static_cast<UINT8>(C));
    Body.push_back(static_cast<UINT8>(C >> 8));
  }
  // The two-byte terminator of the UTF-16 name.
  Body.insert(Body.end(), 2, 0);
  return Section(fdextract::kSectionUserInterface, Body);
}

Bytes GuidedSection(const EFI_GUID &Definition, UINT16 Attributes, const Bytes &Data) {
  Bytes Fields;
  AppendGuid(Fields, Definition);
  Fields.resize(Fields.size() + 4);
  // The data offset counts from the section's start: 4 for the header, 16 for the GUID and 4 for
  // these two fields make 24. It relies on Fields.size(), so it must run before the data is
  // appended.
  PutU16(Fields, sizeof(EFI_GUID), static_cast<UINT16>(fdextract::kSectionHeaderSize + Fields.size()));
  PutU16(Fields, sizeof(EFI_GUID) + 2, Attributes);
  Append(Fields, Data);
  return Section(fdextract::kSectionGuidDefined, Fields);
}

Bytes LzmaData(const Bytes &Plain) {
  lzma_options_lzma Options;
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_lzma_preset(&Options, 6) || lzma_alone_encoder(&Stream, &Options) != LZMA_OK) {
    throw std::runtime_error("lzma encoder");
  }
  // Leaves room for input that does not shrink, since the single lzma_code call below has to
  // finish the stream. If it ran out of room, the result would not be LZMA_STREAM_END.
  Bytes Out(Plain.size() + Plain.size() / 2 + 4096);
  Stream.next_in = Plain.data();
  Stream.avail_in = Plain.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
  Out.resize(Out.size() - Stream.avail_out);
  // Comes before the result is checked, so the encoder's memory is also released when this throws.
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END) {
    throw std::runtime_error("lzma encoder");
  }
  // The encoder leaves the size unrecorded; firmware sections record it.
  UINT64 Size = Plain.size();
  // The size sits at offset 5, behind one properties byte and the four-byte dictionary size.
  std::memcpy(Out.data() + 5, &Size, sizeof(Size));
  return Out;
}

Bytes LzmaDataUnknownSize(const Bytes &Plain) {
  Bytes Out = LzmaData(Plain);
  UINT64 Unknown = ~UINT64{0};
  std::memcpy(Out.data() + 5, &Unknown, sizeof(Unknown));
  return Out;
}

Bytes CompressionSection(UINT8 CompressionType, UINT32 UncompressedLength, const Bytes &Data, bool Extended) {
  Bytes Fields(5, 0);
  PutU32(Fields, 0, UncompressedLength);
  Fields[4] = CompressionType;
  Append(Fields, Data);
  return Section(fdextract::kSectionCompression, Fields, Extended);
}

Bytes LzmaSection(const std::vector<Bytes> &Parts) {
  return GuidedSection(fdextract::gLzmaSectionGuid, fdextract::kGuidedSectionProcessingRequired,
                       LzmaData(Sections(Parts)));
}

Bytes Sections(const std::vector<Bytes> &Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    // Pads before a part and not after the last: parts of 9 and 6 bytes start at 0 and 12 and give
    // 18 bytes. File headers are 24 or 32 bytes, so the alignment also holds within a file.
    PadTo(Out, 4, 0);
    Append(Out, Part);
  }
  return Out;
}

Bytes File(const EFI_GUID &Name, UINT8 Type, const std::vector<Bytes> &Parts, bool Large) {
  size_t Header = Large ? fdextract::kLargeFileHeaderSize : fdextract::kFileHeaderSize;
  Bytes Out;
  AppendGuid(Out, Name);
  Out.resize(Header, 0);
  Out[18] = Type;
  Out[19] = Large ? fdextract::kFileAttributeLargeFile : 0;
  Append(Out, Sections(Parts));
  // A large file records its size in 64 bits behind the common header and leaves the 24-bit field
  // zero.
  if (Large) {
    UINT64 Size = Out.size();
    std::memcpy(Out.data() + fdextract::kFileHeaderSize, &Size, sizeof(Size));
  } else {
    PutU24(Out, 20, static_cast<UINT32>(Out.size()));
  }
  Out[17] = 0xAA;  // no data checksum
  Out[23] = 0xF8;  // header and data valid, bits cleared from erased ones
  // Last, because the sum covers the type, attributes and size set above.
  FixFileChecksum(Out, 0);
  return Out;
}

Bytes Volume(const std::vector<Bytes> &Files, const VolumeOptions &Options) {
  constexpr size_t kHeaderLength = fdextract::kVolumeHeaderFixedSize + 16;  // one block run, the terminator
  Bytes Out(kHeaderLength, 0);
  std::memcpy(Out.data() + 16, &Options.FileSystem, sizeof(EFI_GUID));
  PutU32(Out, 40, fdextract::kVolumeSignature);
  PutU32(Out, 44, Options.ErasedIsZero ? 0 : fdextract::kVolumeAttributeErasePolarity);
  PutU16(Out, 48, kHeaderLength);
  Out[55] = 2;
  if (Options.ExtendedHeader) {
    // The extended header directly follows the block map at 72 and takes 20 bytes, so the first
    // file moves from 72 to 96.
    PutU16(Out, 52, kHeaderLength);
    AppendGuid(Out, {0x1234ABCD, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
    Out.resize(Out.size() + 4);
    PutU32(Out, Out.size() - 4, fdextract::kVolumeExtHeaderSize);
  }
  const UINT8 Erased = Options.ErasedIsZero ? 0x00 : 0xFF;
  for (const Bytes &F : Files) {
    PadTo(Out, 8, Erased);
    size_t At = Out.size();
    Append(Out, F);
    if (Options.ErasedIsZero) {
      // File() writes the state for erased-to-one flash, so 0xF8 becomes 0x07 here. The file
      // checksum leaves this byte out and stays right.
      Out[At + 23] = static_cast<UINT8>(~Out[At + 23]);
    }
  }
  Out.insert(Out.end(), Options.FreeSpace, Erased);
  // Fills up the last 16-byte block, so that the block count below times 16 is exactly the length.
  PadTo(Out, 16, Erased);
  UINT64 Length = Out.size();
  std::memcpy(Out.data() + 32, &Length, sizeof(Length));
  PutU32(Out, 56, static_cast<UINT32>(Length / 16));
  PutU32(Out, 60, 16);
  FixVolumeChecksum(Out, 0);
  return Out;
}

// Repeats the layout arithmetic of Volume() and has to change with it. With an extended header: 72
// + 20 = 92, rounded up to 96.
size_t FirstFileOffset(const VolumeOptions &Options) {
  size_t Offset = fdextract::kVolumeHeaderFixedSize + 16;
  if (Options.ExtendedHeader) {
    Offset += fdextract::kVolumeExtHeaderSize;
  }
  return (Offset + 7) / 8 * 8;
}

void MarkFileDeleted(Bytes &Image, size_t FileAt) {
  // On an erased-to-one volume the deleted bit is cleared as well.
  Image[FileAt + 23] = static_cast<UINT8>(Image[FileAt + 23] & ~0x10);
}

void FixFileChecksum(Bytes &Image, size_t FileAt) {
  size_t Header = Image[FileAt + 19] & fdextract::kFileAttributeLargeFile ? fdextract::kLargeFileHeaderSize
                                                                          : fdextract::kFileHeaderSize;
  UINT8 Sum = 0;
  for (size_t I = 0; I < Header; I++) {
    // Leaves out the checksum itself, the data checksum and the state. The other bytes plus the
    // new checksum add up to 0 modulo 256: a sum of 0x35 stores 0xCB.
    if (I != 16 && I != 17 && I != 23) {
      Sum = static_cast<UINT8>(Sum + Image[FileAt + I]);
    }
  }
  Image[FileAt + 16] = static_cast<UINT8>(-Sum);
}

void FixVolumeChecksum(Bytes &Image, size_t VolumeAt) {
  size_t HeaderLength = Image[VolumeAt + 48] | Image[VolumeAt + 49] << 8;
  // Zeroed first so that the old checksum does not enter the new sum.
  PutU16(Image, VolumeAt + 50, 0);
  UINT16 Sum = 0;
  // Also stops at the image's end, because a test may record a header length larger than the
  // image.
  for (size_t I = 0; I < HeaderLength && VolumeAt + I + 1 < Image.size(); I += 2) {
    Sum = static_cast<UINT16>(Sum + (Image[VolumeAt + I] | Image[VolumeAt + I + 1] << 8));
  }
  PutU16(Image, VolumeAt + 50, static_cast<UINT16>(-Sum));
}

// These two are sized once and filled in: a range inserted after a
// fixed-size header makes gcc 12 at -O3 warn falsely (-Warray-bounds).
Bytes FormsPackage(const EFI_GUID &FormSet, const EFI_GUID &Class) {
  // The low seven bits are the opcode's length, 2 + 16 + 5 + 16 = 39, and 0x80 opens a scope. The
  // two ENDs further down close the FORM and the FORM_SET.
  Bytes Ifr = {0x0E, 0x80 | 39};
  AppendGuid(Ifr, FormSet);
  Ifr.insert(Ifr.end(), {0x02, 0x00, 0x03, 0x00, 0x01});  // title, help, one class GUID
  AppendGuid(Ifr, Class);
  Ifr.insert(Ifr.end(), {0x01, 0x80 | 6, 0x01, 0x00, 0x04, 0x00});  // FORM 1
  Ifr.insert(Ifr.end(), {0x29, 0x02, 0x29, 0x02});
  Bytes Package(4 + Ifr.size());
  PutU24(Package, 0, static_cast<UINT32>(Package.size()));
  Package[3] = 0x02;
  std::copy(Ifr.begin(), Ifr.end(), Package.begin() + 4);
  return Package;
}

Bytes PackageArray(const Bytes &Package, UINT32 LengthField) {
  Bytes Out(4 + Package.size());
  PutU32(Out, 0, LengthField);
  std::copy(Package.begin(), Package.end(), Out.begin() + 4);
  return Out;
}

Bytes DriverBody(const std::vector<Bytes> &Packages) {
  Bytes Out = {'M', 'Z'};
  Out.resize(0x40, 0);
  Out.insert(Out.end(), {'P', 'E', 0, 0});
  // The first array starts at the odd offset 0x83. Behind a 53-byte forms package, its 4-byte
  // length and 5 filler bytes, the next starts at 193, odd again.
  Out.resize(0x83, 0x90);
  for (const Bytes &Package : Packages) {
    Append(Out, PackageArray(Package, static_cast<UINT32>(Package.size() + 4)));
    Out.insert(Out.end(), 5, 0xCC);
  }
  return Out;
}

}  // namespace fdtest
