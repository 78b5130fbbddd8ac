// The reader of firmware flash variable stores: a real store of a virtual
// machine's firmware (when the test platform's files are installed), stores
// built here in both formats, and damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Guid/GlobalVariable.h"
#include "platform/Protocol/DevicePath.h"
#include "sim/formats/OvmfVariableStore.h"
#include "sim/Text.h"

namespace sim::testing {
namespace {

// Tests the parser that turns the raw bytes of a flash variable store into a list of live
// variables. StoreBuilder writes such an image field by field: Add appends variable records, and
// Build wraps them in a volume header and a store header. Parse hands the bytes to
// ParseFirmwareVariableStore. The damaged copies are SampleStore with a few bytes overwritten or
// its end cut off, so their offsets depend on the layout StoreBuilder writes. One test reads an
// installed store file instead and is skipped when that file is missing.
constexpr const char *kMsStorePath = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
constexpr EFI_GUID kVendorGuid = {0x3C1D2E7A, 0x91B0, 0x4D6F, {0x8A, 0x22, 0x5E, 0x47, 0x0C, 0x19, 0xB3, 0x6D}};
constexpr EFI_GUID kImageSecurityDatabaseGuid = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// Builds a one-volume flash image holding a variable store.
class StoreBuilder {
 public:
  explicit StoreBuilder(bool Authenticated) : m_authenticated(Authenticated) {}

  // Appends one variable record: header, name with its terminator, then data. The name size counts
  // bytes and includes the terminator, so Timeout gives (7 + 1) * 2 = 16. The default state 0x3F
  // marks a live variable. Returns the builder itself, so calls can be chained.
  StoreBuilder &Add(const std::u16string &Name, uint32_t Attributes, const std::vector<uint8_t> &Data,
                    uint8_t State = 0x3F, const EFI_GUID &Guid = kVendorGuid) {
    std::vector<uint8_t> &V = m_variables;
    // Records start on 4-byte boundaries. Aligning within m_variables is enough because Build puts
    // it at offset 100, after 72 and 28 header bytes, which is itself a multiple of 4.
    while (V.size() % 4 != 0) {
      V.push_back(0xFF);
    }
    Put(V, 0x55AA, 2);
    Put(V, State, 1);
    Put(V, 0, 1);
    Put(V, Attributes, 4);
    // The authenticated format has 28 more bytes here, which makes its record header 60 bytes long
    // instead of 32; kFirstNameSize and kFirstDataSize count on them.
    if (m_authenticated) {
      V.insert(V.end(), 28, 0);
    }
    Put(V, (Name.size() + 1) * 2, 4);
    Put(V, Data.size(), 4);
    PutGuid(V, Guid);
    for (char16_t C : Name) {
      Put(V, C, 2);
    }
    Put(V, 0, 2);
    V.insert(V.end(), Data.begin(), Data.end());
    return *this;
  }

  // Lays out 72 bytes of volume header, then a store of StoreSize bytes, which include its own
  // 28-byte header. StoreSize has to leave room for all added variables, since the final resize
  // sets the image to exactly that length.
  std::vector<uint8_t> Build(size_t StoreSize = 0x1000) const {
    constexpr size_t kHeaderLength = 72;
    std::vector<uint8_t> Out(kHeaderLength, 0);
    size_t VolumeLength = kHeaderLength + StoreSize;
    PutAt(Out, 16, gNvDataFileSystemGuid);
    for (int K = 0; K < 8; K++) {
      Out[32 + K] = static_cast<uint8_t>(static_cast<uint64_t>(VolumeLength) >> (8 * K));
    }
    std::memcpy(Out.data() + 40, "_FVH", 4);
    Out[48] = kHeaderLength;
    // Block map: one block of the whole volume, then the terminator.
    Out[56] = static_cast<uint8_t>(1);
    Out[60] = static_cast<uint8_t>(VolumeLength);
    Out[61] = static_cast<uint8_t>(VolumeLength >> 8);
    Out[62] = static_cast<uint8_t>(VolumeLength >> 16);
    // The header's 16-bit words have to add up to zero modulo 0x10000. The checksum field is still
    // zero while summing, so its value is the complement: a sum of 0x1234 gives 0xEDCC. Header
    // fields must therefore be set before this point.
    uint16_t Sum = 0;
    for (size_t K = 0; K < kHeaderLength; K += 2) {
      Sum = static_cast<uint16_t>(Sum + (Out[K] | (Out[K + 1] << 8)));
    }
    uint16_t Checksum = static_cast<uint16_t>(0x10000 - Sum);
    Out[50] = static_cast<uint8_t>(Checksum);
    Out[51] = static_cast<uint8_t>(Checksum >> 8);

    PutGuid(Out, m_authenticated ? gAuthenticatedVariableStoreGuid : gPlainVariableStoreGuid);
    Put(Out, StoreSize, 4);
    Put(Out, 0x5A, 1);
    Put(Out, 0xFE, 1);
    Out.insert(Out.end(), 6, 0);
    Out.insert(Out.end(), m_variables.begin(), m_variables.end());
    // Fills the rest with 0xFF like erased flash; no record starts there, which ends the variable
    // list.
    Out.resize(VolumeLength, 0xFF);
    return Out;
  }

  // Has to match kHeaderLength in Build, since the damage offsets are based on it.
  static constexpr size_t kStoreOffset = 72;
  static constexpr size_t kFirstVariable = kStoreOffset + 28;

 private:
  static void Put(std::vector<uint8_t> &Out, uint64_t Value, int Bytes) {
    for (int K = 0; K < Bytes; K++) {
      Out.push_back(static_cast<uint8_t>(Value >> (8 * K)));
    }
  }
  static void PutGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(&Guid);
    Out.insert(Out.end(), Bytes, Bytes + sizeof(Guid));
  }
  static void PutAt(std::vector<uint8_t> &Out, size_t Offset, const EFI_GUID &Guid) {
    std::memcpy(Out.data() + Offset, &Guid, sizeof(Guid));
  }

  bool m_authenticated;
  std::vector<uint8_t> m_variables;
};

std::optional<std::vector<StoredVariable>> Parse(const std::vector<uint8_t> &Bytes, std::string *Error = nullptr) {
  // An exact-size heap copy, so that a read past the end is a sanitizer
  // error rather than a read of the vector's spare capacity.
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.size()]);
  if (!Bytes.empty()) {
    std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  }
  return ParseFirmwareVariableStore(Copy.get(), Bytes.size(), Error);
}

// The result points into All and is valid only as long as All is; null when no entry matches in
// both name and GUID.
const StoredVariable *FindVariable(const std::vector<StoredVariable> &All, const std::u16string &Name,
                                   const EFI_GUID &Guid) {
  for (const StoredVariable &V : All) {
    if (V.Name == Name && SameGuid(V.Guid, Guid)) {
      return &V;
    }
  }
  return nullptr;
}

std::u16string Description(const std::vector<uint8_t> &LoadOption) {
  std::u16string Out;
  // The text starts after 4 bytes of attributes and 2 of path length; the bound also ends it when
  // the terminator is missing.
  for (size_t K = 6; K + 1 < LoadOption.size(); K += 2) {
    char16_t C = static_cast<char16_t>(LoadOption[K] | (LoadOption[K + 1] << 8));
    if (C == 0) {
      break;
    }
    Out += C;
  }
  return Out;
}

// The device path of a load option: its nodes as (type, subtype).
std::vector<std::pair<int, int>> PathNodes(const std::vector<uint8_t> &LoadOption) {
  std::vector<std::pair<int, int>> Out;
  size_t PathLength = LoadOption[4] | (LoadOption[5] << 8);
  // The path follows the description and its terminator: for UiApp it starts at 6 + (5 + 1) * 2 =
  // 18.
  size_t Offset = 6 + (Description(LoadOption).size() + 1) * 2;
  size_t End = Offset + PathLength;
  // A path that claims to reach past the option's data gives no nodes at all.
  while (Offset + 4 <= End && End <= LoadOption.size()) {
    Out.emplace_back(LoadOption[Offset], LoadOption[Offset + 1]);
    size_t Length = LoadOption[Offset + 2] | (LoadOption[Offset + 3] << 8);
    // A node's length includes its own 4-byte header; a length of zero would keep the walk on the
    // same node forever.
    if (Length < 4) {
      break;
    }
    Offset += Length;
  }
  return Out;
}

bool HasNode(const std::vector<std::pair<int, int>> &Nodes, int Type, int SubType) {
  return std::find(Nodes.begin(), Nodes.end(), std::make_pair(Type, SubType)) != Nodes.end();
}

TEST(OvmfVariableStore, ReadsTheSecureBootStoreOfTheTestPlatform) {
  if (!std::ifstream(kMsStorePath)) {
    GTEST_SKIP() << kMsStorePath << " is missing (Debian package ovmf)";
  }
  std::string Error;
  auto Variables = ReadFirmwareVariableStore(kMsStorePath, &Error);
  ASSERT_TRUE(Variables.has_value()) << Error;

  const StoredVariable *Ui = FindVariable(*Variables, u"Boot0000", gEfiGlobalVariableGuid);
  ASSERT_NE(Ui, nullptr);
  EXPECT_EQ(Ui->Attributes, 7u);
  ASSERT_GE(Ui->Data.size(), 6u);
  EXPECT_EQ(Ui->Data[0] | (Ui->Data[1] << 8), 0x109);
  EXPECT_EQ(Description(Ui->Data), u"UiApp");
  auto UiPath = PathNodes(Ui->Data);
  EXPECT_TRUE(HasNode(UiPath, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP));

  const StoredVariable *Disk = FindVariable(*Variables, u"Boot0001", gEfiGlobalVariableGuid);
  ASSERT_NE(Disk, nullptr);
  EXPECT_NE(ToUtf8(Description(Disk->Data)).find("QEMU HARDDISK"), std::string::npos);
  EXPECT_TRUE(HasNode(PathNodes(Disk->Data), MESSAGING_DEVICE_PATH, MSG_SATA_DP));

  const StoredVariable *Shell = FindVariable(*Variables, u"Boot0002", gEfiGlobalVariableGuid);
  ASSERT_NE(Shell, nullptr);
  EXPECT_EQ(Description(Shell->Data), u"EFI Internal Shell");

  for (const char16_t *Name : {u"Key0000", u"Key0001", u"PK", u"KEK", u"Timeout", u"PlatformLang"}) {
    EXPECT_NE(FindVariable(*Variables, Name, gEfiGlobalVariableGuid), nullptr) << ToUtf8(Name);
  }
  for (const char16_t *Name : {u"db", u"dbx"}) {
    const StoredVariable *V = FindVariable(*Variables, Name, kImageSecurityDatabaseGuid);
    ASSERT_NE(V, nullptr) << ToUtf8(Name);
    // Time-based authenticated write access.
    EXPECT_EQ(V->Attributes & 0x20u, 0x20u);
  }
  const StoredVariable *Lang = FindVariable(*Variables, u"PlatformLang", gEfiGlobalVariableGuid);
  EXPECT_EQ(Lang->Data, (std::vector<uint8_t>{'e', 'n', 0}));
  // Only the last written instance of a variable is live.
  int ConOuts = 0;
  for (const StoredVariable &V : *Variables) {
    ConOuts += V.Name == u"ConOut" ? 1 : 0;
  }
  EXPECT_EQ(ConOuts, 1);
  EXPECT_EQ(FindVariable(*Variables, u"BootOrder", gEfiGlobalVariableGuid), nullptr);
}

TEST(OvmfVariableStore, ReadsBothStoreFormatsAndSkipsVariablesThatAreNotLive) {
  for (bool Authenticated : {false, true}) {
    SCOPED_TRACE(Authenticated ? "authenticated" : "plain");
    // The states 0x3C, 0x3E and 0x7F are skipped, but the reader still has to step over those
    // records by their sizes and padding to reach Setup, the last one.
    auto Bytes = StoreBuilder(Authenticated)
                     .Add(u"Old", 7, {1})
                     .Add(u"Timeout", 7, {5, 0})
                     .Add(u"Deleted", 7, {1, 2, 3}, 0x3C)
                     .Add(u"InTransition", 7, {4}, 0x3E)
                     .Add(u"HeaderOnly", 7, {}, 0x7F)
                     .Add(u"Setup", 3, {9, 8, 7, 6, 5})
                     .Build();
    std::string Error;
    auto Variables = Parse(Bytes, &Error);
    ASSERT_TRUE(Variables.has_value()) << Error;
    ASSERT_EQ(Variables->size(), 3u);
    EXPECT_EQ((*Variables)[0].Name, u"Old");
    EXPECT_EQ((*Variables)[1].Name, u"Timeout");
    EXPECT_EQ((*Variables)[1].Data, (std::vector<uint8_t>{5, 0}));
    EXPECT_EQ((*Variables)[2].Name, u"Setup");
    EXPECT_EQ((*Variables)[2].Attributes, 3u);
    EXPECT_EQ((*Variables)[2].Data, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    EXPECT_TRUE(SameGuid((*Variables)[2].Guid, kVendorGuid));
  }
}

TEST(OvmfVariableStore, AnEmptyStoreHasNoVariables) {
  auto Variables = Parse(StoreBuilder(true).Build());
  ASSERT_TRUE(Variables.has_value());
  EXPECT_TRUE(Variables->empty());
}

std::vector<uint8_t> SampleStore() {
  return StoreBuilder(true).Add(u"Timeout", 7, {5, 0}).Add(u"Lang", 7, {'e', 'n', 'g', 0}).Build(0x200);
}

// Offsets of the fields of the first variable of an authenticated store.
constexpr size_t kFirstNameSize = StoreBuilder::kFirstVariable + 36;
// The data size follows the name size directly, so a patch of 8 bytes at kFirstNameSize sets both.
constexpr size_t kFirstDataSize = StoreBuilder::kFirstVariable + 40;

struct Damage {
  const char *What;
  size_t Offset;
  std::vector<uint8_t> Bytes;
};

TEST(OvmfVariableStore, RejectsDamagedHeadersAndVariables) {
  // Several sizes sit right at a limit. Timeout's data starts at 28 + 60 + 16 = 104 in a store of
  // 512 bytes, so at most 408 (0x198) bytes fit and 0x199 is one too many. Name size 0x10 plus
  // data size 0xFFFFFFF8 wraps to 8 in 32 bits, so a sum taken in that width would look small
  // enough. Store size 0x10 is below the 28 bytes of the store header.
  const Damage Cases[] = {
      {"volume signature", 40, {'_', 'F', 'V', 'X'}},
      {"file system", 16, {0}},
      {"header length beyond the volume", 48, {0xFE, 0xFF}},
      {"odd header length", 48, {73}},
      {"volume longer than the file", 34, {0x10}},
      {"checksum", 50, {0x12}},
      {"store signature", StoreBuilder::kStoreOffset, {0}},
      {"store size beyond the volume", StoreBuilder::kStoreOffset + 16, {0x00, 0x10}},
      {"store size below its header", StoreBuilder::kStoreOffset + 16, {0x10, 0x00}},
      {"store not formatted", StoreBuilder::kStoreOffset + 20, {0xFF}},
      {"store not healthy", StoreBuilder::kStoreOffset + 21, {0xFF}},
      {"name size past the store", kFirstNameSize, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"data size past the store", kFirstDataSize, {0xF0, 0xFF, 0xFF, 0xFF}},
      {"data size one past the store", kFirstDataSize, {0x99, 0x01}},
      {"name and data sizes that wrap", kFirstNameSize, {0x10, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF}},
      {"odd name size", kFirstNameSize, {0x0F}},
      {"empty name", kFirstNameSize, {0x00}},
  };
  for (const Damage &D : Cases) {
    SCOPED_TRACE(D.What);
    std::vector<uint8_t> Bytes = SampleStore();
    std::copy(D.Bytes.begin(), D.Bytes.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(D.Offset));
    std::string Error;
    EXPECT_FALSE(Parse(Bytes, &Error).has_value());
    EXPECT_FALSE(Error.empty());
  }
}

TEST(OvmfVariableStore, TruncatedCopiesFailWithoutReadingPastTheirEnd) {
  std::vector<uint8_t> Whole = SampleStore();
  ASSERT_TRUE(Parse(Whole).has_value());
  // Even a cut within the trailing 0xFF padding has to fail, since the volume header still states
  // the full length.
  for (size_t Size = 0; Size < Whole.size(); Size++) {
    std::vector<uint8_t> Part(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Size));
    std::string Error;
    EXPECT_FALSE(Parse(Part, &Error).has_value()) << "size " << Size;
  }
}

TEST(OvmfVariableStore, TheLastVariableMayEndExactlyAtTheStoreEnd) {
  // The data of the only variable fills the store to its last byte.
  constexpr size_t kStoreSize = 0x100;
  // Store header, authenticated record header, and X with its terminator: 92 bytes, which leaves
  // 256 - 92 = 164 for data. No padding follows, so the reader has to stop at the store size.
  constexpr size_t kHeaderAndName = 28 + 60 + 4;
  std::vector<uint8_t> Data(kStoreSize - kHeaderAndName, 0xA5);
  auto Variables = Parse(StoreBuilder(true).Add(u"X", 7, Data).Build(kStoreSize));
  ASSERT_TRUE(Variables.has_value());
  ASSERT_EQ(Variables->size(), 1u);
  EXPECT_EQ((*Variables)[0].Data, Data);
}

TEST(OvmfVariableStore, AMissingFileIsAnError) {
  std::string Error;
  EXPECT_FALSE(ReadFirmwareVariableStore("/nonexistent/OVMF_VARS.fd", &Error).has_value());
  EXPECT_NE(Error.find("/nonexistent/OVMF_VARS.fd"), std::string::npos);
}

}  // namespace
}  // namespace sim::testing
