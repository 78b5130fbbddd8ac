// Firmware device images as bytes, for the image reader's tests: sections,
// files and volumes with their checksums right, LZMA sections made with
// liblzma's encoder, and a driver body holding HII packages the way a VFR
// compiler leaves them.
//
//   std::vector<UINT8> Image = fdtest::Volume({fdtest::File(Guid, kDriver, {
//       fdtest::Section(fdextract::kSectionPe32, fdtest::DriverBody({Forms})),
//       fdtest::UiSection(u"Demo")})});
#pragma once

#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace fdtest {

using Bytes = std::vector<UINT8>;

constexpr UINT8 kFileTypeDriver = 0x07;
constexpr UINT8 kFileTypeVolumeImage = 0x0B;

// A section with the 4-byte header, or the 8-byte one when Extended.
Bytes Section(UINT8 Type, const Bytes &Body, bool Extended = false);
Bytes UiSection(const std::u16string &Name);
Bytes GuidedSection(const EFI_GUID &Definition, UINT16 Attributes, const Bytes &Data);
// The 13-byte header with the size recorded, then the stream.
Bytes LzmaData(const Bytes &Plain);
// A GUID-defined LZMA section holding the sections given.
Bytes LzmaSection(const std::vector<Bytes> &Sections);
// A compression section: the uncompressed length, the type, the data as
// given (type 0: the sections themselves).
Bytes CompressionSection(UINT8 CompressionType, UINT32 UncompressedLength, const Bytes &Data, bool Extended = false);
// An LZMA stream as an encoder leaves it: the size unrecorded (all ones)
// and an end marker.
Bytes LzmaDataUnknownSize(const Bytes &Plain);
// Sections one after another at 4-byte boundaries.
Bytes Sections(const std::vector<Bytes> &Parts);

// A valid file (state "data valid" on an erased-to-one volume) with the
// 24-byte header, or the 32-byte one when Large.
Bytes File(const EFI_GUID &Name, UINT8 Type, const std::vector<Bytes> &Sections, bool Large = false);

struct VolumeOptions {
  bool ExtendedHeader = false;
  // Erased bits read 0: the free space is zeros and the files' state bytes
  // are stored as set bits.
  bool ErasedIsZero = false;
  EFI_GUID FileSystem = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
  // Room after the files, left erased.
  size_t FreeSpace = 64;
};
// A volume of the FFS2 file system with its files at 8-byte boundaries.
Bytes Volume(const std::vector<Bytes> &Files, const VolumeOptions &Options = {});

// Where the files of a volume made by Volume() start.
size_t FirstFileOffset(const VolumeOptions &Options = {});
// The state byte of the file at FileAt: "deleted" over "data valid".
void MarkFileDeleted(Bytes &Image, size_t FileAt);

// A forms package: FORM_SET (GUID, one class GUID), one FORM, their ENDs.
Bytes FormsPackage(const EFI_GUID &FormSet, const EFI_GUID &Class);
// A driver image's bytes: a PE-like start, then each package as a VFR
// compiler's array (a u32 of the package length + 4, the package) at odd
// offsets between filler.
Bytes DriverBody(const std::vector<Bytes> &Packages);
// The array a VFR compiler writes for a package, with the length field given.
Bytes PackageArray(const Bytes &Package, UINT32 LengthField);

// Make the checksum right again after a test changed a header.
void FixFileChecksum(Bytes &Image, size_t FileAt);
void FixVolumeChecksum(Bytes &Image, size_t VolumeAt);

void PutU16(Bytes &Out, size_t At, UINT16 Value);
void PutU24(Bytes &Out, size_t At, UINT32 Value);
void PutU32(Bytes &Out, size_t At, UINT32 Value);
UINT32 GetU24(const Bytes &In, size_t At);

}  // namespace fdtest
