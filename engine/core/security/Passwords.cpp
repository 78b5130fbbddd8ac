/*
 * Checks typed passwords against salted hashes in the password record and turns a match into a
 * login level. The post and setup checks look first at gLoginLevel and at which passwords are
 * installed, then allow three tries, run by the alternate post UI when one is located and
 * otherwise by PromptPassword, which draws the box, reads an entry, compares it and publishes the
 * level. Encoding and comparing share one derivation, so both treat case and length alike. A level
 * granted by one check lets the other pass without a prompt, and a failed last try ends in a wait
 * that does not return.
 */
#include "engine/core/security/Passwords.h"

#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/EngineObjects.h"
#include "engine/core/post/AlternatePostUi.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/SetupRecords.h"
#include "engine/forms/VariableCache.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/HashLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Protocol/PasswordPolicy.h"
#include "platform/Protocol/Rng.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextOut.h"

// The board's build sets how slow a password check is; each check costs
// this many HMAC-SHA-256 rounds.
#ifndef KOVA_PASSWORD_HASH_ITERATIONS
#define KOVA_PASSWORD_HASH_ITERATIONS 20000
#endif

UINT32 gLoginLevel = LOGIN_NOBODY;

namespace {

constexpr UINT32 kHashIterations = KOVA_PASSWORD_HASH_ITERATIONS;
constexpr UINTN kTries = 3;
constexpr UINT8 kBoxAttribute = 0x1F;
constexpr UINT8 kFieldAttribute = 0x71;
constexpr UINT16 kScanEscape = 0x17;
constexpr CHAR16 kCharEnter = 0x0D;
constexpr CHAR16 kCharBackspace = 0x08;

constexpr EFI_GUID kPromptStartGuid = {0x073E7E01, 0x2611, 0x4E85, {0xB8, 0x96, 0xA3, 0xB6, 0x76, 0x7C, 0xBA, 0x00}};
constexpr EFI_GUID kLevel2Guid = {0x541D5A75, 0x95EE, 0x43C7, {0x9E, 0x5D, 0x23, 0x94, 0xDC, 0x48, 0x62, 0x49}};
constexpr EFI_GUID kLevel1Guid = {0xAB1404CA, 0x4801, 0x4208, {0x98, 0xBF, 0x30, 0xD5, 0x21, 0xDA, 0xD4, 0xD3}};
constexpr EFI_GUID kFailedGuid = {0xD69240C0, 0xDD40, 0x4F2D, {0x98, 0x63, 0x48, 0x48, 0xDA, 0x6E, 0x61, 0x5F}};
constexpr EFI_GUID kPromptEndGuid = {0xB9B038B0, 0xE2B6, 0x4AAB, {0x94, 0x35, 0x41, 0x65, 0xEC, 0xFE, 0xD0, 0x32}};

constexpr UINT32 kProgressPasswordPrompt = 0x03051006;
constexpr UINT32 kErrorPasswordFailed = 0x03051001;

// Stops at Limit, so a text that fills its buffer without a terminator is not read past the end.
UINTN TextLength(const CHAR16 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN IsAllZero(const UINT8 *Bytes, UINTN Size) {
  UINT8 Any = 0;
  for (UINTN K = 0; K < Size; K++) {
    Any |= Bytes[K];
  }
  return Any == 0;
}

// Salt bytes: the platform's random number generator, else the time stamp
// counter and the clock mixed through SHA-256 (unique per call is what a
// salt needs).
VOID FillSalt(UINT8 *Salt, UINTN Size) {
  EFI_RNG_PROTOCOL *Rng = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiRngProtocolGuid, NULL, reinterpret_cast<VOID **>(&Rng))) && Rng != NULL &&
      !EFI_ERROR(Rng->GetRNG(Rng, NULL, Size, Salt))) {
    return;
  }
  static UINT64 Counter = 0;
  struct {
    UINT64 Tsc;
    UINT64 Counter;
    EFI_TIME Time;
    const VOID *Where;
  } Seed;
  // The hash runs over the whole struct, padding included, so everything is zeroed first; a clock
  // that cannot be read then simply adds zeros.
  ZeroMem(&Seed, sizeof(Seed));
  Seed.Tsc = AsmReadTsc();
  // The static counter keeps two calls apart even if the time stamp and the clock read the same.
  Seed.Counter = ++Counter;
  Seed.Where = &Seed;
  if (gRT != NULL) {
    gRT->GetTime(&Seed.Time, NULL);
  }
  UINT8 Digest[SHA256_DIGEST_SIZE];
  Sha256(&Seed, sizeof(Seed), Digest);
  CopyMem(Salt, Digest, Size < sizeof(Digest) ? Size : sizeof(Digest));
  SecureZeroMem(Digest, sizeof(Digest));
}

// The field for the text and salt: the salt, then the derived bytes.
BOOLEAN DeriveField(const CHAR16 *Text, UINTN Length, const UINT8 *Salt, UINT8 *Field, UINTN FieldSize) {
  // The upper-casing works on a copy, so the caller's text stays as typed. Because setting and
  // checking both pass through here, "Abc1" and "ABC1" derive the same bytes. Characters after the
  // twentieth are ignored.
  CHAR16 Upper[PASSWORD_MAX_CHARS];
  if (Length > PASSWORD_MAX_CHARS) {
    Length = PASSWORD_MAX_CHARS;
  }
  CopyMem(Upper, Text, Length * sizeof(CHAR16));
  UpcaseWideN(Upper, Length);
  // The salt leads the field because a later check has to find it there. A 40-byte field leaves 40
  // - 8 = 32 bytes for the derived part.
  CopyMem(Field, Salt, PASSWORD_SALT_SIZE);
  EFI_STATUS Status = Pbkdf2HmacSha256(Upper, Length * sizeof(CHAR16), Salt, PASSWORD_SALT_SIZE, kHashIterations,
                                       Field + PASSWORD_SALT_SIZE, FieldSize - PASSWORD_SALT_SIZE);
  SecureZeroMem(Upper, sizeof(Upper));
  return !EFI_ERROR(Status);
}

// Looked up anew at each call. The prompt's drawing and reading functions each ask here first and
// hand the whole job to the provider when there is one.
ALTERNATE_POST_UI_INTERFACE *Provider() { return EFI_ERROR(LocateAlternatePostUi()) ? NULL : AlternatePostUi(); }

// One key through the key-code input; partial records are no key. Keys
// typed ahead stay queued: a password is typed fast.
EFI_STATUS WaitForPasswordKey(KEY_RECORD *Key) {
  KEY_CODE_INPUT_INTERFACE *Input = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(gST->ConsoleInHandle, &gKeyCodeInputInterfaceGuid, reinterpret_cast<VOID **>(&Input));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (;;) {
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &Input->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The event can fire without a key to read; the loop then waits again instead of returning an
    // empty record.
    if (EFI_ERROR(Input->ReadKey(Input, Key))) {
      continue;
    }
    if ((Key->ToggleState & KEY_TOGGLE_STATE_EXPOSED) != 0 && Key->ScanCode == 0 && Key->UnicodeChar == 0) {
      continue;
    }
    return EFI_SUCCESS;
  }
}

// The level the entry is worth against the record, masked with what is
// installed.
UINT32 CompareEntry(const CHAR16 *Entry) {
  UINTN Size = 0;
  UINT8 *Record = ReadPasswordRecord(&Size);
  UINT32 Level = LOGIN_NOBODY;
  if (Record != NULL && Size == PASSWORD_RECORD_SIZE) {
    UINT8 Installed = GetInstalledPasswords();
    // The setup password is tried first, so if both passwords are the same the entry earns
    // LOGIN_FULL. A user match gives LOGIN_USER even when no setup password exists; PromptPassword
    // raises it afterwards. A missing record or one of another size grants nothing.
    if ((Installed & PASSWORD_SETUP_INSTALLED) != 0 &&
        PasswordMatchesField(Record + PASSWORD_SETUP_OFFSET, PASSWORD_FIELD_SIZE, Entry)) {
      Level = LOGIN_FULL;
    } else if ((Installed & PASSWORD_USER_INSTALLED) != 0 &&
               PasswordMatchesField(Record + PASSWORD_USER_OFFSET, PASSWORD_FIELD_SIZE, Entry)) {
      Level = LOGIN_USER;
    }
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
  return Level;
}

// After the last failed try neither the boot nor setup goes on: the
// machine waits for a reset, with the message on the screen.
VOID WaitForReset(VOID) {
  // The returned task priority is dropped, since this function has no way back to restore it.
  BeginKeyWait();
  EFI_EVENT Never = NULL;
  // The event has no notify function and nothing signals it, so the wait below does not end. If it
  // cannot be created, endless one-second stalls do the same job.
  if (EFI_ERROR(gBS->CreateEvent(0, TPL_CALLBACK, NULL, NULL, &Never))) {
    for (;;) {
      gBS->Stall(1000000);
    }
  }
  for (;;) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &Never, &Index);
  }
}

// Three tries, through the outside provider when it takes them.
UINT32 RunPasswordTries(UINTN Mode) {
  UINTN Tries = kTries;
  ALTERNATE_POST_UI_INTERFACE *Ui = Provider();
  if (Ui != NULL) {
    // Mode (0 from the post check, 1 from the setup check) reaches only the provider; the engine's
    // own prompt treats both alike.
    return static_cast<UINT32>(Ui->RunPasswordCheck(Mode, &Tries, 0));
  }
  return PromptPassword(&Tries);
}

}  // namespace

VOID PasswordEncode(CHAR16 *Text, UINTN Size) {
  // The smallest accepted buffer is 8 + 16 = 24 bytes: the salt and at least 16 derived bytes.
  // PasswordMatchesField has the same lower limit.
  if (Text == NULL || Size < PASSWORD_SALT_SIZE + 16) {
    return;
  }
  UINTN Length = TextLength(Text, Size / sizeof(CHAR16));
  UINT8 Salt[PASSWORD_SALT_SIZE];
  // The salt is new for each call, so encoding the same password twice gives two different fields.
  FillSalt(Salt, sizeof(Salt));
  CHAR16 Plain[PASSWORD_MAX_CHARS];
  Length = Length < PASSWORD_MAX_CHARS ? Length : PASSWORD_MAX_CHARS;
  CopyMem(Plain, Text, Length * sizeof(CHAR16));
  UINT8 *Field = reinterpret_cast<UINT8 *>(Text);
  // A failed derivation leaves the field all zero, which readers of the record take as no password
  // installed, and not a half-written field.
  if (!DeriveField(Plain, Length, Salt, Field, Size)) {
    ZeroMem(Field, Size);
  }
  SecureZeroMem(Plain, sizeof(Plain));
  SecureZeroMem(Salt, sizeof(Salt));
}

CHAR16 *EncodePassword(CHAR16 *Text, UINTN Size) {
  if (Text == NULL || Text[0] == 0) {
    return Text;
  }
  // A full-width copy, so the hook sees the text and zeros after it.
  auto *Encoded = static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16)));
  if (Encoded == NULL) {
    return NULL;
  }
  // With a Size of 40 the text can have 20 characters. The buffer is one character longer than
  // Size, so even a text of full length ends in a zero when the hook reads it.
  UINTN Length = TextLength(Text, Size / sizeof(CHAR16));
  CopyMem(Encoded, Text, Length * sizeof(CHAR16));
  DispatchEncodePassword(Encoded, Size);
  return Encoded;
}

BOOLEAN PasswordMatchesField(const UINT8 *Field, UINTN FieldSize, const CHAR16 *Entry) {
  // FieldSize may not exceed 40 because Derived on the stack has that size. The all-zero test
  // comes before the derivation, so an empty slot costs no hash rounds.
  if (Field == NULL || Entry == NULL || FieldSize < PASSWORD_SALT_SIZE + 16 || FieldSize > PASSWORD_FIELD_SIZE ||
      IsAllZero(Field, FieldSize)) {
    return FALSE;
  }
  UINT8 Derived[PASSWORD_FIELD_SIZE];
  // The stored field itself is passed as the salt; its first 8 bytes are copied into Derived and
  // compare equal, so the derived bytes after them decide.
  BOOLEAN Match = DeriveField(Entry, TextLength(Entry, PASSWORD_MAX_CHARS), Field, Derived, FieldSize);
  // Every byte is compared, so the time taken tells nothing.
  UINT8 Difference = 0;
  for (UINTN K = 0; K < FieldSize; K++) {
    Difference |= static_cast<UINT8>(Derived[K] ^ Field[K]);
  }
  SecureZeroMem(Derived, sizeof(Derived));
  // Match must hold too: after a failed derivation the contents of Derived mean nothing.
  return Match && Difference == 0;
}

UINT8 *ReadPasswordRecord(UINTN *Size) {
  *Size = 0;
  // The cached values come before the stored variable. The caller gets a copy, never the cache's
  // own buffer, because callers wipe and free what they receive. If the copy cannot be allocated,
  // the size stays 0.
  VARIABLE_CACHE_ENTRY *Cached = GetCacheEntry(&gCurrentValues, ENGINE_VARIABLE_PASSWORDS);
  if (GetVariableCount() > ENGINE_VARIABLE_PASSWORDS && Cached != NULL && Cached->Buffer != NULL &&
      Cached->Size == PASSWORD_RECORD_SIZE) {
    auto *Copy = static_cast<UINT8 *>(AllocateCopyPool(Cached->Size, Cached->Buffer));
    if (Copy != NULL) {
      *Size = Cached->Size;
    }
    return Copy;
  }
  // This read can return a record of another length, which is why callers test Size against
  // PASSWORD_RECORD_SIZE before using the offsets.
  return static_cast<UINT8 *>(ReadVariableByIndex(ENGINE_VARIABLE_PASSWORDS, Size));
}

// A slot counts as installed when one of its 40 bytes is not zero. With bytes 0 to 39 zero and a
// salt at byte 40 the result is 0x02. Byte 80 lies outside both slots and has no influence.
UINT8 GetInstalledPasswords(VOID) {
  UINTN Size = 0;
  UINT8 *Record = ReadPasswordRecord(&Size);
  UINT8 Installed = 0;
  if (Record != NULL && Size == PASSWORD_RECORD_SIZE) {
    if (!IsAllZero(Record + PASSWORD_USER_OFFSET, PASSWORD_FIELD_SIZE)) {
      Installed |= PASSWORD_USER_INSTALLED;
    }
    if (!IsAllZero(Record + PASSWORD_SETUP_OFFSET, PASSWORD_FIELD_SIZE)) {
      Installed |= PASSWORD_SETUP_INSTALLED;
    }
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
  return Installed;
}

VOID UpcaseWideN(CHAR16 *Text, UINTN Count) {
  for (UINTN K = 0; K < Count; K++) {
    // Only a to z change; digits, signs and letters outside ASCII keep their code.
    if (Text[K] >= u'a' && Text[K] <= u'z') {
      Text[K] = static_cast<CHAR16>(Text[K] - u'a' + u'A');
    }
  }
}

EFI_STATUS SetSystemAccess(UINT32 Level) {
  gLoginLevel = Level;
  // LOGIN_NOBODY changes only the level in memory; the variable is not written.
  if (Level == LOGIN_NOBODY) {
    return EFI_SUCCESS;
  }
  // The variable counts the other way from the login levels: 1 for LOGIN_USER, 0 for full access.
  // Its attributes are neither non-volatile nor runtime, so it is gone after a reset and not
  // visible to the operating system.
  UINT8 Access = Level == LOGIN_USER ? 1 : 0;
  return gRT->SetVariable(const_cast<CHAR16 *>(u"SystemAccess"), const_cast<EFI_GUID *>(&gSystemAccessGuid),
                          EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Access), &Access);
}

BOOLEAN CheckUserPasswordHook(VOID) {
  // Without the platform's policy record the check runs: no policy must
  // not mean no password.
  const UINT8 *Policy = static_cast<const UINT8 *>(gPasswordPolicyRecord);
  UINTN Size = 0;
  UINT8 *Forced = static_cast<UINT8 *>(ReadVariableCopy(u"CheckUserPSW", &gCheckUserPasswordGuid, NULL, &Size));
  // One true condition is enough to run the check, and the NULL test must stay first because the
  // next two read the record. With Policy[0] = 1, Policy[69] = 0 and no "CheckUserPSW" variable,
  // the check is skipped and the hook returns FALSE.
  BOOLEAN Check = Policy == NULL || Policy[0] == 0 || Policy[69] == 1 || (Forced != NULL && Size >= 1 && Forced[0] != 0);
  if (Forced != NULL) {
    FreePool(Forced);
  }
  return Check ? CheckPostPassword() : FALSE;
}

BOOLEAN CheckPostPassword(VOID) {
  // Only an installed user password makes post ask; a setup password alone lets the boot go on
  // without a prompt. Once asked, either password is accepted.
  if (gLoginLevel != LOGIN_NOBODY || (GetInstalledPasswords() & PASSWORD_USER_INSTALLED) == 0) {
    return FALSE;
  }
  UINT32 Level = RunPasswordTries(0);
  // PromptPassword has already stored its level through SetSystemAccess; a provider only returns
  // one, so it is stored here.
  if (Provider() != NULL) {
    gLoginLevel = Level;
  }
  if (Level == LOGIN_NOBODY) {
    WaitForReset();
  }
  return TRUE;
}

VOID CheckSetupPassword(VOID) {
  if (gLoginLevel != LOGIN_NOBODY) {
    return;
  }
  // Without a setup password there is nothing to prove, so setup opens with full access. A level
  // granted at post has already returned above, so a LOGIN_USER from there stays as it is.
  if ((GetInstalledPasswords() & PASSWORD_SETUP_INSTALLED) == 0) {
    SetSystemAccess(LOGIN_FULL);
    return;
  }
  UINT32 Level = RunPasswordTries(1);
  if (Provider() != NULL) {
    gLoginLevel = Level;
  }
  if (Level == LOGIN_NOBODY) {
    WaitForReset();
  }
}

UINT32 PromptPassword(UINTN *Tries) {
  EFI_TPL CallerTpl = BeginKeyWait();
  SignalProtocolEvent(&kPromptStartGuid);
  ReportEngineStatusCode(EFI_PROGRESS_CODE, kProgressPasswordPrompt);
  // The post keys are polled before the console reset, which clears the input buffer.
  DispatchPollPostKeys(NULL, NULL);
  if (gST->ConIn != NULL) {
    gST->ConIn->Reset(gST->ConIn, FALSE);
  }
  SCREEN_IMAGE *Saved = SaveScreenImage();

  // The error message later appears in the entry row, so the box is made wide enough for it, and
  // at least 20 cells for the entry.
  UINTN Width = GetStringColumns(gDriverHiiHandle, STR_INVALID_PASSWORD);
  Width = Width < PASSWORD_MAX_CHARS ? PASSWORD_MAX_CHARS : Width;
  UINTN Column = 0;
  UINTN Row = 0;
  DrawPasswordBox(STR_ENTER_PASSWORD, Width, &Column, &Row);
  UINT8 Installed = GetInstalledPasswords();
  UINT32 Level = LOGIN_NOBODY;
  CHAR16 Entry[PASSWORD_MAX_CHARS + 1];
  while (*Tries > 0) {
    // Any status other than EFI_ABORTED goes on to the comparison, so with the engine's own reader
    // a failing input uses up the tries instead of looping forever.
    if (ReadPasswordString(Entry, PASSWORD_MAX_CHARS, Column, Row) == EFI_ABORTED) {
      continue;  // Esc asks again without using a try
    }
    Level = CompareEntry(Entry);
    SecureZeroMem(Entry, sizeof(Entry));
    if (Level != LOGIN_NOBODY) {
      break;
    }
    (*Tries)--;
    // While tries remain the message waits for Enter. Of three tries, the first two failures leave
    // 2 and 1 and wait; the third leaves 0 and returns at once with the message still shown.
    ShowPasswordMessage(PASSWORD_MAX_CHARS, STR_INVALID_PASSWORD, Column, Row, *Tries > 0);
  }
  SecureZeroMem(Entry, sizeof(Entry));

  if (Level != LOGIN_NOBODY) {
    ClearScreen();
    FlushScreenBuffer();
    // With no setup password the user password is the highest there is, so its LOGIN_USER (1)
    // becomes LOGIN_FULL (2) before the level is published.
    if ((Installed & PASSWORD_SETUP_INSTALLED) == 0) {
      Level = LOGIN_FULL;
    }
    SetSystemAccess(Level);
    SignalProtocolEvent(Level == LOGIN_FULL ? &kLevel2Guid : &kLevel1Guid);
  } else {
    SignalProtocolEvent(&kFailedGuid);
    ReportEngineStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kErrorPasswordFailed);
    // Also covers a call that starts with no tries left, where the loop has drawn no message.
    ShowPasswordMessage(PASSWORD_MAX_CHARS, STR_INVALID_PASSWORD, Column, Row, FALSE);
  }
  SignalProtocolEvent(&kPromptEndGuid);
  // The copy goes back into the live image; the screen shows the message
  // until the next flush.
  if (Saved != NULL && gLiveScreen != NULL) {
    CopyMem(gLiveScreen->Attributes, Saved->Attributes, sizeof(Saved->Attributes));
    CopyMem(gLiveScreen->Chars, Saved->Chars, sizeof(Saved->Chars));
  }
  if (Saved != NULL) {
    FreePool(Saved);
  }
  EndKeyWait(CallerTpl);
  return Level;
}

EFI_STATUS DrawPasswordBox(EFI_STRING_ID TitleId, UINTN Width, UINTN *Column, UINTN *Row) {
  ALTERNATE_POST_UI_INTERFACE *Ui = Provider();
  if (Ui != NULL) {
    return Ui->DrawPasswordBox(TitleId, Width, Column, Row);
  }
  if (gConsoleControl != NULL) {
    gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenText);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (Out == NULL || Out->Mode == NULL ||
      EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows))) {
    // When the console cannot report its mode, the layout below assumes 80 by 24.
    gScreenColumns = 80;
    gScreenRows = 24;
  } else if (Columns != gScreenColumns || Rows != gScreenRows) {
    SetDesiredTextMode();
  }
  ClearGraphicsScreen();
  FlushScreenBuffer();

  CHAR16 *Title = GetHiiString(gDriverHiiHandle, TitleId, NULL);
  UINTN TitleCells = GetTextCells(Title);
  // The box must hold the field with 4 spare cells and the title with 6. A field of 20 and a title
  // of 14 give 24 against 20, so 24; a title of 30 makes it 36.
  UINTN BoxWidth = Width + 4;
  if (BoxWidth < TitleCells + 6) {
    BoxWidth = TitleCells + 6;
  }
  UINTN Limit = gScreenColumns > 2 ? gScreenColumns - 2 : gScreenColumns;
  UINTN Lines = 1;
  if (BoxWidth >= Limit) {
    BoxWidth = Limit;
    // Rounds up to whole lines. On 80 columns the limit is 78, so a title of 100 cells takes (100
    // + 77) / 78 = 2 lines.
    Lines = (TitleCells + BoxWidth - 1) / BoxWidth;
  }
  // Centres the box; the comparisons keep the unsigned subtractions from wrapping on a small
  // screen. At 80 by 24 with a width of 24 and one title line, the box starts at column 27, row 9,
  // and the field at column 29, row 11, the middle of its five rows.
  UINTN BoxRow = gScreenRows > 5 ? (gScreenRows - 5) / 2 : 0;
  UINTN BoxColumn = gScreenColumns > BoxWidth + 2 ? (gScreenColumns - BoxWidth - 2) / 2 : 0;
  FillScreenRect(BoxColumn, BoxRow, BoxWidth, Lines + 4, kBoxAttribute);
  DrawBoxFrame(BoxColumn, BoxRow, BoxWidth, Lines + 4);
  if (Title != NULL) {
    DrawWrappedText(BoxColumn + 2, BoxRow, BoxWidth > 4 ? BoxWidth - 4 : BoxWidth, Lines, Title, kBoxAttribute);
    FreePool(Title);
  }
  *Column = (gScreenColumns > BoxWidth ? (gScreenColumns - BoxWidth) / 2 : 0) + 1;
  *Row = BoxRow + Lines + 1;
  MarkRowsDirty(BoxRow, BoxRow + Lines + 3);
  FlushScreenBuffer();
  return EFI_SUCCESS;
}

EFI_STATUS ReadPasswordString(CHAR16 *Buffer, UINTN MaxLength, UINTN Column, UINTN Row) {
  ALTERNATE_POST_UI_INTERFACE *Ui = Provider();
  if (Ui != NULL) {
    return Ui->ReadPasswordString(Buffer, MaxLength, Column, Row, 0);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Buffer must have room for MaxLength + 1 characters. With all of it zeroed and each backspace
  // writing a zero, the text is terminated at every length.
  SecureZeroMem(Buffer, (MaxLength + 1) * sizeof(CHAR16));
  FillScreenRect(Column, Row, MaxLength, 1, kFieldAttribute);
  MarkRowsDirty(Row, Row);
  FlushScreenBuffer();
  UINTN Length = 0;
  CHAR16 Shown[PASSWORD_MAX_CHARS + 1];
  for (;;) {
    if (Out != NULL) {
      // With the field full the cursor stays on its last cell: for 20 characters, offset 19 and
      // not 20.
      Out->SetCursorPosition(Out, Column + (Length < MaxLength ? Length : MaxLength - 1), Row);
      Out->EnableCursor(Out, TRUE);
    }
    KEY_RECORD Key;
    EFI_STATUS Status = WaitForPasswordKey(&Key);
    if (EFI_ERROR(Status)) {
      SecureZeroMem(&Key, sizeof(Key));
      return Status;
    }
    if (Key.ScanCode == kScanEscape) {
      SecureZeroMem(Buffer, (MaxLength + 1) * sizeof(CHAR16));
      return EFI_ABORTED;
    }
    if (Key.UnicodeChar == kCharEnter) {
      return EFI_SUCCESS;
    }
    if (Key.UnicodeChar == kCharBackspace) {
      if (Length > 0) {
        Buffer[--Length] = 0;
      }
    } else if (Key.UnicodeChar >= 0x20 && Key.UnicodeChar <= 0x7E) {
      // Characters beyond MaxLength are dropped, and the entry so far is kept.
      if (Length < MaxLength) {
        Buffer[Length++] = Key.UnicodeChar;
      }
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == 0) {
      DispatchInvalidKey();
    }
    SecureZeroMem(&Key, sizeof(Key));
    // One star per character; the field's attributes stay.
    UINTN Cells = MaxLength < PASSWORD_MAX_CHARS ? MaxLength : PASSWORD_MAX_CHARS;
    // The whole field is redrawn after each key, so a backspace blanks the star it removed. Cells
    // is capped at 20 to fit Shown.
    for (UINTN K = 0; K < Cells; K++) {
      Shown[K] = K < Length ? u'*' : u' ';
    }
    Shown[Cells] = 0;
    DrawScreenText(Column, Row, Shown, 0);
    MarkRowsDirty(Row, Row);
    FlushScreenBuffer();
  }
}

EFI_STATUS ShowPasswordMessage(UINTN Width, EFI_STRING_ID StringId, UINTN Column, UINTN Row, BOOLEAN Wait) {
  ALTERNATE_POST_UI_INTERFACE *Ui = Provider();
  if (Ui != NULL) {
    return Ui->ShowPasswordMessage(Width, StringId, Column, Row, Wait);
  }
  FillScreenRect(Column, Row, Width, 1, kBoxAttribute);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, StringId, NULL);
  if (Text != NULL) {
    DrawScreenText(Column, Row, Text, kBoxAttribute);
    FreePool(Text);
  }
  MarkRowsDirty(Row, Row);
  FlushScreenBuffer();
  if (!Wait) {
    return EFI_SUCCESS;
  }
  KEY_RECORD Key;
  // Other keys are swallowed until Enter; an input error also ends the wait, so a lost console
  // cannot hang here.
  while (!EFI_ERROR(WaitForPasswordKey(&Key)) && Key.UnicodeChar != kCharEnter) {
  }
  FillScreenRect(Column, Row, Width, 1, kBoxAttribute);
  MarkRowsDirty(Row, Row);
  FlushScreenBuffer();
  return EFI_SUCCESS;
}
