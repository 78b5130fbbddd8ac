// Helpers for tests of the HII services: the three devices on a machine,
// package lists made with the host builders, and a notify function that
// records its calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "tests/sim/SimTestSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"

namespace sim::testing {

inline constexpr EFI_GUID kListA = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr EFI_GUID kListB = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};
inline constexpr EFI_GUID kVendorX = {0x5E5E0001, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr EFI_GUID kVendorY = {0x5E5E0002, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};

inline const EFI_HII_PACKAGE_LIST_HEADER *AsList(const std::vector<UINT8> &Bytes) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data());
}

// A forms package whose payload is only a marker byte: the database does
// not look inside forms.
inline std::vector<UINT8> FormsPackage(UINT8 Marker) { return hiibuild::MakePackage(EFI_HII_PACKAGE_FORMS, {Marker}); }

inline std::vector<UINT8> EnglishStrings() {
  return hiibuild::StringPackageBuilder("en-US", 1).Add(1, u"English").Add(2, u"Main").Add(3, u"Exit").Build();
}

// A notify function of the HII database calling convention that records
// every call; Then, when set, runs inside the call.
struct NotifyRecorder {
  struct Call {
    UINT8 PackageType;
    bool HasGuid;
    EFI_GUID Guid;
    std::vector<UINT8> Package;
    EFI_HII_HANDLE Handle;
    EFI_HII_DATABASE_NOTIFY_TYPE Type;
    EFI_HANDLE Image;
  };
  static inline std::vector<Call> Calls;
  static inline std::function<void(const Call &)> Then;

  static EFI_STATUS EFIAPI Notify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                  const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Package);
    Call C = {PackageType, PackageGuid != nullptr, PackageGuid ? *PackageGuid : EFI_GUID(),
              std::vector<UINT8>(Bytes, Bytes + Package->Length), Handle, NotifyType,
              CurrentMachine().CurrentImage()};
    Calls.push_back(C);
    if (Then) {
      Then(C);
    }
    return EFI_SUCCESS;
  }
  static void Reset() {
    Calls.clear();
    Then = nullptr;
  }
};

class HiiTest : public MachineTest {
 protected:
  void SetUp() override {
    NotifyRecorder::Reset();
    ASSERT_EQ(Database.Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings.Install(), EFI_SUCCESS);
    ASSERT_EQ(Font.Install(), EFI_SUCCESS);
  }
  void TearDown() override { NotifyRecorder::Reset(); }

  EFI_HII_HANDLE Add(const std::vector<UINT8> &List, EFI_HANDLE Driver = nullptr) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, AsList(List), Driver, &Handle), EFI_SUCCESS);
    return Handle;
  }
  // The two-call export firmware does: the size first, then the bytes.
  std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Out(Size);
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    return Out;
  }
  EFI_HANDLE Register(UINT8 PackageType, EFI_HII_DATABASE_NOTIFY_TYPE Types, const EFI_GUID *Guid = nullptr) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->RegisterPackageNotify(Db, PackageType, Guid, NotifyRecorder::Notify, Types, &Handle), EFI_SUCCESS);
    return Handle;
  }
  // GetString through the protocol, sized by a first call.
  EFI_STATUS Get(EFI_HII_HANDLE List, const char *Language, EFI_STRING_ID Id, std::u16string *Text = nullptr) {
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, Language, List, Id, nullptr, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    std::vector<CHAR16> Buffer(Size / sizeof(CHAR16));
    Status = Str->GetString(Str, Language, List, Id, Buffer.data(), &Size, nullptr);
    if (Text != nullptr && !EFI_ERROR(Status)) {
      *Text = Buffer.data();
    }
    return Status;
  }

  HiiDatabase &Database = M.OwnForBoot<HiiDatabase>();
  HiiString &Strings = M.OwnForBoot<HiiString>(Database);
  HiiFont &Font = M.OwnForBoot<HiiFont>(Strings);
  EFI_HII_DATABASE_PROTOCOL *Db = Database.Protocol();
  EFI_HII_STRING_PROTOCOL *Str = Strings.Protocol();
  EFI_HII_FONT_PROTOCOL *Fnt = Font.Protocol();
};

}  // namespace sim::testing
