// The sample board's policy interfaces as the setup driver calls them: the
// TPM's access register, the digest service, the legacy region and the
// ATA device list, each call in the board's call log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "platform/Protocol/Digest.h"
#include "platform/Protocol/TpmInfo.h"
#include "sim/Machine.h"
#include "sim/board/BoardInterfaces.h"
#include "sim/devices/Hardware.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim::testing {
namespace {

// Policy interfaces are installed on a fresh Machine in each test, fetched by GUID and called
// directly. Located turns the GUID into a typed pointer, or null when the lookup fails; its cast
// is unchecked, so T has to match the GUID. Install comes first because it publishes what the
// lookups find. The call log is compared whole, so an extra entry fails a test just as a missing
// one does.
template <typename T>
T *Located(Machine &M, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  // The scope object outlives the return expression, so the lookup runs inside it.
  PlatformScope Scope;
  return EFI_ERROR(M.Protocols().LocateProtocol(&Guid, nullptr, &Interface)) ? nullptr : static_cast<T *>(Interface);
}

TEST(BoardInterfacesTest, TheTpmAccessRegisterReadsAllOnesWithoutATpm) {
  for (bool Present : {true, false}) {
    Machine M;
    BoardInterfaces Board(M, Present);
    ASSERT_EQ(Board.Install(), EFI_SUCCESS);
    // A one-byte read: without a TPM the register gives 0xFF, with one it gives the board's
    // constant.
    EXPECT_EQ(M.Hw().ReadMmio(TPM_ACCESS_REGISTER, 1), Present ? BoardInterfaces::kTpmAccessValue : 0xFFu);
    // The information record is published in both cases, so its presence does not tell whether
    // there is a TPM.
    TPM_INFO_RECORD *Record = Located<TPM_INFO_RECORD>(M, gTpmInfoRecordGuid);
    ASSERT_NE(Record, nullptr);
    EXPECT_GE(Record->Size, TPM_INFO_RECORD_MIN_SIZE);
  }
}

TEST(BoardInterfacesTest, TheDigestServiceComputesSha256OfOnePiece) {
  Machine M;
  BoardInterfaces Board(M);
  ASSERT_EQ(Board.Install(), EFI_SUCCESS);
  DIGEST_INTERFACE *Digests = Located<DIGEST_INTERFACE>(M, gDigestInterfaceGuid);
  ASSERT_NE(Digests, nullptr);
  const UINT8 Abc[] = {'a', 'b', 'c'};
  // The message is passed as two parallel arrays, piece pointers and piece lengths, with their
  // common count as an argument.
  const UINT8 *Pieces[] = {Abc};
  UINTN Lengths[] = {sizeof(Abc)};
  UINT8 Digest[DIGEST_SHA256_SIZE] = {};
  ASSERT_EQ(Digests->Compute(Digests, &gDigestSha256Guid, 1, Pieces, Lengths, Digest), EFI_SUCCESS);
  const UINT8 Expected[] = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40,
                            0xDE, 0x5D, 0xAE, 0x22, 0x23, 0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17,
                            0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
  EXPECT_EQ(std::vector<UINT8>(Digest, Digest + 32), std::vector<UINT8>(Expected, Expected + 32));
  // A GUID that names no digest algorithm is refused, and the log checked next shows that the
  // refused call leaves no entry.
  EXPECT_EQ(Digests->Compute(Digests, &gTpmInfoRecordGuid, 1, Pieces, Lengths, Digest), EFI_UNSUPPORTED);
  EXPECT_EQ(M.BoardCalls(), (std::vector<std::string>{"digest: SHA-256 of 1 piece(s), 3 bytes"}));
}

TEST(BoardInterfacesTest, LegacyCopiesGoUpFromTheRegionsBaseAtTheirAlignment) {
  Machine M;
  BoardInterfaces Board(M);
  ASSERT_EQ(Board.Install(), EFI_SUCCESS);
  LEGACY_REGION_INTERFACE *Region = Located<LEGACY_REGION_INTERFACE>(M, gLegacyRegionInterfaceGuid);
  ASSERT_NE(Region, nullptr);
  // The other 17 bytes are zero; the 3 at index 2 is the byte read back at base + 2 below.
  const UINT8 Data[20] = {1, 2, 3};
  LEGACY_REGION_COPY_RECORD First = {}, Second = {};
  ASSERT_EQ(Region->Copy(Region, Data, 16, sizeof(Data), &First), EFI_SUCCESS);
  // The first copy ends at base + 20, so with 16-byte alignment the second starts at base + 32 and
  // ends at base + 37.
  ASSERT_EQ(Region->Copy(Region, Data, 16, 5, &Second), EFI_SUCCESS);
  EXPECT_EQ(First.Address, LegacyRegion::kBase);
  EXPECT_EQ(First.Length, 20u);
  EXPECT_EQ(Second.Address, LegacyRegion::kBase + 32) << "the next 16-byte boundary";
  EXPECT_EQ(M.Hw().ReadMmio(LegacyRegion::kBase + 2, 1), 3u) << "memory-mapped";
  // A copy as large as the whole region no longer fits behind the two earlier ones.
  EXPECT_EQ(Region->Copy(Region, Data, 16, LegacyRegion::kSize, nullptr), EFI_OUT_OF_RESOURCES);
}

TEST(BoardInterfacesTest, TheAtaDeviceListRecordsEachCommandByPort) {
  Machine M;
  BoardInterfaces Board(M);
  ASSERT_EQ(Board.Install(), EFI_SUCCESS);
  ATA_DEVICE_LIST_INTERFACE *List = Located<ATA_DEVICE_LIST_INTERFACE>(M, gAtaDeviceListInterfaceGuid);
  ASSERT_NE(List, nullptr);
  ASSERT_EQ(List->DeviceCount, 2u);
  // The record is zero except for its command byte, which is enough for the log to name the
  // command.
  UINT8 Record[ATA_COMMAND_RECORD_SIZE] = {};
  Record[ATA_RECORD_COMMAND] = ATA_COMMAND_SET_FEATURES;
  // Using the second device shows that the logged port follows the device passed in.
  EXPECT_EQ(List->SendCommand(List, &List->Devices[1], Record), EFI_SUCCESS);
  EXPECT_EQ(M.BoardCalls(), (std::vector<std::string>{"ATA: SET FEATURES port 1"}));
}

}  // namespace
}  // namespace sim::testing
