// Writes NVAR variable store images (the "StdDefaults" and "MfgDefaults"
// defaults images) record by record, with update chains and damaged
// records for negative tests. Layout: engine/core/defaults/NvarStore.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace setupdata {

struct NvarRecordOptions {
  bool AsciiName = false;   // name in 8-bit characters
  bool InlineGuid = false;  // the GUID itself instead of its number in the GUID table
  bool Checksum = false;    // an extended header with the checksum attribute
};

class NvarImageBuilder {
 public:
  using Options = NvarRecordOptions;

  // What corrupt() damages in one record.
  enum class Field {
    Signature,    // not "NVAR"
    Erased,       // flags 0xFF
    SizeTooSmall, // size 10
    SizePastEnd,  // size beyond the image
    Checksum,     // the bytes no longer sum to 0 (needs Options::Checksum)
    NextPastEnd,  // next offset beyond the image
    ValidBit,     // flag 0x80 clear
  };

  // A named record; returns its link id.
  size_t add(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, Options Record = Options());
  // A data-only record holding the variable's newer data, chained behind
  // the last link of Link's chain; returns its link id.
  size_t update(size_t Link, std::vector<uint8_t> Data, bool Checksum = false);
  void corrupt(size_t Link, Field What);

  // Records from offset 0, free space 0xFF, the GUID table at the end.
  std::vector<uint8_t> build(size_t ImageSize) const;
  // The offset of a link in build()'s image.
  size_t offsetOf(size_t Link) const;

 private:
  struct Record {
    bool DataOnly = false;
    std::u16string Name;
    EFI_GUID Guid = {};
    std::vector<uint8_t> Data;
    Options Opts;
    size_t Next = SIZE_MAX;  // link id of the newer data
    std::vector<Field> Damage;
  };
  std::vector<uint8_t> encode(const Record &R, size_t GuidNumber) const;
  size_t lastLink(size_t Link) const;

  std::vector<Record> m_records;
};

}  // namespace setupdata
