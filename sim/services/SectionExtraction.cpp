/*
 * Serves two kinds of firmware interface from one object: section extraction, with one Extractor
 * per GUID, and Decompress. Firmware callers enter through static functions, which get back to
 * their object through the BoundProtocol around the interface and then check the injected failure
 * before doing any work. Extraction reads the section header, then either points into the input or
 * decodes LZMA into a new pool block. Decompress only looks up recorded inputs. The installed
 * interfaces lie inside this object and its extractors, so they must be uninstalled before that
 * memory goes.
 */
#include "sim/services/SectionExtraction.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/Pi/PiFirmwareVolume.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"
#include "tools/fdextract/FirmwareImage.h"

namespace sim {

namespace {

// A firmware image's main volume decodes to some 13 MB; far more is a fault.
constexpr size_t kLzmaOutputLimit = size_t{256} << 20;

// Little-endian 24-bit value: the bytes 34 12 00 give 0x1234.
UINT32 U24(const UINT8 *Bytes) { return Bytes[0] | Bytes[1] << 8 | static_cast<UINT32>(Bytes[2]) << 16; }

// The section's size and its data offset, read as a platform's decoder
// reads them: from the header the caller vouches for.
bool SectionData(const UINT8 *Section, size_t *Size, size_t *DataOffset) {
  size_t Header = sizeof(EFI_COMMON_SECTION_HEADER);
  size_t Total = U24(Section);
  // The 24-bit field holds a marker when the size does not fit; the real size then follows as 32
  // bits after the first four bytes, and the header is longer.
  if (Total == EFI_SECTION_SIZE_EXTENDED) {
    Header = sizeof(EFI_COMMON_SECTION_HEADER2);
    UINT32 Extended;
    std::memcpy(&Extended, Section + 4, sizeof(Extended));
    Total = Extended;
  }
  // The stated size must cover the GUID and the fields after it before the data offset is read
  // from there.
  if (Total < Header + sizeof(EFI_GUID_DEFINED_SECTION_FIELDS)) {
    return false;
  }
  UINT16 Offset;
  std::memcpy(&Offset, Section + Header + sizeof(EFI_GUID), sizeof(Offset));
  // The offset counts from the start of the section, not from the end of the header. Size 124 with
  // offset 24 leaves 100 bytes of data; an offset equal to the size leaves none and is accepted.
  if (Offset > Total) {
    return false;
  }
  *Size = Total;
  *DataOffset = Offset;
  return true;
}

}  // namespace

// Only fills in the function table. The interface is not visible to callers until
// InstallDecompress.
SectionExtraction::SectionExtraction(Machine &M) : m_machine(M) {
  m_decompress.Owner = this;
  m_decompress.Interface.GetInfo = GetInfo;
  m_decompress.Interface.Decompress = Decompress;
}

// Extractors already taken out by Uninstall have a null handle and are skipped. Extraction outputs
// are not freed here.
SectionExtraction::~SectionExtraction() {
  for (auto &Which : m_extractors) {
    if (Which->Handle != nullptr) {
      m_machine.Protocols().UninstallProtocolInterface(Which->Handle, &Which->Definition, &Which->Bound.Interface);
    }
  }
  UninstallDecompress();
}

SectionExtraction::Extractor &SectionExtraction::Install(const EFI_GUID &Definition, bool PassThrough,
                                                         UINT32 AuthenticationStatus) {
  // Each extractor has its own allocation, so its address holds while the vector grows. The
  // database, Bound.Owner and the references given to callers all depend on that.
  m_extractors.push_back(std::make_unique<Extractor>());
  Extractor &Which = *m_extractors.back();
  Which.Definition = Definition;
  Which.PassThrough = PassThrough;
  Which.AuthenticationStatus = AuthenticationStatus;
  Which.Bound.Owner = &Which;
  Which.Parent = this;
  Which.Bound.Interface.ExtractSection = ExtractSection;
  // Marks the install as the platform's own, to keep it apart from installs made by images.
  m_machine.EnterPlatform();
  m_machine.Protocols().InstallProtocolInterface(&Which.Handle, &Which.Definition, EFI_NATIVE_INTERFACE,
                                                 &Which.Bound.Interface);
  m_machine.LeavePlatform();
  return Which;
}

SectionExtraction::Extractor &SectionExtraction::InstallLzma() {
  // Must run before Lzma() is used, which dereferences this pointer. A second call makes Lzma()
  // return the newer extractor.
  m_lzma = &Install(gLzmaCustomDecompressGuid, false, 0);
  return *m_lzma;
}

SectionExtraction::Extractor &SectionExtraction::InstallPassThrough(const EFI_GUID &Definition,
                                                                    UINT32 AuthenticationStatus) {
  return Install(Definition, true, AuthenticationStatus);
}

// The extractor itself stays alive, so references to it and its call count remain usable. The
// cleared handle makes a repeated call, and the destructor, do nothing.
void SectionExtraction::Uninstall(Extractor &Which) {
  if (Which.Handle != nullptr) {
    m_machine.Protocols().UninstallProtocolInterface(Which.Handle, &Which.Definition, &Which.Bound.Interface);
    Which.Handle = nullptr;
  }
}

void SectionExtraction::InstallDecompress() {
  if (m_decompressHandle == nullptr) {
    m_machine.Protocols().InstallProtocolInterface(&m_decompressHandle, &gEfiDecompressProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, &m_decompress.Interface);
  }
}

void SectionExtraction::UninstallDecompress() {
  if (m_decompressHandle != nullptr) {
    m_machine.Protocols().UninstallProtocolInterface(m_decompressHandle, &gEfiDecompressProtocolGuid,
                                                     &m_decompress.Interface);
    m_decompressHandle = nullptr;
  }
}

size_t SectionExtraction::LiveOutputs() const {
  size_t Bytes = 0;
  // Addresses stay in m_outputs after their blocks are freed, so each is looked up in the pool and
  // adds its size only if it is still live.
  for (VOID *Output : m_outputs) {
    auto Found = m_machine.Memory().LiveBlocks().find(Output);
    if (Found != m_machine.Memory().LiveBlocks().end()) {
      Bytes += Found->second.Size;
    }
  }
  return Bytes;
}

EFI_STATUS EFIAPI SectionExtraction::ExtractSection(const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This,
                                                    const VOID *InputSection, VOID **OutputBuffer, UINTN *OutputSize,
                                                    UINT32 *AuthenticationStatus) {
  Extractor *Which = BoundProtocol<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL, Extractor>::From(This, "ExtractSection");
  if (Which == nullptr || InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Machine &M = CurrentMachine();
  // Calls answered with the injected failure count too; calls with bad arguments do not.
  Which->Calls++;
  if (Which->Failure != EFI_SUCCESS) {
    M.Trace().Addf("extract", "section %s: answered %s", fdextract::FormatGuid(Which->Definition).c_str(),
                   Which->Failure == EFI_NOT_FOUND ? "not found" : "a failure");
    return Which->Failure;
  }
  const UINT8 *Section = static_cast<const UINT8 *>(InputSection);
  size_t Size = 0;
  size_t DataOffset = 0;
  if (!SectionData(Section, &Size, &DataOffset)) {
    return EFI_VOLUME_CORRUPTED;
  }
  *AuthenticationStatus = Which->AuthenticationStatus;
  // The output points into the caller's own section: it is no pool block to be freed, it is valid
  // only as long as the input is, and LiveOutputs does not see it.
  if (Which->PassThrough) {
    *OutputBuffer = const_cast<UINT8 *>(Section + DataOffset);
    *OutputSize = Size - DataOffset;
    return EFI_SUCCESS;
  }
  // The key is the section's address and size, not its contents. With Cache on, the bytes at that
  // address must therefore stay unchanged between calls, or the earlier result comes back.
  auto Key = std::make_pair(InputSection, Size);
  auto Cached = Which->Decoded.find(Key);
  std::optional<std::vector<UINT8>> Plain;
  if (Which->Cache && Cached != Which->Decoded.end()) {
    Plain = Cached->second;
  } else {
    std::string Error;
    // Output is limited to 256 MiB. A failed decode is traced and not cached, so the next call
    // tries again.
    Plain = fdextract::DecodeLzma(Section + DataOffset, Size - DataOffset, kLzmaOutputLimit, &Error);
    if (!Plain) {
      M.Trace().Addf("extract", "LZMA section: %s", Error.c_str());
      return EFI_VOLUME_CORRUPTED;
    }
    if (Which->Cache) {
      Which->Decoded[Key] = *Plain;
    }
  }
  // Every call gets a fresh copy, also on a cache hit, so the caller can free or change it without
  // harming the cache. An empty result still asks for one byte, to have a block to return, while
  // the size reported is 0.
  VOID *Output = M.Memory().Allocate(EfiBootServicesData, Plain->empty() ? 1 : Plain->size());
  if (Output == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Output, Plain->data(), Plain->size());
  Which->Parent->m_outputs.push_back(Output);
  *OutputBuffer = Output;
  *OutputSize = Plain->size();
  return EFI_SUCCESS;
}

// Sizes are compared first, which keeps memcmp within the recorded input. If the same input was
// recorded twice, the earlier record wins.
const SectionExtraction::RecordedDecompress *SectionExtraction::Find(const VOID *Source, UINT32 SourceSize) const {
  for (const RecordedDecompress &Recorded : m_recorded) {
    if (Recorded.Input.size() == SourceSize && std::memcmp(Recorded.Input.data(), Source, SourceSize) == 0) {
      return &Recorded;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI SectionExtraction::GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                             UINT32 *DestinationSize, UINT32 *ScratchSize) {
  SectionExtraction *Self = BoundProtocol<EFI_DECOMPRESS_PROTOCOL, SectionExtraction>::From(This, "GetInfo");
  if (Self == nullptr || Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self->DecompressCalls++;
  if (Self->DecompressFailure != EFI_SUCCESS) {
    return Self->DecompressFailure;
  }
  // An input that was never recorded is answered like a malformed one.
  const RecordedDecompress *Recorded = Self->Find(Source, SourceSize);
  if (Recorded == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = static_cast<UINT32>(Recorded->Output.size());
  *ScratchSize = Recorded->ScratchSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SectionExtraction::Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                VOID *Destination, UINT32 DestinationSize, VOID *Scratch,
                                                UINT32 ScratchSize) {
  SectionExtraction *Self = BoundProtocol<EFI_DECOMPRESS_PROTOCOL, SectionExtraction>::From(This, "Decompress");
  if (Self == nullptr || Source == nullptr || Destination == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self->DecompressCalls++;
  if (Self->DecompressFailure != EFI_SUCCESS) {
    return Self->DecompressFailure;
  }
  const RecordedDecompress *Recorded = Self->Find(Source, SourceSize);
  // Buffers may be larger than recorded but not smaller: with 100 bytes of output, a destination
  // of 100 passes and 99 is refused. Only the size of the scratch buffer matters; its memory is
  // never touched.
  if (Recorded == nullptr || DestinationSize < Recorded->Output.size() || ScratchSize < Recorded->ScratchSize) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Destination, Recorded->Output.data(), Recorded->Output.size());
  return EFI_SUCCESS;
}

}  // namespace sim
