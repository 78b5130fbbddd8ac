// The Secure Boot key check setup makes at each defaults load: a dbx of
// close to 0x20000 bytes of SHA-256 signatures with an equal "dbxDefault",
// as a vendor's revocation list stands (one list of 2729 signatures, as
// hash-to-efi-sig-list writes it over that many files).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/hooks/BoardSetupPolicy.h"
#include "platform/Guid/GlobalVariable.h"
#include "sim/Machine.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/services/VariableStore.h"
#include "benchmarks/BenchMachine.h"

namespace {

constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
constexpr EFI_GUID kCertSha256Guid = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
constexpr UINT32 kSignatureSize = 16 + 32;
constexpr UINT32 kSignatures = (0x20000 - 28) / kSignatureSize;

std::vector<UINT8> Sha256List() {
  UINT32 ListSize = 28 + kSignatureSize * kSignatures;
  std::vector<UINT8> List(ListSize, 0);
  std::memcpy(List.data(), &kCertSha256Guid, 16);
  std::memcpy(List.data() + 16, &ListSize, 4);
  std::memcpy(List.data() + 24, &kSignatureSize, 4);
  for (UINT32 K = 0; K < kSignatures; K++) {
    UINT8 *Signature = List.data() + 28 + K * kSignatureSize;
    for (UINT32 B = 0; B < 32; B++) {
      Signature[16 + B] = static_cast<UINT8>(K * 31 + B * 7);
    }
  }
  return List;
}

void BM_UpdateSecureVarPresentWithAFullDbx(benchmark::State &State) {
  bench::BenchMachine M;
  sim::BoardInterfaces Board(*M);
  Board.Install();
  std::vector<UINT8> Dbx = Sha256List();
  constexpr UINT32 kAuthenticated = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  M->Variables().Seed(u"dbx", kImageSecurityDatabaseGuid, kAuthenticated, Dbx);
  M->Variables().Seed(u"dbxDefault", gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Dbx);
  for (auto _ : State) {
    UpdateSecureVarPresent();
  }
  State.counters["dbx_bytes"] = static_cast<double>(Dbx.size());
}
BENCHMARK(BM_UpdateSecureVarPresentWithAFullDbx)->Unit(benchmark::kMicrosecond);

}  // namespace
