// The password record, the post and setup checks and the engine's own
// prompt, typed at on the simulated console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/security/Passwords.h"
#include "engine/core/post/PostKeys.h"
#include "sim/services/StatusCodes.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

// Runs the engine's password code on a simulated machine and checks what it leaves behind. A test
// seeds the password record in the variable store and queues timed key presses, then calls a
// check, inside Run wherever a prompt may wait for keys. Record and keys must be in place first,
// because the prompt takes its input from that queue and a wait with none left ends as Idle. The
// outcome is read from gLoginLevel, the SystemAccess variable, the reported status codes and the
// screen.
constexpr UINT32 kProgressPrompt = 0x03051006;
constexpr UINT32 kErrorFailed = 0x03051001;
// Byte 69, the highest one the policy test sets, is the last of these 70.
constexpr size_t kPolicySize = 70;

// Leaves out the terminator, so the bytes can be found in the middle of a larger buffer.
std::vector<UINT8> Utf16Bytes(const std::u16string &Text) {
  std::vector<UINT8> Bytes(Text.size() * 2);
  std::memcpy(Bytes.data(), Text.data(), Bytes.size());
  return Bytes;
}

// The search goes byte by byte, so text at an odd offset is found too. An empty needle has to be
// ruled out first, since std::search reports it as found at the start.
bool Contains(const UINT8 *Data, size_t Size, const std::vector<UINT8> &Needle) {
  return !Needle.empty() && Size >= Needle.size() &&
         std::search(Data, Data + Size, Needle.begin(), Needle.end()) != Data + Size;
}

class PasswordTest : public PopupTest {
 protected:
  // The base set-up comes first because the string database and the machine are used right after
  // it. The strings are registered under gDriverHiiHandle, and "Invalid Password" is the text a
  // later test looks for on the screen.
  void SetUp() override {
    PopupTest::SetUp();
    hiibuild::StringPackageBuilder Package("en-US", 1);
    Package.Add(1, u"English").Add(STR_ENTER_PASSWORD, u"Enter Password").Add(STR_INVALID_PASSWORD, u"Invalid Password");
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kPasswordPackageGuid).Add(Package.Build()).Build();
    ASSERT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase,
                                           reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                           nullptr, &gDriverHiiHandle),
              EFI_SUCCESS);
    // Name, GUID and attributes here agree with those StoreRecord seeds, so the engine's table
    // entry leads to the seeded record.
    Driver.LoadSetupData(MinimalSetupData(VariableTable(
        {{ENGINE_VARIABLE_PASSWORDS,
          Var(u"ZORVLOSetup", gPasswordRecordGuid, PASSWORD_RECORD_SIZE, 0,
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)}})));
  }

  // The stored field of a password, as setup writes it.
  std::vector<UINT8> Field(const std::u16string &Password) {
    // The zero fill terminates the text, so a password has to be shorter than PASSWORD_MAX_CHARS.
    std::vector<CHAR16> Text(PASSWORD_MAX_CHARS, 0);
    std::copy(Password.begin(), Password.end(), Text.begin());
    CHAR16 *Encoded = EncodePassword(Text.data(), PASSWORD_FIELD_SIZE);
    EXPECT_NE(Encoded, nullptr);
    std::vector<UINT8> Out(reinterpret_cast<UINT8 *>(Encoded), reinterpret_cast<UINT8 *>(Encoded) + PASSWORD_FIELD_SIZE);
    // EncodePassword may hand back its own input, as it does for empty text. That memory belongs
    // to the vector, so only a different pointer is a pool buffer to free, and only after its
    // bytes were copied out.
    if (Encoded != Text.data()) {
      FreePool(Encoded);
    }
    return Out;
  }
  // An empty password leaves its field all zero, which counts as not set. Both fields are written
  // into a full-size record and the resize comes last, so a test can ask for a wrong size without
  // the copies running past the end.
  void StoreRecord(const std::u16string &User, const std::u16string &Setup, size_t Size = PASSWORD_RECORD_SIZE) {
    std::vector<UINT8> Record(PASSWORD_RECORD_SIZE, 0);
    if (!User.empty()) {
      std::vector<UINT8> F = Field(User);
      std::copy(F.begin(), F.end(), Record.begin() + PASSWORD_USER_OFFSET);
    }
    if (!Setup.empty()) {
      std::vector<UINT8> F = Field(Setup);
      std::copy(F.begin(), F.end(), Record.begin() + PASSWORD_SETUP_OFFSET);
    }
    Record.resize(Size, 0);
    M.Variables().Seed(u"ZORVLOSetup", gPasswordRecordGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Record);
  }
  // Keys queued after those already queued, 0.2 s apart.
  void Queue(const std::vector<std::string> &Names) {
    // Starts from the later of the last queued key and the present. If the last key was at 1.2 s
    // and the clock now stands at 5 s, the next one comes at 5.2 s, not in the past; keys still
    // waiting keep their order.
    m_next = std::max(m_next, M.Now());
    for (const std::string &Name : Names) {
      m_next += sim::Seconds(0.2);
      // The result is dereferenced at once, so every name must be one that KeyFromName knows.
      sim::KeyPress Key = *sim::KeyFromName(Name);
      Key.Time = m_next;
      Con->PushKey(Key);
    }
  }
  // The text's characters, then Enter.
  void TypeText(const std::string &Text) {
    std::vector<std::string> Names;
    for (char C : Text) {
      Names.push_back(std::string(1, C));
    }
    Names.push_back("Enter");
    Queue(Names);
  }
  // An absent variable and one without data both give an empty vector, so an empty result means no
  // level was stored.
  std::vector<UINT8> SystemAccess() {
    auto Found = M.Variables().Find(u"SystemAccess", gSystemAccessGuid);
    return Found ? Found->Data : std::vector<UINT8>{};
  }
  // Counts records of the same code class and value that carry at least the bits of Type. A bare
  // class therefore accepts any severity, while adding EFI_ERROR_MAJOR demands it. The masked
  // comparison is needed as well: a debug code (3) contains the progress bit (1) and would
  // otherwise count as progress.
  size_t Reported(EFI_STATUS_CODE_TYPE Type, UINT32 Value) {
    size_t Count = 0;
    for (const auto &Record : M.Codes().Codes()) {
      Count += (Record.Type & EFI_STATUS_CODE_TYPE_MASK) == (Type & EFI_STATUS_CODE_TYPE_MASK) &&
                       Record.Value == Value && (Record.Type & Type) == Type
                   ? 1
                   : 0;
    }
    return Count;
  }

  static constexpr EFI_GUID kPasswordPackageGuid = {
      0x44B1C9D0, 0x7A2E, 0x4F63, {0x8C, 0x15, 0x3E, 0x90, 0xA7, 0x5B, 0x21, 0x6D}};
  DriverImage Driver{M};
  // Time of the last key queued, carried over between calls of Queue.
  sim::Ticks m_next = 0;
};

TEST_F(PasswordTest, StoredFieldIsSaltedOneWayAndMatchesEitherCase) {
  std::vector<UINT8> First = Field(u"Secret7");
  std::vector<UINT8> Second = Field(u"Secret7");
  // A new salt each time: the same password never stores the same bytes.
  EXPECT_NE(First, Second);
  for (const std::u16string &Form : {std::u16string(u"Secret7"), std::u16string(u"SECRET7")}) {
    EXPECT_FALSE(Contains(First.data(), First.size(), Utf16Bytes(Form)));
  }
  // "Secret" and "Secret77" differ from the password only in length, so a comparison that stops at
  // the shorter text would fail here.
  struct Case {
    std::u16string Entry;
    bool Match;
  } Cases[] = {{u"Secret7", true}, {u"secret7", true}, {u"SECRET7", true}, {u"Secret", false},
               {u"Secret77", false}, {u"", false}};
  for (const Case &C : Cases) {
    EXPECT_EQ(PasswordMatchesField(First.data(), First.size(), C.Entry.c_str()) != FALSE, C.Match)
        << std::string(C.Entry.begin(), C.Entry.end());
    EXPECT_EQ(PasswordMatchesField(Second.data(), Second.size(), C.Entry.c_str()) != FALSE, C.Match);
  }
  // An unset field matches nothing, the empty entry included.
  std::vector<UINT8> Unset(PASSWORD_FIELD_SIZE, 0);
  EXPECT_FALSE(PasswordMatchesField(Unset.data(), Unset.size(), u""));
  // A field holding the plain text (an old scrambled or raw record) is no
  // longer a way in.
  std::vector<UINT8> Plain(PASSWORD_FIELD_SIZE, 0);
  std::vector<UINT8> Raw = Utf16Bytes(u"SECRET7");
  std::copy(Raw.begin(), Raw.end(), Plain.begin());
  EXPECT_FALSE(PasswordMatchesField(Plain.data(), Plain.size(), u"SECRET7"));
}

// Empty text comes back as the same pointer with every byte still zero, which is the form of an
// unset field.
TEST_F(PasswordTest, EmptyTextIsNeverEncoded) {
  CHAR16 Empty[PASSWORD_MAX_CHARS] = {};
  EXPECT_EQ(EncodePassword(Empty, PASSWORD_FIELD_SIZE), Empty);
  EXPECT_EQ(std::count(reinterpret_cast<UINT8 *>(Empty), reinterpret_cast<UINT8 *>(Empty) + sizeof(Empty), 0),
            static_cast<std::ptrdiff_t>(sizeof(Empty)));
}

TEST_F(PasswordTest, InstalledBitsFollowTheRecord) {
  struct Case {
    std::u16string User, Setup;
    size_t Size;
    UINT8 Bits;
  } Cases[] = {{u"", u"", PASSWORD_RECORD_SIZE, 0},
               {u"a", u"", PASSWORD_RECORD_SIZE, PASSWORD_USER_INSTALLED},
               {u"", u"b", PASSWORD_RECORD_SIZE, PASSWORD_SETUP_INSTALLED},
               {u"a", u"b", PASSWORD_RECORD_SIZE, PASSWORD_USER_INSTALLED | PASSWORD_SETUP_INSTALLED},
               {u"a", u"b", 80, 0},
               {u"a", u"b", 82, 0}};
  // Each pass overwrites the record of the one before. The 80 and 82 byte records are built from
  // both passwords and still report none, because the size is wrong.
  for (const Case &C : Cases) {
    StoreRecord(C.User, C.Setup, C.Size);
    EXPECT_EQ(GetInstalledPasswords(), C.Bits) << C.Size;
  }
  // A variable that exists but holds no data also counts as no password.
  M.Variables().Seed(u"ZORVLOSetup", gPasswordRecordGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {});
  EXPECT_EQ(GetInstalledPasswords(), 0);
}

TEST_F(PasswordTest, BothInstalledUserPasswordAtPostGivesLevelOneAndSetupDoesNotAskAgain) {
  StoreRecord(u"user", u"admin");
  // Typed in capitals against a stored "user", so the prompt itself is shown to ignore case.
  TypeText("USER");
  BOOLEAN Checked = FALSE;
  EXPECT_EQ(Run([&] { Checked = CheckPostPassword(); }), sim::HaltReason::None);
  EXPECT_TRUE(Checked);
  EXPECT_EQ(gLoginLevel, LOGIN_USER);
  EXPECT_EQ(SystemAccess(), std::vector<UINT8>{1});
  EXPECT_EQ(Reported(EFI_PROGRESS_CODE, kProgressPrompt), 1u);

  // No key is left: a prompt would wait for ever.
  EXPECT_EQ(Run([&] { CheckSetupPassword(); }), sim::HaltReason::None);
  EXPECT_EQ(gLoginLevel, LOGIN_USER);
  EXPECT_EQ(Reported(EFI_PROGRESS_CODE, kProgressPrompt), 1u);
}

TEST_F(PasswordTest, WhichPasswordGivesWhichLevel) {
  struct Case {
    std::u16string User, Setup;
    bool Post;  // the post check, else the setup check
    std::string Typed;
    UINT32 Level;
    std::vector<UINT8> Access;
  } Cases[] = {
      {u"user", u"admin", true, "admin", LOGIN_FULL, {0}},
      {u"only", u"", true, "only", LOGIN_FULL, {0}},
      {u"", u"admin", false, "Admin", LOGIN_FULL, {0}},
  };
  for (const Case &C : Cases) {
    // Level and variable outlive a pass. A level left from the last case could make the setup
    // check skip its prompt, and since all cases expect {0}, an old SystemAccess would hide a
    // missing write.
    gLoginLevel = LOGIN_NOBODY;
    M.Variables().Remove(u"SystemAccess", gSystemAccessGuid);
    StoreRecord(C.User, C.Setup);
    TypeText(C.Typed);
    // Both arms of the conditional must have the same type, hence the cast of the post check's
    // result to void.
    EXPECT_EQ(Run([&] { C.Post ? static_cast<void>(CheckPostPassword()) : CheckSetupPassword(); }),
              sim::HaltReason::None)
        << C.Typed;
    EXPECT_EQ(gLoginLevel, C.Level) << C.Typed;
    EXPECT_EQ(SystemAccess(), C.Access) << C.Typed;
  }
}

TEST_F(PasswordTest, NoPromptWithoutTheNeededPassword) {
  // Only the setup password: the post check has nothing to ask.
  StoreRecord(u"", u"admin");
  // Called without Run, as no key is awaited when there is nothing to ask.
  EXPECT_FALSE(CheckPostPassword());
  EXPECT_EQ(gLoginLevel, LOGIN_NOBODY);
  // No setup password: setup grants full access at once.
  StoreRecord(u"user", u"");
  CheckSetupPassword();
  EXPECT_EQ(gLoginLevel, LOGIN_FULL);
  EXPECT_EQ(SystemAccess(), std::vector<UINT8>{0});
  // Covers both halves of the test, since the count runs over all codes reported so far.
  EXPECT_EQ(Reported(EFI_PROGRESS_CODE, kProgressPrompt), 0u);
}

TEST_F(PasswordTest, ThreeFailuresStopTheMachineWithTheMessage) {
  StoreRecord(u"user", u"admin");
  // Esc asks again without using a try; then three wrong entries, the
  // first two messages confirmed with Enter.
  Queue({"Esc", "Esc", "Esc"});
  TypeText("one");
  Queue({"Enter"});
  TypeText("two");
  Queue({"Enter"});
  // No key follows the Enter that ends this entry, so the third message stays on the screen for
  // FindRow to find.
  TypeText("three");
  BOOLEAN Returned = FALSE;
  // The check never returns: the machine waits for a reset.
  EXPECT_EQ(Run([&] {
              CheckPostPassword();
              Returned = TRUE;
            }),
            sim::HaltReason::Idle);
  EXPECT_FALSE(Returned);
  EXPECT_EQ(gLoginLevel, LOGIN_NOBODY);
  EXPECT_NE(FindRow("Invalid Password"), -1) << Screen();
  // Three wrong entries give one report, not three.
  EXPECT_EQ(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kErrorFailed), 1u);
  EXPECT_TRUE(SystemAccess().empty());
}

TEST_F(PasswordTest, NoFreedBufferStillHoldsTheTypedPassword) {
  StoreRecord(u"user", u"hunter2pass");
  // Matching ignores case, so a capitalised working copy would give the password away as much as
  // the typed form.
  std::vector<std::vector<UINT8>> Forms = {Utf16Bytes(u"hunter2pass"), Utf16Bytes(u"HUNTER2PASS")};
  size_t Leaks = 0;
  size_t Frees = 0;
  // The observer is given the contents of each block as it is freed. Memory that is never freed is
  // outside this check.
  M.Memory().ObserveFrees([&](const uint8_t *Data, size_t Size) {
    Frees++;
    for (const auto &Form : Forms) {
      Leaks += Contains(Data, Size, Form) ? 1 : 0;
    }
  });
  TypeText("hunter2pass");
  EXPECT_EQ(Run([&] { CheckPostPassword(); }), sim::HaltReason::None);
  // The observer holds references to this test's locals, so it has to go before they do.
  M.Memory().ObserveFrees(nullptr);
  EXPECT_EQ(gLoginLevel, LOGIN_FULL);
  // Without at least one observed free, a leak count of zero would prove nothing.
  EXPECT_GT(Frees, 0u);
  EXPECT_EQ(Leaks, 0u);
  // Nor does the record hold it in any form.
  auto Stored = M.Variables().Find(u"ZORVLOSetup", gPasswordRecordGuid);
  ASSERT_TRUE(Stored.has_value());
  for (const auto &Form : Forms) {
    EXPECT_FALSE(Contains(Stored->Data.data(), Stored->Data.size(), Form));
  }
}

TEST_F(PasswordTest, PostCheckRunsWithoutThePolicyRecord) {
  StoreRecord(u"user", u"");
  // The check asks when there is no policy record, when byte 0 is 0 or when byte 69 is 1. With
  // byte 0 at 1 and byte 69 at 0, CheckUserPSW decides: 1 asks, while 0 or an absent variable does
  // not.
  struct Case {
    bool Policy;
    UINT8 Byte0, Byte69;
    int CheckUser;  // -1: variable absent
    bool Asks;
  } Cases[] = {{false, 0, 0, -1, true}, {true, 0, 0, -1, true}, {true, 1, 1, -1, true},
               {true, 1, 0, -1, false}, {true, 1, 0, 1, true},  {true, 1, 0, 0, false}};
  for (const Case &C : Cases) {
    gLoginLevel = LOGIN_NOBODY;
    std::vector<UINT8> Policy(kPolicySize, 0);
    Policy[0] = C.Byte0;
    Policy[69] = C.Byte69;
    gPasswordPolicyRecord = C.Policy ? Policy.data() : nullptr;
    if (C.CheckUser < 0) {
      M.Variables().Remove(u"CheckUserPSW", gCheckUserPasswordGuid);
    } else {
      M.Variables().Seed(u"CheckUserPSW", gCheckUserPasswordGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                         {static_cast<UINT8>(C.CheckUser)});
    }
    // Keys are queued only for a case that asks; unread ones would be typed into the next case's
    // prompt. Should a case prompt unexpectedly, Run ends as Idle and the test fails.
    if (C.Asks) {
      TypeText("user");
    }
    BOOLEAN Checked = FALSE;
    EXPECT_EQ(Run([&] { Checked = CheckUserPasswordHook(); }), sim::HaltReason::None);
    EXPECT_EQ(Checked != FALSE, C.Asks) << C.Policy << int(C.Byte0) << int(C.Byte69) << C.CheckUser;
    // The pointer refers to this pass's own vector, so it is cleared before that vector is
    // destroyed.
    gPasswordPolicyRecord = nullptr;
  }
}

}  // namespace
}  // namespace engine::testing
