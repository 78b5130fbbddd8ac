/*
 * Walks a firmware volume image from the outside in: volume header, store header, then the chain
 * of variables, which it copies out of the raw bytes. ReadFirmwareVariableStore loads a file and
 * hands it to ParseFirmwareVariableStore, which does the checking. Each length is checked before
 * it is used to move on, so the later stages can index the buffer by the lengths found earlier.
 * The first failed check ends the parse with a reason and no partial list.
 */
#include "sim/formats/OvmfVariableStore.h"

#include <fstream>
#include <iterator>

#include "sim/formats/ByteReader.h"
#include "sim/Text.h"

namespace sim {

namespace {

constexpr size_t kVolumeSignatureOffset = 40;
constexpr size_t kVolumeHeaderLengthOffset = 48;
constexpr size_t kMinVolumeHeaderLength = 56;
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr size_t kStoreHeaderSize = 28;
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;
constexpr uint16_t kVariableStartId = 0x55AA;
constexpr uint8_t kVariableAdded = 0x3F;
// Monotonic count, time stamp and public key index.
constexpr size_t kAuthenticatedFieldsSize = 8 + 16 + 4;

// The first three fields are read as integers and the last eight bytes one by one, as a GUID is
// stored. Guid may be partly filled when this returns false.
bool ReadGuid(ByteReader &R, EFI_GUID &Guid) {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  if (!R.U32(Data1) || !R.U16(Data2) || !R.U16(Data3)) {
    return false;
  }
  Guid.Data1 = Data1;
  Guid.Data2 = Data2;
  Guid.Data3 = Data3;
  for (auto &Byte : Guid.Data4) {
    if (!R.U8(Byte)) {
      return false;
    }
  }
  return true;
}

// The returned nullopt converts to the callers' optional results, so one return statement records
// the reason and gives up. A null Error drops the reason.
std::nullopt_t Fail(std::string *Error, const std::string &Why) {
  if (Error != nullptr) {
    *Error = Why;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<StoredVariable>> ParseFirmwareVariableStore(const uint8_t *Data, size_t Size,
                                                                      std::string *Error) {
  ByteReader Volume(Data, Size);
  EFI_GUID FileSystem = {};
  uint32_t LengthLow = 0;
  uint32_t LengthHigh = 0;
  uint32_t Signature = 0;
  uint16_t HeaderLength = 0;
  // The last skip is 48 - 40 - 4 = 4 bytes, the attributes between the signature and the header
  // length.
  if (!Volume.Skip(16) || !ReadGuid(Volume, FileSystem) || !Volume.U32(LengthLow) || !Volume.U32(LengthHigh) ||
      !Volume.U32(Signature) || !Volume.Skip(kVolumeHeaderLengthOffset - kVolumeSignatureOffset - 4) ||
      !Volume.U16(HeaderLength)) {
    return Fail(Error, "truncated firmware volume header");
  }
  uint64_t VolumeLength = (static_cast<uint64_t>(LengthHigh) << 32) | LengthLow;
  if (Signature != kVolumeSignature) {
    return Fail(Error, "no firmware volume signature");
  }
  if (!SameGuid(FileSystem, gNvDataFileSystemGuid)) {
    return Fail(Error, "the firmware volume does not hold a variable store (file system " +
                           GuidToString(FileSystem) + ")");
  }
  // The length must be even because the checksum adds 16-bit words, and within the volume so that
  // the subtractions from VolumeLength below cannot wrap.
  if (HeaderLength < kMinVolumeHeaderLength || HeaderLength % 2 != 0 || HeaderLength > VolumeLength) {
    return Fail(Error, "bad firmware volume header length");
  }
  if (VolumeLength > Size) {
    return Fail(Error, "the firmware volume is longer than the file");
  }
  uint16_t Sum = 0;
  ByteReader Words(Data, HeaderLength);
  // The checksum field is part of the sum, so an intact header adds up to 0 modulo 65536.
  for (uint16_t Word = 0; Words.U16(Word);) {
    Sum = static_cast<uint16_t>(Sum + Word);
  }
  if (Sum != 0) {
    return Fail(Error, "bad firmware volume header checksum");
  }

  ByteReader Store(Data + HeaderLength, static_cast<size_t>(VolumeLength) - HeaderLength);
  EFI_GUID StoreSignature = {};
  uint32_t StoreSize = 0;
  uint8_t Format = 0;
  uint8_t State = 0;
  if (!ReadGuid(Store, StoreSignature) || !Store.U32(StoreSize) || !Store.U8(Format) || !Store.U8(State) ||
      !Store.Skip(6)) {
    return Fail(Error, "truncated variable store header");
  }
  bool Authenticated = SameGuid(StoreSignature, gAuthenticatedVariableStoreGuid);
  if (!Authenticated && !SameGuid(StoreSignature, gPlainVariableStoreGuid)) {
    return Fail(Error, "unknown variable store signature " + GuidToString(StoreSignature));
  }
  if (Format != kStoreFormatted || State != kStoreHealthy) {
    return Fail(Error, "the variable store is not formatted or not healthy");
  }
  if (StoreSize < kStoreHeaderSize || StoreSize > VolumeLength - HeaderLength) {
    return Fail(Error, "bad variable store size");
  }

  // The walk stays inside the store's own size.
  const uint8_t *StoreBase = Data + HeaderLength;
  std::vector<StoredVariable> Out;
  size_t Offset = kStoreHeaderSize;
  while (Offset < StoreSize) {
    ByteReader R(StoreBase + Offset, StoreSize - Offset);
    uint16_t StartId = 0;
    if (!R.U16(StartId) || StartId != kVariableStartId) {
      break;
    }
    uint8_t VariableState = 0;
    uint32_t Attributes = 0;
    uint32_t NameSize = 0;
    uint32_t DataSize = 0;
    EFI_GUID Vendor = {};
    if (!R.U8(VariableState) || !R.Skip(1) || !R.U32(Attributes) ||
        (Authenticated && !R.Skip(kAuthenticatedFieldsSize)) || !R.U32(NameSize) || !R.U32(DataSize) ||
        !ReadGuid(R, Vendor)) {
      return Fail(Error, "truncated variable header at store offset " + std::to_string(Offset));
    }
    // 32 bytes in a plain store, 32 + 28 = 60 in an authenticated one.
    size_t HeaderSize = R.Offset();
    // NameSize is tested first so the subtraction cannot wrap; adding the two sizes instead could
    // overflow where size_t has 32 bits.
    if (NameSize > R.Remaining() || DataSize > R.Remaining() - NameSize) {
      return Fail(Error, "a variable runs past the store at store offset " + std::to_string(Offset));
    }
    // Entries in other states have passed the same bounds test and are stepped over by their
    // sizes.
    if (VariableState == kVariableAdded) {
      if (NameSize < 2 || NameSize % 2 != 0) {
        return Fail(Error, "bad variable name size at store offset " + std::to_string(Offset));
      }
      StoredVariable V;
      V.Guid = Vendor;
      V.Attributes = Attributes;
      ByteReader Name(R.Here(), NameSize);
      // The name ends at its first zero unit or at NameSize, whichever comes first.
      for (uint16_t C = 0; Name.U16(C) && C != 0;) {
        V.Name += static_cast<char16_t>(C);
      }
      const uint8_t *Bytes = R.Here() + NameSize;
      V.Data.assign(Bytes, Bytes + DataSize);
      Out.push_back(std::move(V));
    }
    // Example: an entry at 28 with a 60-byte header, 10 name bytes and 3 data bytes ends at 101,
    // so the next one starts at 104.
    size_t Next = Offset + HeaderSize + NameSize + DataSize;
    Offset = (Next + 3) & ~static_cast<size_t>(3);
  }
  return Out;
}

std::optional<std::vector<StoredVariable>> ReadFirmwareVariableStore(const std::string &Path, std::string *Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return Fail(Error, "cannot open " + Path);
  }
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (File.bad()) {
    return Fail(Error, "cannot read " + Path);
  }
  return ParseFirmwareVariableStore(Bytes.data(), Bytes.size(), Error);
}

}  // namespace sim
