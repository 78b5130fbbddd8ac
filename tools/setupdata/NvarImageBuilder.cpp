/*
 * Assembles an NVAR store image from records queued in m_records, where a record's index doubles
 * as its link id. add() and update() only queue; build() runs encode() on each record, lays the
 * results end to end and then fills in what depends on final positions: next offsets, requested
 * damage and the GUID table. build() leaves the queue unchanged, so more records can follow and
 * the image can be built again.
 */
#include "tools/setupdata/NvarImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/defaults/NvarStore.h"

namespace setupdata {

namespace {

// Extended header of a checksummed record: attributes, the byte that
// makes the sum 0, and its own length.
constexpr size_t kChecksumHeaderSize = 4;

void Put16(std::vector<uint8_t> &Out, size_t Offset, uint16_t Value) {
  Out[Offset] = static_cast<uint8_t>(Value);
  Out[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

void Put24(std::vector<uint8_t> &Out, size_t Offset, uint32_t Value) {
  Put16(Out, Offset, static_cast<uint16_t>(Value));
  Out[Offset + 2] = static_cast<uint8_t>(Value >> 16);
}

// Byte by byte: GCC 12 misjudges vector::insert on a freshly sized vector.
void AppendBytes(std::vector<uint8_t> &Out, const uint8_t *Bytes, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Out.push_back(Bytes[Index]);
  }
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

}  // namespace

size_t NvarImageBuilder::add(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                             Options Record) {
  m_records.push_back({false, Name, Guid, std::move(Data), Record, SIZE_MAX, {}});
  return m_records.size() - 1;
}

size_t NvarImageBuilder::lastLink(size_t Link) const {
  while (m_records.at(Link).Next != SIZE_MAX) {
    Link = m_records[Link].Next;
  }
  return Link;
}

size_t NvarImageBuilder::update(size_t Link, std::vector<uint8_t> Data, bool Checksum) {
  // The last link is kept as an index, which stays valid when push_back reallocates m_records; a
  // reference would not. An unknown Link throws std::out_of_range here, before anything is queued.
  size_t Last = lastLink(Link);
  Options Opts;
  Opts.Checksum = Checksum;
  m_records.push_back({true, u"", {}, std::move(Data), Opts, SIZE_MAX, {}});
  m_records[Last].Next = m_records.size() - 1;
  return m_records.size() - 1;
}

void NvarImageBuilder::corrupt(size_t Link, Field What) {
  // Without the extended header, other record content lies where the checksum would be, and
  // build() would alter that instead.
  if (What == Field::Checksum && !m_records.at(Link).Opts.Checksum) {
    throw std::invalid_argument("only a checksummed record has a checksum to break");
  }
  m_records.at(Link).Damage.push_back(What);
}

std::vector<uint8_t> NvarImageBuilder::encode(const Record &R, size_t GuidNumber) const {
  std::vector<uint8_t> Out(NVAR_HEADER_SIZE, 0);
  uint8_t Flags = NVAR_FLAG_VALID;
  if (R.DataOnly) {
    Flags |= NVAR_FLAG_DATA_ONLY;
  } else {
    if (R.Opts.InlineGuid) {
      Flags |= NVAR_FLAG_GUID_INLINE;
      const auto *Bytes = reinterpret_cast<const uint8_t *>(&R.Guid);
      AppendBytes(Out, Bytes, sizeof(EFI_GUID));
    } else {
      // The number takes one byte whatever its value, so offsetOf() can pass 0 and still get the
      // right record size.
      Out.push_back(static_cast<uint8_t>(GuidNumber));
    }
    if (R.Opts.AsciiName) {
      Flags |= NVAR_FLAG_ASCII_NAME;
      for (char16_t C : R.Name) {
        Out.push_back(static_cast<uint8_t>(C));
      }
      Out.push_back(0);
    } else {
      for (char16_t C : R.Name) {
        Out.push_back(static_cast<uint8_t>(C));
        Out.push_back(static_cast<uint8_t>(C >> 8));
      }
      Out.push_back(0);
      Out.push_back(0);
    }
  }
  AppendBytes(Out, R.Data.data(), R.Data.size());
  if (R.Opts.Checksum) {
    Flags |= NVAR_FLAG_EXTENDED_HEADER;
    Out.push_back(NVAR_EXTENDED_CHECKSUM);
    Out.push_back(0);
    Out.push_back(static_cast<uint8_t>(kChecksumHeaderSize));
    Out.push_back(0);
  }
  // The size field has 16 bits and 0xFFFF itself is refused, so the largest record is 0xFFFE
  // bytes.
  if (Out.size() >= 0xFFFF) {
    throw std::length_error("NVAR record larger than 64 KiB");
  }
  std::memcpy(Out.data(), "NVAR", 4);
  Put16(Out, 4, static_cast<uint16_t>(Out.size()));
  Put24(Out, 6, NVAR_NO_NEXT);
  Out[9] = Flags;
  if (R.Opts.Checksum) {
    // The sum covers the flags, the size and everything behind the header, but neither the
    // signature nor the next offset. That is why build() can set the next offset later without
    // upsetting the checksum.
    uint8_t Sum = static_cast<uint8_t>(Out[9] + Out[4] + Out[5]);
    for (size_t Offset = NVAR_HEADER_SIZE; Offset < Out.size(); Offset++) {
      Sum = static_cast<uint8_t>(Sum + Out[Offset]);
    }
    // Brings the total to 0 modulo 256: a Sum of 0x3A stores 0xC6, and a Sum of 0 stores 0 after
    // the cast. In a 30-byte record this byte is at offset 27.
    Out[Out.size() - kChecksumHeaderSize + 1] = static_cast<uint8_t>(0x100 - Sum);
  }
  return Out;
}

size_t NvarImageBuilder::offsetOf(size_t Link) const {
  size_t Offset = 0;
  for (size_t Index = 0; Index < Link; Index++) {
    Offset += encode(m_records.at(Index), 0).size();
  }
  return Offset;
}

std::vector<uint8_t> NvarImageBuilder::build(size_t ImageSize) const {
  std::vector<EFI_GUID> Guids;
  std::vector<size_t> GuidNumbers(m_records.size(), 0);
  for (size_t Index = 0; Index < m_records.size(); Index++) {
    const Record &R = m_records[Index];
    if (R.DataOnly || R.Opts.InlineGuid) {
      continue;
    }
    auto Found = std::find_if(Guids.begin(), Guids.end(), [&](const EFI_GUID &G) { return SameGuid(G, R.Guid); });
    // For a new GUID, Found is end(), and the difference equals the index push_back is about to
    // give it. It is taken first because push_back can invalidate the iterator.
    GuidNumbers[Index] = static_cast<size_t>(Found - Guids.begin());
    if (Found == Guids.end()) {
      Guids.push_back(R.Guid);
    }
  }

  std::vector<std::vector<uint8_t>> Encoded;
  std::vector<size_t> Offsets;
  size_t End = 0;
  for (size_t Index = 0; Index < m_records.size(); Index++) {
    Encoded.push_back(encode(m_records[Index], GuidNumbers[Index]));
    Offsets.push_back(End);
    End += Encoded.back().size();
  }
  size_t GuidTable = Guids.size() * sizeof(EFI_GUID);
  if (End + GuidTable > ImageSize) {
    throw std::length_error("records and GUID table do not fit the image");
  }

  std::vector<uint8_t> Image(ImageSize, 0xFF);
  for (size_t Index = 0; Index < m_records.size(); Index++) {
    std::vector<uint8_t> &Bytes = Encoded[Index];
    const Record &R = m_records[Index];
    if (R.Next != SIZE_MAX) {
      // The distance counts from the start of this record: one at 40 with newer data at 100 stores
      // 60. update() links only to later records, so it is never negative.
      Put24(Bytes, 6, static_cast<uint32_t>(Offsets[R.Next] - Offsets[Index]));
    }
    // Runs after the next offset is set, which would otherwise overwrite NextPastEnd. Damage
    // changes bytes but no vector's length, so neighbouring records keep their offsets.
    for (Field What : R.Damage) {
      switch (What) {
        case Field::Signature:
          Bytes[3] = 'X';
          break;
        case Field::Erased:
          Bytes[9] = NVAR_FLAGS_ERASED;
          break;
        case Field::SizeTooSmall:
          Put16(Bytes, 4, NVAR_HEADER_SIZE);
          break;
        case Field::SizePastEnd:
          Put16(Bytes, 4, 0xFFFE);
          break;
        case Field::Checksum:
          Bytes[Bytes.size() - kChecksumHeaderSize + 1]++;
          break;
        case Field::NextPastEnd:
          Put24(Bytes, 6, 0xFFFFFE);
          break;
        case Field::ValidBit:
          Bytes[9] = static_cast<uint8_t>(Bytes[9] & ~NVAR_FLAG_VALID);
          break;
      }
    }
    std::copy(Bytes.begin(), Bytes.end(), Image.begin() + static_cast<std::ptrdiff_t>(Offsets[Index]));
  }
  for (size_t Number = 0; Number < Guids.size(); Number++) {
    // The table grows downwards: in a 0x1000-byte image, GUID number 0 is at 0xFF0 and number 1 at
    // 0xFE0.
    std::memcpy(Image.data() + ImageSize - sizeof(EFI_GUID) * (Number + 1), &Guids[Number], sizeof(EFI_GUID));
  }
  return Image;
}

}  // namespace setupdata
