// The HII database: package lists in and out, notifications, failures.
#include <cstring>

#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/HiiDatabase.h"
#include "sim/board/SampleBoard.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

using hiibuild::MakeGuidPackage;
using hiibuild::PackageListBuilder;

// The three types are single bits, so a test can OR them into one registration (kNew | kRemove |
// kAdd), while a recorded call carries just the one type that caused it.
constexpr auto kNew = EFI_HII_DATABASE_NOTIFY_NEW_PACK;
constexpr auto kRemove = EFI_HII_DATABASE_NOTIFY_REMOVE_PACK;
constexpr auto kAdd = EFI_HII_DATABASE_NOTIFY_ADD_PACK;

// (package type, notify type) of every recorded call.
std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> Seen() {
  std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> Out;
  // The recorder's Calls list is shared by all registrations of a test, so the pairs come out in
  // the order the database made the calls. Comparing with Seen() therefore checks the order as
  // well as the number of calls.
  for (const auto &C : NotifyRecorder::Calls) {
    Out.push_back({C.PackageType, C.Type});
  }
  return Out;
}

// The packages of an exported list, each as its bytes (END included).
std::vector<std::vector<UINT8>> PackagesOf(const std::vector<UINT8> &List) {
  std::vector<std::vector<UINT8>> Out;
  // The walk starts behind the list header and stops once fewer than the 4 bytes of a package
  // header are left.
  for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
    // A package header is a 24-bit little-endian length followed by the type byte: 0x1C 0x01 0x00
    // gives 0x011C = 284. The length counts the header too, so it is both the size to copy and the
    // step to the next package. The list must be well formed for this to work.
    size_t Length = List[At] | List[At + 1] << 8 | List[At + 2] << 16;
    Out.emplace_back(List.begin() + At, List.begin() + At + Length);
    At += Length;
  }
  return Out;
}

// Adds nothing to HiiTest but a suite name. The tests drive Db, the protocol as firmware calls it,
// and look behind it through Database, which gives handles and counts and takes injected failures.
class HiiDatabaseTest : public HiiTest {};

// Four packages meet three registrations and two calls result. The strings registration waits for
// a removal, and the kVendorX package has the registered type but the wrong GUID.
TEST_F(HiiDatabaseTest, ANewListIsStoredAsACopyAndEachPackageIsAnnouncedAfterItArrives) {
  std::vector<UINT8> List = PackageListBuilder(kListA)
                                .Add(EnglishStrings())
                                .Add(FormsPackage(0x11))
                                .Add(MakeGuidPackage(kVendorX, {1, 2}))
                                .Add(MakeGuidPackage(kVendorY, {3}))
                                .Build();
  Register(EFI_HII_PACKAGE_FORMS, kNew);
  Register(EFI_HII_PACKAGE_TYPE_GUID, kNew, &kVendorY);
  Register(EFI_HII_PACKAGE_STRINGS, kRemove);  // another notify type: not called

  EFI_HII_HANDLE Handle = Add(List);
  ASSERT_NE(Handle, nullptr);
  using Call = std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>;
  EXPECT_EQ(Seen(), (std::vector<Call>{{EFI_HII_PACKAGE_FORMS, kNew}, {EFI_HII_PACKAGE_TYPE_GUID, kNew}}));
  const auto &Calls = NotifyRecorder::Calls;
  EXPECT_EQ(Calls[0].Handle, Handle);
  EXPECT_EQ(Calls[0].Package, FormsPackage(0x11));
  EXPECT_FALSE(Calls[0].HasGuid) << "only GUID packages come with a GUID";
  ASSERT_TRUE(Calls[1].HasGuid);
  EXPECT_TRUE(SameGuid(Calls[1].Guid, kVendorY)) << "a GUID registration hears only its GUID";

  std::vector<UINT8> Original = List;
  // Overwrites the caller's buffer behind the 20-byte list header. A database that kept pointers
  // into it would now export 0xEE bytes.
  std::fill(List.begin() + 20, List.end(), 0xEE);
  EXPECT_EQ(Export(Handle), Original) << "the database keeps its own copy";
  // Packages does not count the END package: this list has 4 here, while PackagesOf() on its
  // export would give 5.
  ASSERT_EQ(Database.Find(Handle)->Packages.size(), 4u);
}

TEST_F(HiiDatabaseTest, ARemovedListAnnouncesEachPackageWhileItIsStillThere) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Add(FormsPackage(2)).Build());
  Register(EFI_HII_PACKAGE_FORMS, kRemove);
  std::vector<size_t> PackagesWhenCalled;
  // The hook runs inside each notification and exports the list that is being removed, so it
  // records what a driver could still see at that moment. The 1 taken off is the END package.
  NotifyRecorder::Then = [&](const NotifyRecorder::Call &) {
    PackagesWhenCalled.push_back(PackagesOf(Export(Handle)).size() - 1);
  };

  EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  // The first call still sees both packages, the second sees one: a package is dropped after its
  // own notification and before the next one. Dropping them all at the end would give {2, 2},
  // dropping each before its call {1, 0}.
  EXPECT_EQ(PackagesWhenCalled, (std::vector<size_t>{2, 1}));
  ASSERT_EQ(NotifyRecorder::Calls.size(), 2u);
  EXPECT_EQ(NotifyRecorder::Calls[0].Package, FormsPackage(1));
  EXPECT_EQ(NotifyRecorder::Calls[1].Package, FormsPackage(2));

  // The handle is dead after the removal, so a second removal finds no list.
  EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_NOT_FOUND);
  // The list GUID is free again once its list is gone. The new list still gets a different handle,
  // so a driver that kept the old one can't reach it by mistake.
  EFI_HII_HANDLE Again = Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Build());
  EXPECT_NE(Again, Handle) << "handles are never reused";
}

TEST_F(HiiDatabaseTest, AnUpdateRemovesThePackagesOfEachTypeItCarriesAndThenAddsTheNewOnes) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Add(EnglishStrings()).Build());
  // Registering for all three types shows which one an update uses: the new package must arrive as
  // kAdd, since kNew belongs to NewPackageList.
  Register(EFI_HII_PACKAGE_FORMS, kNew | kRemove | kAdd);
  Register(EFI_HII_PACKAGE_STRINGS, kNew | kRemove | kAdd);

  std::vector<UINT8> Update = PackageListBuilder(kListA).Add(FormsPackage(2)).Build();
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, AsList(Update)), EFI_SUCCESS);
  using Call = std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>;
  // The removal is announced before the addition, and the strings registration stays silent
  // although it listens for the same types.
  EXPECT_EQ(Seen(), (std::vector<Call>{{EFI_HII_PACKAGE_FORMS, kRemove}, {EFI_HII_PACKAGE_FORMS, kAdd}}))
      << "the string package is not in the update and stays";
  EXPECT_EQ(NotifyRecorder::Calls[0].Package, FormsPackage(1));
  EXPECT_EQ(NotifyRecorder::Calls[1].Package, FormsPackage(2));
  auto Packages = PackagesOf(Export(Handle));
  // Strings, forms and END. The forms package stood first in the original list; its replacement is
  // appended behind the string package that stayed, so the two have changed places.
  ASSERT_EQ(Packages.size(), 3u);
  EXPECT_EQ(Packages[0], EnglishStrings());
  EXPECT_EQ(Packages[1], FormsPackage(2));

  EXPECT_EQ(Db->UpdatePackageList(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234), AsList(Update)), EFI_NOT_FOUND);
  // The update has to be checked before the old forms package is removed. Otherwise this refused
  // call would leave the list without package 2, which is looked up at index 1 below.
  std::vector<UINT8> NoEnd = PackageListBuilder(kListA).Add(FormsPackage(3)).WithoutEnd().Build();
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, AsList(NoEnd)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PackagesOf(Export(Handle))[1], FormsPackage(2)) << "a malformed update changes nothing";
}

TEST_F(HiiDatabaseTest, AnExportFromInsideANotificationSeesThePackagesAddedSoFar) {
  std::vector<UINT8> List = PackageListBuilder(kListA)
                                .Add(EnglishStrings())
                                .Add(FormsPackage(7))
                                .Add(MakeGuidPackage(kVendorX, {}))
                                .Build();
  Register(EFI_HII_PACKAGE_FORMS, kNew);
  std::vector<std::vector<UINT8>> Inside;
  // An ASSERT in the lambda returns from the lambda only, and the test goes on after Add(). Inside
  // then stays empty, which the size check after Add() catches.
  NotifyRecorder::Then = [&](const NotifyRecorder::Call &C) {
    // As firmware does it: a small buffer first, then the reported size.
    std::vector<UINT8> Buffer(10);
    UINTN Size = Buffer.size();
    auto *Out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data());
    ASSERT_EQ(Db->ExportPackageLists(Db, C.Handle, &Size, Out), EFI_BUFFER_TOO_SMALL);
    Buffer.resize(Size);
    // The resize may have moved the buffer, so the pointer has to be taken again before the second
    // call.
    Out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data());
    ASSERT_EQ(Db->ExportPackageLists(Db, C.Handle, &Size, Out), EFI_SUCCESS);
    // The header's length must describe the partial list, not the full one being added, or a
    // driver would walk past the end of its buffer.
    EXPECT_EQ(Out->PackageLength, Size);
    Inside = PackagesOf(Buffer);
  };

  Add(List);
  ASSERT_EQ(Inside.size(), 3u) << "strings, forms and the end package; the GUID package comes later";
  EXPECT_EQ(Inside[0], EnglishStrings());
  EXPECT_EQ(Inside[1], FormsPackage(7));
  // Byte 3 of a package is its type, behind the three length bytes. Even a half-added list is
  // exported with its END package.
  EXPECT_EQ(Inside[2][3], EFI_HII_PACKAGE_END);
}

TEST_F(HiiDatabaseTest, ListPackageListsFindsTheListsWithAPackageOfTheType) {
  EFI_HII_HANDLE A = Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Build());
  EFI_HII_HANDLE B = Add(PackageListBuilder(kListB).Add(EnglishStrings()).Add(MakeGuidPackage(kVendorX, {})).Build());
  // Handles is the expected answer in the order the lists were added. It stays empty for the
  // failing cases, which are decided by their status alone.
  struct Case {
    const char *What;
    UINT8 Type;
    const EFI_GUID *Guid;
    EFI_STATUS Expected;
    std::vector<EFI_HII_HANDLE> Handles;
  } Cases[] = {
      {"all", EFI_HII_PACKAGE_TYPE_ALL, nullptr, EFI_SUCCESS, {A, B}},
      {"forms", EFI_HII_PACKAGE_FORMS, nullptr, EFI_SUCCESS, {A}},
      {"strings", EFI_HII_PACKAGE_STRINGS, nullptr, EFI_SUCCESS, {B}},
      {"GUID X", EFI_HII_PACKAGE_TYPE_GUID, &kVendorX, EFI_SUCCESS, {B}},
      {"GUID Y", EFI_HII_PACKAGE_TYPE_GUID, &kVendorY, EFI_NOT_FOUND, {}},
      {"fonts", EFI_HII_PACKAGE_FONTS, nullptr, EFI_NOT_FOUND, {}},
      {"GUID without a GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, EFI_INVALID_PARAMETER, {}},
      {"a GUID for forms", EFI_HII_PACKAGE_FORMS, &kVendorX, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    UINTN Length = 0;
    EFI_STATUS Status = Db->ListPackageLists(Db, C.Type, C.Guid, &Length, nullptr);
    // Errors show on the size query already, so a failing case has no second call. A type that no
    // list carries is EFI_NOT_FOUND rather than an empty success.
    if (C.Expected != EFI_SUCCESS) {
      EXPECT_EQ(Status, C.Expected);
      continue;
    }
    ASSERT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    // The length is in bytes, not handles: with 8-byte handles, "all" asks for 2 * 8 = 16.
    ASSERT_EQ(Length, C.Handles.size() * sizeof(EFI_HII_HANDLE));
    std::vector<EFI_HII_HANDLE> Found(C.Handles.size());
    EXPECT_EQ(Db->ListPackageLists(Db, C.Type, C.Guid, &Length, Found.data()), EFI_SUCCESS);
    EXPECT_EQ(Found, C.Handles);
  }
}

TEST_F(HiiDatabaseTest, ExportingEveryListConcatenatesThem) {
  std::vector<UINT8> A = PackageListBuilder(kListA).Add(FormsPackage(1)).Build();
  std::vector<UINT8> B = PackageListBuilder(kListB).Add(EnglishStrings()).Build();
  Add(A);
  Add(B);
  // The expected bytes are the two lists back to back, each with its own list header and END
  // package, in the order they were added. A null handle asks for this form.
  std::vector<UINT8> Both = A;
  Both.insert(Both.end(), B.begin(), B.end());
  EXPECT_EQ(Export(nullptr), Both);

  // Four bytes are too few for any list, yet the unknown handle must be reported: the handle is
  // looked up before the size is compared.
  UINTN Size = 4;
  UINT8 Small[4];
  EXPECT_EQ(Db->ExportPackageLists(Db, reinterpret_cast<EFI_HII_HANDLE>(0x77), &Size,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Small)),
            EFI_NOT_FOUND);
  EXPECT_EQ(Db->ExportPackageLists(Db, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, MalformedListsAreRejectedWithoutReadingPastThem) {
  std::vector<UINT8> Forms = FormsPackage(1);
  // The length field says 3, while the package header alone takes 4 bytes.
  std::vector<UINT8> Short = {3, 0, 0, EFI_HII_PACKAGE_FORMS};  // shorter than its header
  // A GUID package needs 16 bytes of GUID behind its header, and this one carries 3.
  std::vector<UINT8> ShortGuid = hiibuild::MakePackage(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3});
  // The blocks stop after the text "x" because End() is left out, so a decoder that waits for the
  // END block would run off the package.
  std::vector<UINT8> Unterminated = hiibuild::StringPackage({"en-US"}, hiibuild::StringBlocks().Ucs2(u"x"));
  struct Case {
    const char *What;
    std::vector<UINT8> List;
  } Cases[] = {
      {"no end package", PackageListBuilder(kListA).Add(Forms).WithoutEnd().Build()},
      {"a package shorter than its header", PackageListBuilder(kListA).Add(Short).Build()},
      {"a package past the list's length", PackageListBuilder(kListA).Add(Forms).DeclaredLength(20 + 3).Build()},
      {"a list shorter than its header", PackageListBuilder(kListA).DeclaredLength(8).Build()},
      {"a GUID package without its GUID", PackageListBuilder(kListA).Add(ShortGuid).Build()},
      {"a string package without END", PackageListBuilder(kListA).Add(Unterminated).Build()},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Exactly the declared bytes on the heap: a read past them is caught.
    UINT32 Declared = AsList(C.List)->PackageLength;
    // Cuts the list to the length it declares. With a declared length of 23, the vector ends 3
    // bytes into the forms package's header, although the builder wrote the whole package.
    std::vector<UINT8> Exact(C.List.begin(), C.List.begin() + std::min<size_t>(Declared, C.List.size()));
    // The list header must stay readable as a struct: the case that declares 8 bytes is filled up
    // with zeros to 20.
    Exact.resize(std::max<size_t>(Exact.size(), sizeof(EFI_HII_PACKAGE_LIST_HEADER)));
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, AsList(Exact), nullptr, &Handle), EFI_INVALID_PARAMETER);
    // A refused list must leave the caller's handle untouched.
    EXPECT_EQ(Handle, nullptr);
  }
  EXPECT_TRUE(Database.Handles().empty());
}

TEST_F(HiiDatabaseTest, AListGuidCanBeThereOncePerDriverHandle) {
  std::vector<UINT8> List = PackageListBuilder(kListA).Add(FormsPackage(1)).Build();
  EFI_HANDLE DriverA = nullptr, DriverB = nullptr;
  // The interface only has to be an address. The installs serve to create two real driver handles,
  // one for each null handle passed in.
  static int Marker;
  ASSERT_EQ(Bs->InstallProtocolInterface(&DriverA, &kVendorX, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallProtocolInterface(&DriverB, &kVendorX, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EFI_HII_HANDLE First = Add(List, DriverA);
  EFI_HII_HANDLE Second = nullptr;
  // The same list GUID is refused for the same driver handle but accepted for another, so the key
  // is the pair of both. Second is still null after the refusal and is set by the next call.
  EXPECT_EQ(Db->NewPackageList(Db, AsList(List), DriverA, &Second), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->NewPackageList(Db, AsList(List), DriverB, &Second), EFI_SUCCESS);

  EFI_HANDLE Driver = nullptr;
  // The driver handle given at NewPackageList comes back for each list, which tells the two lists
  // with equal GUIDs apart.
  EXPECT_EQ(Db->GetPackageListHandle(Db, First, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, DriverA);
  EXPECT_EQ(Db->GetPackageListHandle(Db, Second, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, DriverB);
  EXPECT_EQ(Db->GetPackageListHandle(Db, nullptr, &Driver), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->GetPackageListHandle(Db, First, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Db->RemovePackageList(Db, First), EFI_SUCCESS);
  EXPECT_EQ(Db->GetPackageListHandle(Db, First, &Driver), EFI_NOT_FOUND);
}

TEST_F(HiiDatabaseTest, RegistrationsAreCheckedAndCanBeUndone) {
  struct Case {
    const char *What;
    UINT8 Type;
    const EFI_GUID *Guid;
    EFI_HII_DATABASE_NOTIFY_TYPE Types;
    EFI_STATUS Expected;
  } Cases[] = {
      {"forms, new", EFI_HII_PACKAGE_FORMS, nullptr, kNew, EFI_SUCCESS},
      {"GUID with its GUID", EFI_HII_PACKAGE_TYPE_GUID, &kVendorX, kAdd, EFI_SUCCESS},
      {"GUID without a GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, kAdd, EFI_INVALID_PARAMETER},
      {"a GUID for forms", EFI_HII_PACKAGE_FORMS, &kVendorX, kAdd, EFI_INVALID_PARAMETER},
      {"no notify type", EFI_HII_PACKAGE_FORMS, nullptr, 0, EFI_INVALID_PARAMETER},
      {"an unknown notify type", EFI_HII_PACKAGE_FORMS, nullptr, 0x10, EFI_INVALID_PARAMETER},
  };
  // Two of the six cases succeed and stay registered, because their handles are not kept. The
  // count and the last check below build on them.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->RegisterPackageNotify(Db, C.Type, C.Guid, NotifyRecorder::Notify, C.Types, &Handle), C.Expected);
  }
  EFI_HANDLE Handle = Register(EFI_HII_PACKAGE_FORMS, kNew);
  // The two from the table plus this one. Refused registrations must not be counted.
  EXPECT_EQ(Database.NotifyRegistrationCount(), 3u);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Handle), EFI_SUCCESS);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Handle), EFI_NOT_FOUND);
  NotifyRecorder::Calls.clear();
  Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Build());
  // Two registrations are left: forms for kNew and kVendorX for kAdd. A new forms package matches
  // the first alone, so one call is expected.
  EXPECT_EQ(NotifyRecorder::Calls.size(), 1u) << "only the first forms registration is left";
}

TEST_F(HiiDatabaseTest, NotifyFunctionsRunInTheContextOfTheImageThatRegisteredThem) {
  // A made-up value that stands for the driver's image. The test needs it just for the comparison
  // at the end.
  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(0xD00D0);
  {
    // The scope ends before the list is added, so the driver is no longer the running image by
    // then. The database has to remember it from the registration and switch to it for the call.
    ImageScope Scope(Driver);
    Register(EFI_HII_PACKAGE_FORMS, kNew);
  }
  {
    PlatformScope Scope;  // another driver's call, as the platform sees it
    Add(PackageListBuilder(kListA).Add(FormsPackage(1)).Build());
  }
  ASSERT_EQ(NotifyRecorder::Calls.size(), 1u);
  EXPECT_EQ(NotifyRecorder::Calls[0].Image, Driver);
}

TEST_F(HiiDatabaseTest, InjectedFailuresStopTheirServices) {
  std::vector<UINT8> List = PackageListBuilder(kListA).Add(FormsPackage(1)).Build();
  EFI_HII_HANDLE Handle = nullptr;
  // The injected failure is used up by one call: the next call fails and stores nothing, and the
  // Add() after it succeeds with the same list.
  Database.FailNewPackageList(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Db->NewPackageList(Db, AsList(List), nullptr, &Handle), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Database.Handles().empty());
  Handle = Add(List);

  // The count picks the export that fails, here the second from now. The size query counts as the
  // first, so a caller gets its size and fails on the real read; the third call works again.
  Database.FailExport(EFI_DEVICE_ERROR, 2);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Buffer(Size);
  auto *Out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data());
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, Out), EFI_DEVICE_ERROR) << "the second export fails";
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, Out), EFI_SUCCESS);

  Database.FailRegisterNotify(EFI_OUT_OF_RESOURCES);
  EFI_HANDLE Notify = nullptr;
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, NotifyRecorder::Notify, kNew, &Notify),
            EFI_OUT_OF_RESOURCES);
  // A failed registration must not leave an entry behind.
  EXPECT_EQ(Database.NotifyRegistrationCount(), 0u);
}

TEST_F(HiiDatabaseTest, TheBoardHasNoKeyboardLayouts) {
  // Room for exactly one GUID of 16 bytes. The call must set the length to 0, so a caller that
  // looks at the length alone sees no layouts either.
  UINT16 Length = 16;
  EFI_GUID Guids[1];
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, Guids), EFI_NOT_FOUND);
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Db->SetKeyboardLayout(Db, &kVendorX), EFI_NOT_FOUND);
}

TEST(SampleBoardHii, EveryPowerOnBringsTheHiiServicesAndFirmwareVolume2) {
  Machine M;
  SampleBoard Board(M);
  // The first pass runs the power-on hooks directly, the second goes through Restart(). Both must
  // end in the same state, so anything carried over or not set up again shows in the second pass.
  for (int Boot = 0; Boot < 2; Boot++) {
    SCOPED_TRACE(Boot);
    if (Boot == 0) {
      M.RunPowerOnHooks();
    } else {
      M.Restart();
    }
    for (const EFI_GUID *Guid : {&gEfiHiiDatabaseProtocolGuid, &gEfiHiiStringProtocolGuid, &gEfiHiiFontProtocolGuid}) {
      VOID *Interface = nullptr;
      EXPECT_EQ(M.BootServices()->LocateProtocol(Guid, nullptr, &Interface), EFI_SUCCESS) << GuidToString(*Guid);
    }
    // Compares the interface pointer on the flash volume's handle, so the protocol must be
    // installed there and belong to this boot's volume. Board is asked again in each pass for that
    // reason.
    EXPECT_EQ(M.Protocols().Find(Board.CurrentFlashVolume()->Handle(), gEfiFirmwareVolume2ProtocolGuid),
              Board.CurrentFlashVolume()->Fv2());
    // A new database at every power-on: only the lists the board's drivers
    // registered in this one.
    // The Driver Health drivers' messages come first.
    std::vector<EFI_HII_HANDLE> Registered = {Board.CurrentNvmeHealth()->StringsHandle(),
                                              Board.CurrentLanHealth()->StringsHandle()};
    for (const auto &Driver : Board.CurrentForms()->Drivers()) {
      Registered.push_back(Driver->HiiHandle());
    }
    // The vectors are compared in order, so the health drivers must register before the forms
    // drivers, and a handle left from the previous boot would be one too many.
    EXPECT_EQ(Board.CurrentHiiDatabase()->Handles(), Registered);
  }
  // The trace is read after both passes, so a fault during the restart counts too.
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

}  // namespace
}  // namespace sim::testing
