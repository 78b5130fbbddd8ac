// A machine for the boot option tables: the order variables in the
// variable table, Unicode Collation, load options built as the platform
// stores them, disks with Block I/O and a Legacy BIOS protocol with a BBS
// table, all installed from the test.
#pragma once

#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/UnicodeCollation.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/formats/LoadOption.h"
#include "tests/engine/EngineTestSupport.h"

extern "C" const UINT8 KovaHiiPackageList[];
extern "C" const UINTN KovaHiiPackageListSize;

namespace engine::testing {

// Case-insensitive matching with '*', '?' and "[a-f0-9]" classes, as the
// platform's collation does.
class TestCollation {
 public:
  // The braces on m_protocol have already nulled its other members when this body runs, so
  // MetaiMatch is the one function code under test can call through it.
  TestCollation() { m_protocol.MetaiMatch = MetaiMatch; }
  EFI_STATUS Install(sim::Machine &M) {
    return M.Protocols().InstallProtocolInterface(&m_handle, &gEfiUnicodeCollation2ProtocolGuid,
                                                  EFI_NATIVE_INTERFACE, &m_protocol);
  }

 private:
  static BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, const CHAR16 *String, const CHAR16 *Pattern) {
    return static_cast<BOOLEAN>(Match(String, Pattern));
  }
  static CHAR16 Lower(CHAR16 C) { return (C >= u'A' && C <= u'Z') ? static_cast<CHAR16>(C + 32) : C; }
  // Walks pattern and string together and recurses only at '*'. Letters are folded for A to Z
  // only, so "BOOT1" matches "boot[0-9]", while "BOOT12" does not because a character is left over
  // at the end.
  static bool Match(const CHAR16 *S, const CHAR16 *P) {
    for (; *P != 0; P++) {
      if (*P == u'*') {
        // Tries the rest of the pattern against each tail of the string, the empty one included,
        // so '*' can match nothing. For "A1" and "*1" the tail "A1" fails and the tail "1"
        // matches. The loop returns on both outcomes, so control never falls through to the checks
        // below.
        for (const CHAR16 *T = S;; T++) {
          if (Match(T, P + 1)) {
            return true;
          }
          if (*T == 0) {
            return false;
          }
        }
      }
      // Comes after the '*' case because '?', a class and a plain character each consume one
      // character, while '*' may still succeed at the end of the string.
      if (*S == 0) {
        return false;
      }
      if (*P == u'[') {
        bool Hit = false;
        for (P++; *P != 0 && *P != u']'; P++) {
          // A '-' counts as a range only when an upper bound follows it. In "[a-]" the next
          // character is ']', so 'a' and '-' are both compared literally.
          if (P[1] == u'-' && P[2] != 0 && P[2] != u']') {
            Hit = Hit || (Lower(*S) >= Lower(P[0]) && Lower(*S) <= Lower(P[2]));
            // Moves to the upper bound; the loop's own increment then steps past it.
            P += 2;
          } else {
            Hit = Hit || Lower(*S) == Lower(*P);
          }
        }
        // A class without its ']' fails even after a hit. Continuing would let the outer increment
        // step over the pattern's terminator.
        if (!Hit || *P == 0) {
          return false;
        }
      } else if (*P != u'?' && Lower(*P) != Lower(*S)) {
        return false;
      }
      S++;
    }
    return *S == 0;
  }

  EFI_UNICODE_COLLATION_PROTOCOL m_protocol = {};
  EFI_HANDLE m_handle = nullptr;
};

// A device handle with a device path and, for a disk or partition, Block I/O.
class TestDevice {
 public:
  // The protocol database receives a pointer into m_path, so the device must outlive its use by
  // the machine and the path must not be resized. Handle starts null, which makes the install
  // create a new handle and store it there.
  TestDevice(sim::Machine &M, std::vector<UINT8> Path) : m_path(std::move(Path)) {
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     m_path.data()),
              EFI_SUCCESS);
  }
  // Adds Block I/O to the handle the constructor created, so path and disk are found together.
  // LastBlock is the highest block number, not a count: 2047 with 512-byte blocks describes 1 MiB.
  // Only the media data is filled in; the read and write functions stay null.
  void AddBlockIo(sim::Machine &M, UINT32 BlockSize, UINT64 LastBlock, bool Partition = false, bool Present = true) {
    m_media.MediaPresent = Present;
    m_media.LogicalPartition = Partition;
    m_media.BlockSize = BlockSize;
    m_media.LastBlock = LastBlock;
    m_blockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
    m_blockIo.Media = &m_media;
    EXPECT_EQ(M.Protocols().InstallProtocolInterface(&Handle, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &m_blockIo),
              EFI_SUCCESS);
  }
  const std::vector<UINT8> &Path() const { return m_path; }

  EFI_HANDLE Handle = nullptr;

 private:
  std::vector<UINT8> m_path;
  EFI_BLOCK_IO_MEDIA m_media = {};
  EFI_BLOCK_IO_PROTOCOL m_blockIo = {};
};

// The compatibility support's BBS table and HDD information.
class TestLegacyBios {
 public:
  explicit TestLegacyBios(size_t Entries = 8) : Table(Entries) {
    for (BBS_TABLE &Entry : Table) {
      Entry = {};
      Entry.BootPriority = BBS_IGNORE_ENTRY;
    }
    m_protocol.GetBbsInfo = GetBbsInfo;
  }
  EFI_STATUS Install(sim::Machine &M) {
    // GetBbsInfo is a static callback and finds its object through this pointer, so the most
    // recently installed instance answers the calls.
    Current() = this;
    return M.Protocols().InstallProtocolInterface(&m_handle, &gEfiLegacyBiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &m_protocol);
  }
  // Index must be below the size given to the constructor, since the access is unchecked. The
  // handle is split over two fields: 0x123456789 gives IBV1 0x23456789 and IBV2 0x1. Widening to
  // 64 bits first keeps the shift by 32 valid where UINTN is 32 bits wide.
  void SetDevice(UINTN Index, UINT16 DeviceType, EFI_HANDLE Handle, UINT16 Priority = BBS_UNPRIORITIZED_ENTRY) {
    BBS_TABLE &Entry = Table[Index];
    Entry.DeviceType = DeviceType;
    Entry.BootPriority = Priority;
    UINT64 Value = reinterpret_cast<UINTN>(Handle);
    Entry.IBV1 = static_cast<UINT32>(Value);
    Entry.IBV2 = static_cast<UINT32>(Value >> 32);
  }
  // Reads the live table in index order, so priorities written by code that got the table from
  // GetBbsInfo show up here.
  std::vector<UINT16> Priorities() const {
    std::vector<UINT16> Out;
    for (const BBS_TABLE &Entry : Table) {
      Out.push_back(static_cast<UINT16>(Entry.BootPriority));
    }
    return Out;
  }

  std::vector<BBS_TABLE> Table;
  std::vector<HDD_INFO> Hdd;

 private:
  // One protocol instance per test process.
  static TestLegacyBios *&Current() {
    static TestLegacyBios *Instance = nullptr;
    return Instance;
  }
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable) {
    // The caller gets pointers into the vectors, not copies. Resizing Table or Hdd afterwards can
    // leave those pointers stale.
    TestLegacyBios *Self = Current();
    *HddCount = static_cast<UINT16>(Self->Hdd.size());
    *HddInfo = Self->Hdd.empty() ? nullptr : Self->Hdd.data();
    *BbsCount = static_cast<UINT16>(Self->Table.size());
    *BbsTable = Self->Table.data();
    return EFI_SUCCESS;
  }

  EFI_LEGACY_BIOS_PROTOCOL m_protocol = {};
  EFI_HANDLE m_handle = nullptr;
};

// A BBS node of a legacy group option.
inline std::vector<UINT8> BbsPath(UINT16 DeviceType, const std::string &Name) {
  std::vector<UINT8> Node = {BBS_DEVICE_PATH, BBS_BBS_DP, 0, 0, static_cast<UINT8>(DeviceType),
                             static_cast<UINT8>(DeviceType >> 8), 0, 0};
  Node.insert(Node.end(), Name.begin(), Name.end());
  Node.push_back(0);
  // Set before the end node is appended, so the length covers this node alone: "HDD" gives 8 + 3 +
  // 1 = 12. Only the low length byte is written, which limits Name to 246 characters.
  Node[2] = static_cast<UINT8>(Node.size());
  Node.insert(Node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Node;
}

// "LegacyDevOrder" groups.
struct LegacyGroup {
  UINT32 Type;
  std::vector<UINT16> Entries;
};
// Packs the groups back to back, little-endian. Type 2 with entries 0 and 1 becomes 02 00 00 00,
// 06 00, 00 00, 01 00.
inline Bytes LegacyOrder(const std::vector<LegacyGroup> &Groups) {
  Bytes Out;
  for (const LegacyGroup &G : Groups) {
    for (int K = 0; K < 4; K++) {
      Out.push_back(static_cast<UINT8>(G.Type >> (8 * K)));
    }
    // The length counts its own two bytes but not the type, so an empty group stores 2.
    UINT16 Length = static_cast<UINT16>(2 + 2 * G.Entries.size());
    Out.push_back(static_cast<UINT8>(Length));
    Out.push_back(static_cast<UINT8>(Length >> 8));
    for (UINT16 E : G.Entries) {
      Out.push_back(static_cast<UINT8>(E));
      Out.push_back(static_cast<UINT8>(E >> 8));
    }
  }
  return Out;
}

inline Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

inline std::vector<UINT16> Numbers(const Bytes &List) {
  std::vector<UINT16> Out;
  // Comparing K + 1 avoids an unsigned underflow on an empty list and drops an odd trailing byte.
  for (size_t K = 0; K + 1 < List.size(); K += 2) {
    Out.push_back(static_cast<UINT16>(List[K] | (List[K + 1] << 8)));
  }
  return Out;
}

// Null gives an empty string. Each character is cut to its low byte, so only ASCII text survives
// unchanged.
inline std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    Out.push_back(static_cast<char>(*Text));
  }
  return Out;
}

// A test stores options and orders, calls Enumerate, then compares TableNumbers, EntryNames or
// StoredOrder with what it expects.
class BootOptionsTest : public EngineTest {
 protected:
  void SetUp() override {
    std::map<uint32_t, VARIABLE_RECORD> Variables = {
        {ENGINE_VARIABLE_BOOT_ORDER, Var(u"BootOrder", gEfiGlobalVariableGuid, 0)},
        {ENGINE_VARIABLE_LEGACY_ORDER, Var(u"LegacyDevOrder", gLegacyDevOrderGuid, 0)},
        {ENGINE_VARIABLE_DRIVER_ORDER, Var(u"DriverOrder", gEfiGlobalVariableGuid, 0)},
    };
    // Map insertion keeps existing keys, so MoreVariables can add entries but cannot replace the
    // three orders above.
    Variables.insert(MoreVariables.begin(), MoreVariables.end());
    LoadVariables(Variables);
    ASSERT_EQ(Collation.Install(M), EFI_SUCCESS);
  }

  // Engine variables a fixture adds to the table before SetUp.
  std::map<uint32_t, VARIABLE_RECORD> MoreVariables;

  // The driver's own strings, for the device kind names.
  void RegisterDriverStrings() {
    // The HII services must be installed before LocateHiiProtocols looks them up, and gHiiDatabase
    // is used only after that. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(HiiDb.Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiStr.Install(), EFI_SUCCESS);
    ASSERT_EQ(HiiFnt.Install(), EFI_SUCCESS);
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    Store(u"PlatformLang", gEfiGlobalVariableGuid, {'e', 'n', '-', 'U', 'S', 0});
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(KovaHiiPackageList),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
  }

  void StoreOption(const char *Kind, UINT16 Number, const sim::LoadOption &Option,
                   const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    Store(sim::LoadOptionName(Kind, Number), Guid, Option.Build(), kNvBsRt);
  }
  void StoreBoot(UINT16 Number, const std::u16string &Description, UINT32 Attributes = LOAD_OPTION_ACTIVE,
                 std::vector<UINT8> Path = sim::DevicePathBuilder().FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build()) {
    sim::LoadOption Option;
    Option.Attributes = Attributes;
    Option.Description = Description;
    Option.FilePath = std::move(Path);
    StoreOption("Boot", Number, Option);
  }
  void StoreOrder(const std::u16string &Name, const std::vector<UINT16> &List) {
    Store(Name, gEfiGlobalVariableGuid, sim::OptionNumberList(List));
  }
  std::vector<UINT16> StoredOrder(const std::u16string &Name) { return Numbers(Stored(Name, gEfiGlobalVariableGuid)); }
  // 0xEEEE stands for a value that is not exactly two bytes long, so a failed comparison shows it
  // clearly.
  UINT16 StoredCount(const std::u16string &Name, const EFI_GUID &Guid) {
    Bytes Value = Stored(Name, Guid);
    return Value.size() == 2 ? static_cast<UINT16>(Value[0] | (Value[1] << 8)) : 0xEEEE;
  }

  void Enumerate() {
    // The cache is reloaded first so that variables stored since the last load are seen by the
    // enumeration.
    ASSERT_EQ(ReloadVariableCache(nullptr), EFI_SUCCESS);
    ASSERT_EQ(EnumerateLoadOptions(), EFI_SUCCESS);
  }
  std::vector<UINT16> TableNumbers() const {
    std::vector<UINT16> Out;
    for (UINTN K = 0; K < gSetupTables.BootOptionCount; K++) {
      Out.push_back(gSetupTables.BootOptions[K].Number);
    }
    return Out;
  }
  std::vector<std::string> EntryNames(BOOLEAN InBootOrder) const {
    std::vector<std::string> Out;
    // There is no count to check against; the first null name ends the list.
    for (UINTN K = 0;; K++) {
      const CHAR16 *Name = GetBootEntryName(K, InBootOrder);
      if (Name == nullptr) {
        return Out;
      }
      Out.push_back(Narrow(Name));
    }
  }

  TestCollation Collation;
  // The machine owns these three and the fixture keeps references. Declaration order matters, as
  // each later service is built from the one before it. They are not installed until
  // RegisterDriverStrings runs.
  sim::HiiDatabase &HiiDb = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &HiiStr = M.OwnForBoot<sim::HiiString>(HiiDb);
  sim::HiiFont &HiiFnt = M.OwnForBoot<sim::HiiFont>(HiiStr);
};

}  // namespace engine::testing
