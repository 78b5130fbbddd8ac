// UEFI variables as firmware reads and writes them, and their survival of
// a simulated reset and of the simulator's variable file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/services/VariableStore.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Drives the variable services of a simulated machine and compares statuses, sizes and bytes with
// what the rules demand. The fixture's tests write through Set, list names through Enumerate, and
// reach behind the services through M.Variables() to seed variables, inject failures or count
// writes. The file test does without the fixture: it builds three machines one after another
// around a single file, so whatever the second and third know must come from that file.
constexpr EFI_GUID kVendorGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

class VariableTest : public MachineTest {
 protected:
  // Empty Data goes down as size 0 with a null pointer, which is a deletion. The status is handed
  // back unchecked, so callers can expect failures as well as successes.
  EFI_STATUS Set(const CHAR16 *Name, UINT32 Attributes, const std::vector<uint8_t> &Data,
                 const EFI_GUID &Guid = kVendorGuid) {
    return Rt->SetVariable(Name, &Guid, Attributes, Data.size(), Data.empty() ? nullptr : Data.data());
  }
  // Name and Guid hold the position of the walk: each call reads the previous variable from them
  // and overwrites them with the next, and an empty name starts at the beginning. StartSize counts
  // bytes, so 80 gives room for 40 characters.
  std::vector<std::pair<std::u16string, EFI_GUID>> Enumerate(UINTN StartSize = 80) {
    std::vector<std::pair<std::u16string, EFI_GUID>> Out;
    std::vector<CHAR16> Name(StartSize / 2, 0);
    EFI_GUID Guid = {};
    for (;;) {
      // The call overwrites Size, so the buffer's capacity has to be stated again each round.
      UINTN Size = Name.size() * 2;
      EFI_STATUS Status = Rt->GetNextVariableName(&Size, Name.data(), &Guid);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        EXPECT_GT(Size, Name.size() * 2);
        // Resizing keeps the name already in the buffer, so the retry goes on from the same
        // variable; a cleared buffer would start the walk over.
        Name.resize(Size / 2, 0);
        continue;
      }
      if (Status == EFI_NOT_FOUND) {
        return Out;
      }
      EXPECT_EQ(Status, EFI_SUCCESS);
      // The EXPECT above only records the failure. Without this return an unexpected status could
      // keep the loop running forever.
      if (Status != EFI_SUCCESS) {
        return Out;
      }
      Out.emplace_back(std::u16string(Name.data()), Guid);
    }
  }
};

TEST_F(VariableTest, SizeQueryTooSmallBufferAndRead) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Size 0 with a null buffer asks for the length alone, and the attributes are filled in even
  // though the status is an error.
  EXPECT_EQ(Rt->GetVariable(u"Setup", &kVendorGuid, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kNvBsRt);

  uint8_t Small[3] = {0xEE, 0xEE, 0xEE};
  // The query above left 5 in Size, which would claim more room than Small has.
  Size = sizeof(Small);
  EXPECT_EQ(Rt->GetVariable(u"Setup", &kVendorGuid, nullptr, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Small[0], 0xEE) << "nothing written on a too-small buffer";

  uint8_t Big[8] = {};
  Size = sizeof(Big);
  ASSERT_EQ(Rt->GetVariable(u"Setup", &kVendorGuid, nullptr, &Size, Big), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(Big, Big + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  EXPECT_EQ(Rt->GetVariable(u"Setup", &gEfiGlobalVariableGuid, nullptr, &Size, Big), EFI_NOT_FOUND)
      << "the GUID is part of the name";
  EXPECT_EQ(Rt->GetVariable(u"", &kVendorGuid, nullptr, &Size, Big), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(u"Setup", &kVendorGuid, nullptr, nullptr, Big), EFI_INVALID_PARAMETER);
}

// A is deleted by empty data with its attributes unchanged, B by attributes of 0 although a data
// byte is passed.
TEST_F(VariableTest, DeletionBySizeZeroOrNoAccessAttributes) {
  ASSERT_EQ(Set(u"A", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kNvBsRt, {2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"B", 0, {9}), EFI_SUCCESS);
  UINTN Size = 0;
  // A variable that still existed would answer EFI_BUFFER_TOO_SMALL to this size query.
  EXPECT_EQ(Rt->GetVariable(u"A", &kVendorGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(u"B", &kVendorGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_NOT_FOUND);
}

TEST_F(VariableTest, AttributeRules) {
  struct Case {
    const char *What;
    UINT32 Existing;  // 0: none
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"runtime access without boot-service access", 0, EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {"different attributes on an existing variable", kNvBsRt, kBs, EFI_INVALID_PARAMETER},
      {"non-volatile over volatile", kBs, EFI_VARIABLE_NON_VOLATILE | kBs, EFI_INVALID_PARAMETER},
      {"same attributes", kNvBsRt, kNvBsRt, EFI_SUCCESS},
      {"unknown attribute bits", 0, kBs | 0x100, EFI_INVALID_PARAMETER},
      {"authenticated write access is retired", 0, kBs | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {"time-based authentication without a descriptor", 0,
       kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_SECURITY_VIOLATION},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Clears what the previous row left, so that Existing alone decides what V is. The status is
    // ignored because there may be nothing to delete.
    Rt->SetVariable(u"V", &kVendorGuid, 0, 0, nullptr);
    if (C.Existing != 0) {
      ASSERT_EQ(Set(u"V", C.Existing, {1}), EFI_SUCCESS);
    }
    // In the second row, for example, V exists with kNvBsRt and is written with kBs, which must be
    // refused.
    EXPECT_EQ(Set(u"V", C.Attributes, {2}), C.Expected);
  }
}

TEST_F(VariableTest, AppendWriteAndReadOnlySeededVariables) {
  ASSERT_EQ(Set(u"Log", kBs, {1, 2}), EFI_SUCCESS);
  // The append bit does not count as a change of attributes: {3} joins {1, 2} under the variable's
  // original kBs.
  ASSERT_EQ(Set(u"Log", kBs | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_SUCCESS);
  EXPECT_EQ(M.Variables().Find(u"Log", kVendorGuid)->Data, (std::vector<uint8_t>{1, 2, 3}));

  M.Variables().Seed(u"PK", gEfiGlobalVariableGuid, 0x27, {0xAA}, true);
  // The write passes the same 0x27 as the seed, so differing attributes cannot be the reason for
  // the refusal.
  EXPECT_EQ(Set(u"PK", 0x27, {0xBB}, gEfiGlobalVariableGuid), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"PK", 0, {}, gEfiGlobalVariableGuid), EFI_WRITE_PROTECTED);
}

TEST_F(VariableTest, EnumerationWalksCreationOrderAndReportsTheNeededSize) {
  ASSERT_EQ(Set(u"Short", kBs, {1}), EFI_SUCCESS);
  // 55 characters and the terminator take 112 bytes, more than Enumerate's 80, so this name forces
  // the walk through its resize path.
  ASSERT_EQ(Set(u"AVariableNameLongerThanFortyCharactersForTheStartBuffer", kBs, {2}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Short", kBs, {1}, gEfiGlobalVariableGuid), EFI_SUCCESS);
  // Had the update moved the variable to the end, the long name would come first in the list
  // below.
  ASSERT_EQ(Set(u"Short", kBs, {3}), EFI_SUCCESS) << "an update keeps the variable's place";
  auto All = Enumerate();
  ASSERT_EQ(All.size(), 3u);
  EXPECT_EQ(All[0].first, u"Short");
  EXPECT_EQ(All[1].first, u"AVariableNameLongerThanFortyCharactersForTheStartBuffer");
  EXPECT_EQ(All[2].first, u"Short");
  // The first and third entries share a name, so only the GUID shows that the order is right.
  EXPECT_EQ(std::memcmp(&All[2].second, &gEfiGlobalVariableGuid, sizeof(EFI_GUID)), 0);

  // A name that is not a variable, or is not terminated in its buffer.
  CHAR16 Name[8] = u"Nobody";
  EFI_GUID Guid = kVendorGuid;
  UINTN Size = sizeof(Name);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
  // Both characters fill the buffer, leaving no room for a terminator within Size.
  CHAR16 Unterminated[2] = {u'S', u'h'};
  Size = sizeof(Unterminated);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, InjectedFailuresAndWriteCounts) {
  M.Variables().FailWrites(u"BootOrder", EFI_DEVICE_ERROR, 1);
  EXPECT_EQ(Set(u"BootOrder", kNvBsRt, {1, 0}, gEfiGlobalVariableGuid), EFI_DEVICE_ERROR);
  // Only one failure was armed, so the same write now goes through. The count of 1 below shows
  // that the failed attempt is not included.
  EXPECT_EQ(Set(u"BootOrder", kNvBsRt, {1, 0}, gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ(M.Variables().WriteCount(u"BootOrder"), 1u);
  EXPECT_EQ(M.Variables().WrittenNames(), (std::vector<std::u16string>{u"BootOrder"}));
  {
    PlatformScope Scope;  // the platform's own writes are not the firmware's
    Set(u"Other", kBs, {1});
  }
  EXPECT_EQ(M.Variables().WriteCount(u"Other"), 0u);

  UINT64 Max = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(Rt->QueryVariableInfo(kNvBsRt, &Max, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Max, VariableStore::kNonVolatileCapacity);
  // BootOrder, written above, already takes some of the non-volatile space.
  EXPECT_LT(Remaining, Max);
  // Data of exactly kMaxVariableSize bytes is already refused, so a variable's data has to stay
  // below that limit.
  std::vector<uint8_t> Huge(VariableStore::kMaxVariableSize, 0);
  EXPECT_EQ(Set(u"Huge", kNvBsRt, Huge), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, NonVolatileVariablesSurviveAResetAndVolatileOnesDoNot) {
  // ResetSystem must not return to the lambda; the guarded run ends there and reports the reset as
  // its reason. A failing ASSERT inside leaves only the lambda, and the test goes on to check
  // Reason.
  HaltReason Reason = M.RunGuarded([&] {
    ASSERT_EQ(Set(u"Kept", kNvBsRt, {7}), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Gone", kBs, {8}), EFI_SUCCESS);
    Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    ADD_FAILURE() << "ResetSystem returned";
  });
  EXPECT_EQ(Reason, HaltReason::Reset);
  ASSERT_EQ(M.Resets().size(), 1u);
  EXPECT_EQ(M.Resets()[0], EfiResetCold);

  M.Restart();
  EXPECT_EQ(M.BootCount(), 2u);
  UINTN Size = 0;
  // Too small means found: the query offers no buffer, so a variable that survived cannot answer
  // with success.
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kVendorGuid, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Rt->GetVariable(u"Gone", &kVendorGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
}

TEST(VariableFileTest, TheBackingFileCarriesNonVolatileVariablesToTheNextRun) {
  // The process id keeps test programs running at the same time from sharing a file.
  std::string Path = ::testing::TempDir() + "/kova-vars-" + std::to_string(::getpid()) + ".txt";
  std::remove(Path.c_str());
  {
    Machine M;
    M.Variables().SetBackingFile(Path);
    // Three bytes leave out the literal's terminator, which is why the data reads back as exactly
    // "abc".
    M.RuntimeServices()->SetVariable(u"Persisted", &kVendorGuid, kNvBsRt, 3, "abc");
    M.RuntimeServices()->SetVariable(u"Temporary", &kVendorGuid, kBs, 1, "x");
  }
  {
    Machine M;
    std::string Error;
    ASSERT_TRUE(M.Variables().Load(Path, &Error)) << Error;
    auto V = M.Variables().Find(u"Persisted", kVendorGuid);
    ASSERT_TRUE(V.has_value());
    EXPECT_EQ(V->Attributes, kNvBsRt);
    EXPECT_EQ(std::string(V->Data.begin(), V->Data.end()), "abc");
    EXPECT_FALSE(M.Variables().Find(u"Temporary", kVendorGuid).has_value());
  }
  {
    std::ofstream Broken(Path, std::ios::app);
    Broken << "not a variable line\n";
  }
  Machine M;
  std::string Error;
  EXPECT_FALSE(M.Variables().Load(Path, &Error));
  EXPECT_NE(Error.find(":3:"), std::string::npos) << Error;
  // The valid line for Persisted comes before the broken one, so an empty store shows that loading
  // is all or nothing.
  EXPECT_TRUE(M.Variables().All().empty()) << "a malformed file loads nothing";
  std::remove(Path.c_str());
}

}  // namespace
}  // namespace sim::testing
