// The board's setup policy over the cached "Setup" and "SecureBootSetup"
// the engine access interface hands out, and the stored variables.
#include "engine/core/hooks/BoardSetupPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include "sim/board/BoardInterfaces.h"
#include "sim/formats/OvmfVariableStore.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/hooks/EngineAccessInterface.h"
#include "engine/core/util/EngineUtil.h"
#include "platform/Protocol/TpmInfo.h"
#include "sim/devices/Hardware.h"
#include "sim/services/ProtocolDatabase.h"
#include "tests/engine/EngineTestSupport.h"

namespace engine::testing {
namespace {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kSecureBootSetupGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr EFI_GUID kSaveCountGuid = {0x81C76078, 0xBFDE, 0x4368, {0x97, 0x90, 0x57, 0x09, 0x14, 0xC0, 0x1A, 0x65}};
constexpr EFI_GUID kCnfgGuid = {0x91B89306, 0x5BAC, 0x4AE0, {0xAA, 0xB3, 0x20, 0x7E, 0xC1, 0x2E, 0x98, 0x9B}};
constexpr EFI_GUID kPcrBitmapGuid = {0x70FFF0FF, 0xA543, 0x45B9, {0x8B, 0xE3, 0x1B, 0xDB, 0x90, 0x41, 0x20, 0x80}};
// Length of the stored and cached Setup used here. The highest offset the tests read in the cache
// is 454, the last of five bytes from 450.
constexpr size_t kSetupSize = 462;
// Cache index for SecureBootSetup. Setup sits at index 0, so the Cached helpers tell the two apart
// by this number alone.
constexpr UINT32 kSecureBootIndex = 30;

class BoardSetupPolicyTest : public EngineTest {
 protected:
  // Fills the cache from the stored variables, so a test has to store its values before calling
  // this; a later Store would not show in the cached bytes. With false, record 30 is left out of
  // the cache even when SecureBootSetup itself is stored. A failed ASSERT returns from this helper
  // only, and the calling test runs on.
  void Load(bool WithSecureBootSetup = true) {
    std::map<uint32_t, VARIABLE_RECORD> Records = {{0, Var(u"Setup", kSetupGuid, kSetupSize, VARIABLE_KIND_EFI_VARSTORE)}};
    if (WithSecureBootSetup) {
      Records[kSecureBootIndex] = Var(u"SecureBootSetup", kSecureBootSetupGuid, 7, VARIABLE_KIND_EFI_VARSTORE);
    }
    LoadVariables(Records);
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    InstallEngineAccessInterface();
  }
  // Stores a Setup that is zero apart from the given offset and value pairs, replacing an earlier
  // one whole. A pair at or past Size is dropped silently, so a short Setup can be built from the
  // same kind of list.
  void StoreSetup(std::vector<std::pair<size_t, UINT8>> Bytes, size_t Size = kSetupSize) {
    Bytes_ = Bytes;
    std::vector<UINT8> Setup(Size, 0);
    for (auto [Offset, Value] : Bytes) {
      if (Offset < Size) {
        Setup[Offset] = Value;
      }
    }
    Store(u"Setup", kSetupGuid, Setup);
  }
  // Neither this nor the two helpers below check the entry or the range. The index must be one
  // that Load put in, and the offset plus width must stay within the record's size.
  Bytes CachedBytes(UINT32 Index, size_t Offset, size_t Width) {
    const UINT8 *Buffer = GetCacheEntry(&gCurrentValues, Index)->Buffer;
    return Bytes(Buffer + Offset, Buffer + Offset + Width);
  }
  UINT8 Cached(UINT32 Index, size_t Offset) { return GetCacheEntry(&gCurrentValues, Index)->Buffer[Offset]; }
  void SetCached(UINT32 Index, size_t Offset, UINT8 Value) { GetCacheEntry(&gCurrentValues, Index)->Buffer[Offset] = Value; }
  std::vector<std::pair<size_t, UINT8>> Bytes_;
};

// Byte 444 holds the choice and is zero here, meaning automatic; byte 445 holds the state. With
// byte 0 of SecureBootSetup set, automatic resolves to state 2, and bytes 450 to 454 take 0, 5, 5,
// 2, 5.
TEST_F(BoardSetupPolicyTest, AnAutomaticChoiceWithSecureBootSavesStateTwoAndTheAutomaticOptions) {
  StoreSetup({{445, 2}});
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {1, 0, 0, 0, 0, 0, 0});
  Load();
  PrepareCsmPolicy();
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EXPECT_EQ(Cached(0, 445), 2);
  EXPECT_EQ(CachedBytes(0, 450, 5), (Bytes{0, 5, 5, 2, 5}));
  // A second save in the same run applies the rules again.
  SetCached(0, 445, 7);
  // Both bytes get values the policy does not produce here, and PrepareCsmPolicy is not called
  // again. The second signal alone must bring back 2 and 5, which a handler that ran only once
  // would fail.
  SetCached(0, 451, 9);
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EXPECT_EQ(Cached(0, 445), 2);
  EXPECT_EQ(Cached(0, 451), 5);
}

// Same Setup and Secure Boot byte as the test above, so ForceCsmEnable is what turns the result
// from 2 to 1. The state was stored as 2, and that move from 2 to 1 is what deletes both default
// order variables.
TEST_F(BoardSetupPolicyTest, ForceCsmEnableMakesTheAutomaticStateOneAndLeavingStateTwoDropsTheDefaultOrders) {
  StoreSetup({{445, 2}});
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {1, 0, 0, 0, 0, 0, 0});
  Store(u"ForceCsmEnable", kSetupGuid, {1});
  Store(u"DefaultBootOrder", gDefaultBootOrderGuid, {1, 0});
  Store(u"DefaultLegacyDevOrder", gDefaultLegacyDevOrderGuid, {1, 0});
  Load();
  PrepareCsmPolicy();
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EXPECT_EQ(Cached(0, 445), 1);
  EXPECT_FALSE(IsStored(u"DefaultBootOrder", gDefaultBootOrderGuid));
  EXPECT_FALSE(IsStored(u"DefaultLegacyDevOrder", gDefaultLegacyDevOrderGuid));
}

// The opposite direction: an explicit choice of 2 in byte 444 over a stored state of 1. The choice
// is taken as it is, without SecureBootSetup, and entering state 2 must leave DefaultBootOrder
// alone.
TEST_F(BoardSetupPolicyTest, FromStateOneToTwoKeepsTheDefaultOrders) {
  StoreSetup({{444, 2}, {445, 1}});
  Store(u"DefaultBootOrder", gDefaultBootOrderGuid, {1, 0});
  Load(false);
  PrepareCsmPolicy();
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EXPECT_EQ(Cached(0, 445), 2) << "the choice is the state";
  EXPECT_TRUE(IsStored(u"DefaultBootOrder", gDefaultBootOrderGuid));
}

TEST_F(BoardSetupPolicyTest, WithoutSecureBootSetupTheAutomaticStateIsOne) {
  StoreSetup({{445, 1}});
  Load(false);
  PrepareCsmPolicy();
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EXPECT_EQ(Cached(0, 445), 1);
}

// The first call finds no variable and starts the count, the second raises it to 2, stored as four
// little-endian bytes. Attributes 7 are non-volatile, boot service and runtime access together.
TEST_F(BoardSetupPolicyTest, EverySaveCountsWithAttributesSeven) {
  SetupSaveCountVariable();
  SetupSaveCountVariable();
  EXPECT_EQ(Stored(u"SetUpdateCountVar", kSaveCountGuid), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(M.Variables().Find(u"SetUpdateCountVar", kSaveCountGuid)->Attributes, 7u);
}

// This path works on the stored variable, so no Load is needed. Choice 1 gives state 1 and 2 in
// byte 453; choice 2 gives state 2 and 1 in byte 453. The marker 0x5A at offset 100 shows that the
// rest of Setup survives the rewrite.
TEST_F(BoardSetupPolicyTest, AfterASaveTheStateAndBootOptionFollowTheChoice) {
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {0, 0, 0, 0, 0, 0, 0});
  for (UINT8 Choice : {1, 2}) {
    StoreSetup({{444, Choice}, {100, 0x5A}});
    SyncCsmSettingsAfterSave();
    Bytes Setup = Stored(u"Setup", kSetupGuid);
    ASSERT_EQ(Setup.size(), kSetupSize);
    EXPECT_EQ(Setup[445], Choice);
    EXPECT_EQ(Setup[453], Choice == 1 ? 2 : 1);
    EXPECT_EQ(Setup[100], 0x5A);
  }
}

// With 446 bytes the state at offset 445 is the last one that fits, and offset 453 lies outside.
// The sync must then write nothing at all: byte 445 stays 0 although the choice is 1, and the
// variable does not grow.
TEST_F(BoardSetupPolicyTest, AShortStoredSetupIsNotWrittenBack) {
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {0, 0, 0, 0, 0, 0, 0});
  StoreSetup({{444, 1}}, 446);
  SyncCsmSettingsAfterSave();
  EXPECT_EQ(Stored(u"Setup", kSetupGuid).size(), 446u);
  EXPECT_EQ(Stored(u"Setup", kSetupGuid)[445], 0);
}

// No CNFG is stored, which selects preset 1: choice and state both become 1 and Setup byte 1 is
// cleared. The sevens in SecureBootSetup are markers for the bytes the preset must not touch.
TEST_F(BoardSetupPolicyTest, AMissingCnfgActsAsAllBitsSet) {
  StoreSetup({{1, 1}});
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {1, 7, 1, 7, 7, 7, 7});
  Load();
  ApplyCnfgPresetToCache();
  EXPECT_EQ(CachedBytes(0, 444, 2), (Bytes{1, 1}));
  EXPECT_EQ(CachedBytes(0, 450, 5), (Bytes{0, 5, 5, 2, 5}));
  EXPECT_EQ(Cached(0, 1), 0);
  EXPECT_EQ(CachedBytes(kSecureBootIndex, 0, 7), (Bytes{0, 7, 0, 7, 7, 7, 7})) << "bytes 0 and 2 only";
}

TEST_F(BoardSetupPolicyTest, CnfgBitZeroClearGivesPresetTwo) {
  StoreSetup({});
  std::vector<UINT8> Cnfg(256, 0xFF);
  // The remaining bytes stay 0xFF, so byte 213 alone separates this case from the all-ones one. It
  // flips the whole preset: choice and state 2, options 2, 6, 6, 1, 6, Setup byte 1 set, and
  // SecureBootSetup bytes 0 and 2 raised to 1 around an untouched 7.
  Cnfg[213] = 0x00;
  Store(u"CNFG", kCnfgGuid, Cnfg);
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {0, 7, 0, 7, 7, 7, 7});
  Load();
  ApplyCnfgPresetToCache();
  EXPECT_EQ(CachedBytes(0, 444, 2), (Bytes{2, 2}));
  EXPECT_EQ(CachedBytes(0, 450, 5), (Bytes{2, 6, 6, 1, 6}));
  EXPECT_EQ(Cached(0, 1), 1);
  EXPECT_EQ(CachedBytes(kSecureBootIndex, 0, 3), (Bytes{1, 7, 1}));
}

// SecureBootSetup is stored but has no cache record, because of Load(false). The preset must not
// fall back to changing the stored variable, yet it still has to reach the cached Setup.
TEST_F(BoardSetupPolicyTest, WithoutTheBrowsersSecureBootDataNothingIsPushed) {
  StoreSetup({});
  Store(u"SecureBootSetup", kSecureBootSetupGuid, {1, 7, 1, 7, 7, 7, 7});
  Load(false);
  ApplyCnfgPresetToCache();
  EXPECT_EQ(Stored(u"SecureBootSetup", kSecureBootSetupGuid), (Bytes{1, 7, 1, 7, 7, 7, 7}));
  EXPECT_EQ(CachedBytes(0, 444, 2), (Bytes{1, 1})) << "the Setup preset still applies";
}

class TpmValuesTest : public BoardSetupPolicyTest {
 protected:
  // Each byte is 0xA0 plus its own offset, so a copied value tells where in the record it came
  // from: offset 23 reads 0xB7. The installed interface is a pointer to m_record, which in turn
  // points into m_bytes, so both are fixture members that outlive this call.
  void InstallRecord(size_t Size) {
    m_bytes.resize(Size);
    for (size_t Index = 0; Index < Size; Index++) {
      m_bytes[Index] = static_cast<UINT8>(0xA0 + Index);
    }
    m_record = {Size, m_bytes.data()};
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gTpmInfoRecordGuid, EFI_NATIVE_INTERFACE, &m_record),
              EFI_SUCCESS);
  }
  std::vector<UINT8> m_bytes;
  TPM_INFO_RECORD m_record = {};
};

// PCRBitmap's first byte 0x1D is binary 00011101. Its five low bits are spread over Setup bytes 28
// to 32, each keeping its own weight: 0x01, 0x00, 0x04, 0x08, 0x10. The second byte, 0xFF, must
// not leak into them.
TEST_F(TpmValuesTest, TheRecordsBytesLandAtTheirSetupOffsets) {
  StoreSetup({{42, 1}});
  Store(u"PCRBitmap", kPcrBitmapGuid, {0x1D, 0xFF});
  Load();
  // Reads of all ones stand for an absent TPM, and writes are swallowed. Together with Setup byte
  // 42 this leads to the 1 expected in byte 18.
  M.Hw().MapMmio(TPM_ACCESS_REGISTER, 0x1000, [](uint64_t, uint8_t) -> uint64_t { return 0xFF; },
                 [](uint64_t, uint8_t, uint64_t) {});
  InstallRecord(24);
  RefreshTpmSetupValues();
  // Pairs of record offset and Setup offset. The order differs on the two sides, so a plain block
  // copy would not pass.
  const std::pair<size_t, size_t> Copies[] = {{19, 20}, {3, 17}, {4, 9},   {8, 16},  {9, 10}, {10, 11},
                                              {11, 12}, {12, 14}, {13, 15}, {14, 19}, {23, 25}};
  for (auto [Record, Setup] : Copies) {
    EXPECT_EQ(Cached(0, Setup), 0xA0 + Record) << Setup;
  }
  EXPECT_EQ(Cached(0, 18), 1) << "byte 42 set and no TPM answers";
  EXPECT_EQ(CachedBytes(0, 28, 5), (Bytes{0x01, 0x00, 0x04, 0x08, 0x10}));
}

// The highest offset copied is 23, so a record needs 24 bytes. At 23 bytes it is refused whole:
// Setup byte 20 stays zero too, although its source at offset 19 is present.
TEST_F(TpmValuesTest, ARecordShorterThanItsLastByteIsIgnored) {
  StoreSetup({});
  Load();
  InstallRecord(23);
  RefreshTpmSetupValues();
  EXPECT_EQ(Cached(0, 25), 0);
  EXPECT_EQ(Cached(0, 20), 0);
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

constexpr EFI_GUID kCertSha256 = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
constexpr EFI_GUID kCertX509 = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};

// Builds one EFI signature list: a 28-byte header of type GUID, list size, header size and
// signature size, then filler. Three 48-byte signatures give 28 + 144 = 172. ExtraBytes is counted
// in the list size, so it makes the body uneven instead of trailing behind the list.
Bytes SignatureList(const EFI_GUID &Type, UINT32 SignatureSize, UINT32 Signatures, UINT32 HeaderSize = 0,
                    UINT32 ExtraBytes = 0) {
  UINT32 ListSize = 28 + HeaderSize + SignatureSize * Signatures + ExtraBytes;
  Bytes List(ListSize, 0x11);
  std::memcpy(List.data(), &Type, 16);
  std::memcpy(List.data() + 16, &ListSize, 4);
  std::memcpy(List.data() + 20, &HeaderSize, 4);
  std::memcpy(List.data() + 24, &SignatureSize, 4);
  return List;
}

struct ListCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *Name;
  Bytes Data;
  EFI_STATUS Expected;
  UINTN Count;
};

class SignatureListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SignatureListTest, AcceptsOnlyWellFormedListsOfKnownTypes) {
  const ListCase &C = GetParam();
  // Starts at a value no case expects, which proves that the count is written on failure as well,
  // as zero.
  UINTN Count = 99;
  EXPECT_EQ(ValidateSignatureLists(C.Data.data(), C.Data.size(), &Count), C.Expected);
  EXPECT_EQ(Count, C.Count);
}

Bytes Joined(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// A signature is a 16-byte owner GUID plus data, so SHA-256 takes exactly 48 bytes and 40 fails.
// Size 16 leaves no data; size 1 times 17 divides evenly, so only a check against the owner's size
// can refuse it. Seven extra bytes make a body of 55, which 48 does not divide. Counts add up over
// lists, 2 + 1 = 3, and five trailing bytes, too few for another header, are tolerated.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureListTest,
    ::testing::Values(
        ListCase{"ThreeSha256", SignatureList(kCertSha256, 48, 3), EFI_SUCCESS, 3},
        ListCase{"OneCertificate", SignatureList(kCertX509, 16 + 900, 1), EFI_SUCCESS, 1},
        ListCase{"TwoListsAndTrailingBytes", Joined(Joined(SignatureList(kCertSha256, 48, 2), SignatureList(kCertX509, 400, 1)), Bytes(5, 0)),
                 EFI_SUCCESS, 3},
        ListCase{"HeaderSizeNotZero", SignatureList(kCertX509, 400, 1, 4), EFI_SECURITY_VIOLATION, 0},
        ListCase{"SignatureOfOnlyAnOwner", SignatureList(kCertX509, 16, 2), EFI_SECURITY_VIOLATION, 0},
        ListCase{"SignatureShorterThanAnOwner", SignatureList(kCertX509, 1, 17), EFI_SECURITY_VIOLATION, 0},
        ListCase{"Sha256OfTheWrongSize", SignatureList(kCertSha256, 40, 2), EFI_SECURITY_VIOLATION, 0},
        ListCase{"NotAWholeNumberOfSignatures", SignatureList(kCertSha256, 48, 1, 0, 7), EFI_SECURITY_VIOLATION, 0},
        ListCase{"UnknownType", SignatureList(kSetupGuid, 48, 1), EFI_SECURITY_VIOLATION, 0},
        ListCase{"Empty", Bytes{}, EFI_SECURITY_VIOLATION, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
// The unnamed namespace is the same one as above, so these constants and the List helper need
// names that differ from the earlier ones.
constexpr EFI_GUID kCertX509Type = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
constexpr EFI_GUID kCertSha256Type = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

// Fill sets every byte after the header, so lists of equal shape can still differ in content.
Bytes List(const EFI_GUID &Type, UINT32 SignatureSize, UINT32 Signatures, UINT8 Fill, UINT32 HeaderSize = 0) {
  UINT32 ListSize = 28 + HeaderSize + SignatureSize * Signatures;
  Bytes Out(ListSize, Fill);
  std::memcpy(Out.data(), &Type, 16);
  std::memcpy(Out.data() + 16, &ListSize, 4);
  std::memcpy(Out.data() + 20, &HeaderSize, 4);
  std::memcpy(Out.data() + 24, &SignatureSize, 4);
  return Out;
}

class SecureVarPresentTest : public BoardSetupPolicyTest {
 protected:
  // Key variables carry the time-based authentication attribute besides the usual three, unlike
  // the default copies, which the tests put in with plain Store.
  void StoreKey(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
    Store(Name, Guid, Data, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS);
  }
  Bytes Present() { return Stored(u"SecureVarPresent", kSecureBootSetupGuid); }
};

// A missing variable gives 0 and one without a stored default gives 1. db equals dbDefault byte
// for byte and gives 2. KEK starts with the whole of KEKDefault and has one more list, which gives
// 3.
TEST_F(SecureVarPresentTest, EachKeyVariableGetsItsState) {
  Bytes Db = List(kCertX509Type, 16 + 300, 1, 0x21);
  Bytes KekFirst = List(kCertX509Type, 16 + 200, 1, 0x31);
  Bytes Kek = Joined(KekFirst, List(kCertX509Type, 16 + 100, 1, 0x32));
  StoreKey(u"dbx", kImageSecurityDatabaseGuid, List(kCertSha256Type, 48, 3, 0x41));
  StoreKey(u"db", kImageSecurityDatabaseGuid, Db);
  StoreKey(u"KEK", gEfiGlobalVariableGuid, Kek);
  StoreKey(u"PK", gEfiGlobalVariableGuid, List(kCertX509Type, 16 + 100, 1, 0x51));
  Store(u"dbDefault", gEfiGlobalVariableGuid, Db);
  Store(u"KEKDefault", gEfiGlobalVariableGuid, KekFirst);
  UpdateSecureVarPresent();
  // dbx, dbt, dbr, db, KEK, PK
  EXPECT_EQ(Present(), (Bytes{1, 0, 0, 2, 3, 1}));
  EXPECT_EQ(M.Variables().Find(u"SecureVarPresent", kSecureBootSetupGuid)->Attributes,
            static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
}

// The three lists fail by a header size of 4, a signature with room for the owner only, and one
// smaller than the owner. A single bad PK suppresses the whole variable, including the states of
// the other keys. As nothing is written, each round starts without SecureVarPresent.
TEST_F(SecureVarPresentTest, AMalformedListLeavesTheStateUnwritten) {
  for (const Bytes &Bad : {List(kCertX509Type, 16 + 100, 1, 0x51, 4), List(kCertX509Type, 16, 3, 0x51),
                           List(kCertX509Type, 8, 6, 0x51)}) {
    StoreKey(u"PK", gEfiGlobalVariableGuid, Bad);
    UpdateSecureVarPresent();
    EXPECT_FALSE(IsStored(u"SecureVarPresent", kSecureBootSetupGuid));
  }
}

// The test platform's own stores, with the board's digest service.
class RealStoreSecureVarPresentTest : public SecureVarPresentTest {
 protected:
  // The variables go in with the attributes from the store, before the board's interfaces are
  // installed. False means either an unreadable store or a failed install, and the callers skip
  // the test on both.
  bool SeedFrom(const std::string &Path) {
    std::optional<std::vector<sim::StoredVariable>> Vars = sim::ReadFirmwareVariableStore(Path, nullptr);
    if (!Vars) {
      return false;
    }
    for (const sim::StoredVariable &V : *Vars) {
      M.Variables().Seed(V.Name, V.Guid, V.Attributes, V.Data);
    }
    return Board.Install() == EFI_SUCCESS;
  }
  sim::BoardInterfaces Board{M};
};

// The four key variables in this store are present without being recognised as test keys, so each
// reports 1; dbt and dbr are absent and report 0.
TEST_F(RealStoreSecureVarPresentTest, TheVendorStoreHoldsKeysButNoTestCertificate) {
  if (!SeedFrom("/usr/share/OVMF/OVMF_VARS_4M.ms.fd")) {
    GTEST_SKIP() << "the test platform's ms store is not installed";
  }
  UpdateSecureVarPresent();
  EXPECT_EQ(Present(), (Bytes{1, 0, 0, 1, 1, 1}));
}

TEST_F(RealStoreSecureVarPresentTest, TheSnakeoilStoreHoldsTheKnownTestCertificateInDbKekAndPk) {
  if (!SeedFrom("/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd")) {
    GTEST_SKIP() << "the test platform's snakeoil store is not installed";
  }
  UpdateSecureVarPresent();
  Bytes States = Present();
  ASSERT_EQ(States.size(), 6u);
  EXPECT_EQ(States[3], 4) << "db";
  EXPECT_EQ(States[4], 4) << "KEK";
  EXPECT_EQ(States[5], 4) << "PK";
  bool Hashed = false;
  for (const std::string &Call : M.BoardCalls()) {
    // rfind with position 0 matches only at the start of the text, so this is a prefix test. The
    // state 4 alone would not show which digest code was used; the recorded call does.
    Hashed = Hashed || Call.rfind("digest: SHA-256 of 1 piece(s), ", 0) == 0;
  }
  EXPECT_TRUE(Hashed) << "through the board's digest service";
}

// Uses the plain fixture, so the variables are seeded but no board interfaces are installed. The
// PK that reports 4 with the digest service drops to 1, an ordinary present key, and the variable
// is still written.
TEST_F(SecureVarPresentTest, WithoutTheDigestServiceNoKeyIsATestKey) {
  std::optional<std::vector<sim::StoredVariable>> Vars =
      sim::ReadFirmwareVariableStore("/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd", nullptr);
  if (!Vars) {
    GTEST_SKIP() << "the test platform's snakeoil store is not installed";
  }
  for (const sim::StoredVariable &V : *Vars) {
    M.Variables().Seed(V.Name, V.Guid, V.Attributes, V.Data);
  }
  UpdateSecureVarPresent();
  Bytes States = Present();
  ASSERT_EQ(States.size(), 6u);
  EXPECT_EQ(States[5], 1);
}

}  // namespace
}  // namespace engine::testing
