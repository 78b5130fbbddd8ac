// The platform's section decoders: the GUID-defined section extraction
// interface for LZMA sections (Debian's liblzma), a pass-through one that
// tests install under a GUID of their own, and the Decompress interface of
// the standard compression, which answers recorded inputs with their
// recorded outputs (nothing packaged encodes that format).
//
//   sim::SectionExtraction &Decoders = M.OwnForBoot<sim::SectionExtraction>(M);
//   Decoders.InstallLzma();
//   Decoders.Lzma().AuthenticationStatus = EFI_AUTH_STATUS_TEST_FAILED;
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include "platform/Protocol/Decompress.h"
#include "platform/Protocol/GuidedSectionExtraction.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

class SectionExtraction {
 public:
  // One extraction interface and its switches.
  struct Extractor {
    EFI_GUID Definition = {};
    // Answered as the status of every call when not EFI_SUCCESS.
    EFI_STATUS Failure = EFI_SUCCESS;
    UINT32 AuthenticationStatus = 0;
    bool PassThrough = false;
    // Remembers each section's decoded bytes: a test that searches one
    // image many times decodes it once.
    bool Cache = false;
    std::map<std::pair<const VOID *, size_t>, std::vector<UINT8>> Decoded;
    unsigned Calls = 0;
    EFI_HANDLE Handle = nullptr;
    SectionExtraction *Parent = nullptr;
    BoundProtocol<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL, Extractor> Bound;
  };
  struct RecordedDecompress {
    std::vector<UINT8> Input;
    std::vector<UINT8> Output;
    UINT32 ScratchSize = 0;
  };

  explicit SectionExtraction(Machine &M);
  ~SectionExtraction();
  SectionExtraction(const SectionExtraction &) = delete;
  SectionExtraction &operator=(const SectionExtraction &) = delete;

  // LZMA under its definition GUID: the data at the section's data offset
  // (the 13-byte header, then the stream) decoded into pool memory.
  Extractor &InstallLzma();
  // The section's data handed back in place with the status given.
  Extractor &InstallPassThrough(const EFI_GUID &Definition, UINT32 AuthenticationStatus);
  Extractor &Lzma() { return *m_lzma; }
  // Removes an interface again ("missing").
  void Uninstall(Extractor &Which);

  void InstallDecompress();
  void UninstallDecompress();
  void RecordDecompress(RecordedDecompress Recorded) { m_recorded.push_back(std::move(Recorded)); }
  // Every GetInfo and Decompress answers this when not EFI_SUCCESS.
  EFI_STATUS DecompressFailure = EFI_SUCCESS;
  unsigned DecompressCalls = 0;

  // The bytes of all the extraction outputs this machine's pool still holds.
  size_t LiveOutputs() const;

 private:
  static EFI_STATUS EFIAPI ExtractSection(const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This, const VOID *InputSection,
                                          VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                   UINT32 *DestinationSize, UINT32 *ScratchSize);
  static EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                      VOID *Destination, UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
  Extractor &Install(const EFI_GUID &Definition, bool PassThrough, UINT32 AuthenticationStatus);
  const RecordedDecompress *Find(const VOID *Source, UINT32 SourceSize) const;

  Machine &m_machine;
  std::vector<std::unique_ptr<Extractor>> m_extractors;
  Extractor *m_lzma = nullptr;
  BoundProtocol<EFI_DECOMPRESS_PROTOCOL, SectionExtraction> m_decompress;
  EFI_HANDLE m_decompressHandle = nullptr;
  std::vector<RecordedDecompress> m_recorded;
  std::vector<VOID *> m_outputs;
};

}  // namespace sim
