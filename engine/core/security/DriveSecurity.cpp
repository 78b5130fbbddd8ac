/*
 * Prompts for the passwords of locked drives during POST and serves the setup form's requests to
 * show, check, set or remove them. One drive list, rebuilt by EnumerateDrivePasswordDevices, backs
 * all of it. On the boot side an arrival notify scans the drives, asks once for each locked one,
 * writes the drive count record and reconnects the controllers. On the form side
 * ReadDriveSecurityStatus picks the current drive, so it has to run before the check and set calls
 * that act on that drive. A password a drive accepted stays in its entry, ready to prove a later
 * removal, until it is removed or the drives are frozen.
 */
#include "engine/core/security/DriveSecurity.h"

#include "engine/core/hooks/HookTable.h"
#include "engine/core/popups/EngineObjects.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/security/Passwords.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/SetupRecords.h"
#include "engine/forms/VariableCache.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextOut.h"
#include "resources/DriverStringIds.h"

namespace {

constexpr UINTN kPortTextChars = 60;
// Prompts narrower than this still get a box of this width.
constexpr UINTN kMinBoxWidth = 32;
constexpr UINT8 kAfterDialogAttribute = 0x0F;
constexpr UINT8 kOkBox = 1;
// "SIBoardItemControl": byte 21 set makes offset 16 mirror the master flag.
constexpr EFI_GUID kBoardItemControlGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINTN kBoardMirrorByte = 21;

// The count and list live here for the engine's life: the interfaces the
// engine opened keep pointing at them across every rebuild of the list.
UINT16 mDriveCount = 0;
DRIVE_ENTRY *mDrives = NULL;
// The handles of the last scan, with those MakeEntry left out, so mScanHandleCount can be larger
// than mDriveCount.
EFI_HANDLE *mScanHandles = NULL;
UINTN mScanHandleCount = 0;
// The index last given to ReadDriveSecurityStatus; CheckDrivePassword and SetDrivePassword act on
// it.
UINTN mCurrentDrive = 0;
// Set once at least one drive has accepted the freeze. From then on no unlock dialog opens, and a
// further freeze call returns at once.
BOOLEAN mDrivesFrozen = FALSE;
// Set by WatchDriveSecurity and used up by the next notify, which then takes all handles present
// instead of the newly registered ones.
BOOLEAN mFirstRun = FALSE;
EFI_EVENT mArrivalEvent = NULL;
// The event's context is the address of this variable, because its value is filled in after the
// event has been created.
VOID *mArrivalRegistration = NULL;

// Clears the password bytes and nothing else, so it can also run on a list that stays in use.
VOID WipeEntries(DRIVE_ENTRY *Entries, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    SecureZeroMem(Entries[Index].Password, sizeof(Entries[Index].Password));
  }
}

// The passwords are wiped before the memory goes back to the pool. Count must be the count
// belonging to this list, so mDriveCount may change only afterwards.
VOID FreeDriveList(DRIVE_ENTRY **List, UINTN Count) {
  if (*List != NULL) {
    WipeEntries(*List, Count);
  }
  FreeAndClear(List);
}

// Writes a fresh record in which everything but the count is zero; UpdateIdeSecDev fills in the
// flags of a chosen drive later. Without the non-volatile attribute the variable lasts for this
// boot.
VOID WriteDriveCountRecord(VOID) {
  UINT8 Record[DRIVE_SECURITY_RECORD_SIZE] = {};
  CopyMem(Record + IDESECDEV_COUNT, &mDriveCount, sizeof(mDriveCount));
  gRT->SetVariable(kDriveSecurityVariableName, &gDriveSecurityVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                   sizeof(Record), Record);
}

// TRUE when one of the first 64 nodes of the handle's device path is a PCI node. MakeEntry leaves
// out drives without one.
BOOLEAN HasPciNode(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      Path == NULL) {
    return FALSE;
  }
  // A malformed node ends the walk as the other path walks do.
  for (UINTN Guard = 0; Guard < 64; Guard++) {
    // A length below the node header cannot lead to a next node: with zero the walk would stay on
    // the same node.
    UINTN Length = DevicePathNodeLength(Path);
    if (IsDevicePathEnd(Path) || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if (DevicePathType(Path) == HARDWARE_DEVICE_PATH && DevicePathSubType(Path) == HW_PCI_DP) {
      return TRUE;
    }
    Path = NextDevicePathNode(Path);
  }
  return FALSE;
}

// The package's languages, read once: ';'-separated codes.
CHAR8 *mPackageLanguages = NULL;

// The first language creates the string and so obtains the id; the others set their text under
// that same id. With "en-US;fr-FR", NewString runs for en-US and SetString for fr-FR. Any failure
// returns 0, which makes AddDriveString use its other way.
EFI_STRING_ID NewStringAllLanguages(EFI_HII_HANDLE Handle, const CHAR16 *Text) {
  if (gHiiString == NULL && EFI_ERROR(LocateHiiProtocols())) {
    return 0;
  }
  if (mPackageLanguages == NULL) {
    UINTN Size = 0;
    // The call with size 0 asks for the needed size, so EFI_BUFFER_TOO_SMALL is the good answer
    // here.
    if (gHiiString->GetLanguages(gHiiString, Handle, NULL, &Size) != EFI_BUFFER_TOO_SMALL || Size == 0) {
      return 0;
    }
    // The extra zero byte ends the list for the loop below. The list comes from the first Handle
    // and is reused for later calls, so callers have to keep passing the same one, as they do with
    // gDriverHiiHandle.
    mPackageLanguages = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
    if (mPackageLanguages == NULL ||
        EFI_ERROR(gHiiString->GetLanguages(gHiiString, Handle, mPackageLanguages, &Size))) {
      FreeAndClear(&mPackageLanguages);
      return 0;
    }
  }
  EFI_STRING_ID Id = 0;
  CHAR8 Code[32];
  for (const CHAR8 *Cursor = mPackageLanguages; *Cursor != 0;) {
    UINTN Length = 0;
    // Copies at most 31 characters and leaves room for the terminator. The loop after the string
    // call skips the rest of a longer code, so the cursor still lands on the next separator.
    while (Cursor[Length] != 0 && Cursor[Length] != ';' && Length + 1 < sizeof(Code)) {
      Code[Length] = Cursor[Length];
      Length++;
    }
    Code[Length] = 0;
    EFI_STATUS Status = Id == 0 ? gHiiString->NewString(gHiiString, Handle, &Id, Code, NULL, Text, NULL)
                                : gHiiString->SetString(gHiiString, Handle, Id, Code, Text, NULL);
    if (EFI_ERROR(Status)) {
      return 0;
    }
    Cursor += Length;
    while (*Cursor != 0 && *Cursor != ';') {
      Cursor++;
    }
    if (*Cursor == ';') {
      Cursor++;
    }
  }
  return Id;
}

EFI_STRING_ID AddDriveString(EFI_HII_HANDLE Handle, const CHAR16 *Text) {
  EFI_STRING_ID Id = NewStringAllLanguages(Handle, Text);
  return Id != 0 ? Id : AddStringAllLanguages(Handle, Text);
}

// The result points into the current list, so its contents must be copied out before that list is
// freed.
DRIVE_ENTRY *FindKeptEntry(EFI_HANDLE Handle) {
  for (UINTN Index = 0; mDrives != NULL && Index < mDriveCount; Index++) {
    if (mDrives[Index].Handle == Handle) {
      return &mDrives[Index];
    }
  }
  return NULL;
}

// A new entry for a drive the last scan did not hold; FALSE leaves it out.
BOOLEAN MakeEntry(EFI_HANDLE Handle, UINTN Position, DRIVE_ENTRY *Entry) {
  // All checks that can leave the drive out come before the first write to Entry, so a refused
  // drive leaves its slot free for the next one.
  DRIVE_PASSWORD_INTERFACE *Interface = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gDrivePasswordInterfaceGuid, reinterpret_cast<VOID **>(&Interface),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Interface == NULL) {
    return FALSE;
  }
  Interface->DriveCount = &mDriveCount;
  Interface->DriveList = reinterpret_cast<VOID **>(&mDrives);
  EFI_DISK_INFO_PROTOCOL *DiskInfo = NULL;
  // Just this bus type needs the disk info protocol, for the port number in its label. For the
  // others DiskInfo stays NULL and the port query is skipped.
  if (Interface->BusType == DRIVE_BUS_DISK_INFO_PORT &&
      EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDiskInfoProtocolGuid, reinterpret_cast<VOID **>(&DiskInfo),
                                  gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return FALSE;
  }
  if (!HasPciNode(Handle)) {
    return FALSE;
  }
  UINT32 Port = 0;
  UINT32 Device = 0;
  if (DiskInfo != NULL && EFI_ERROR(DiskInfo->WhichIde(DiskInfo, &Port, &Device))) {
    return FALSE;
  }
  UINT16 Status = 0;
  if (EFI_ERROR(Interface->GetStatus(Interface, &Status))) {
    return FALSE;
  }
  ZeroMem(Entry, sizeof(*Entry));
  Entry->Interface = Interface;
  Entry->HiiHandle = gDriverHiiHandle;
  Entry->Handle = Handle;
  Entry->Locked = (Status & DRIVE_SECURITY_LOCKED) != 0 ? 1 : 0;
  CHAR16 *Model = NULL;
  // A drive without a readable model name still joins the list, with both string ids left at 0.
  if (!GetDriveModelName(Interface, &Model)) {
    return TRUE;
  }
  Entry->ModelStringId = AddDriveString(gDriverHiiHandle, Model);
  CHAR16 PortText[kPortTextChars + 1];
  // The label depends on the bus type. A model "ABC" on port 2 gives "P2:ABC" with disk info, and
  // plain "ABC" for the model-only type. Any other type takes the prefix and the list position,
  // such as "HDD0:ABC" for the first entry when the prefix string is not found.
  if (Interface->BusType == DRIVE_BUS_MODEL_ONLY) {
    SPrint(PortText, kPortTextChars + 1, u"%s", Model);
  } else if (Interface->BusType == DRIVE_BUS_DISK_INFO_PORT) {
    SPrint(PortText, kPortTextChars + 1, u"%s%d:%s", u"P", Port, Model);
  } else {
    CHAR16 *Prefix = GetHiiString(gDriverHiiHandle, STR_DRIVE_LABEL_PREFIX, NULL);
    SPrint(PortText, kPortTextChars + 1, u"%s%d:%s", Prefix != NULL ? Prefix : u"HDD", Position, Model);
    FreePool(Prefix);
  }
  Entry->PortTextId = AddDriveString(gDriverHiiHandle, PortText);
  FreePool(Model);
  return TRUE;
}

BOOLEAN ReadStatus(const DRIVE_ENTRY *Entry, UINT16 *Status) {
  return !EFI_ERROR(Entry->Interface->GetStatus(Entry->Interface, Status));
}

// Flags are 16 bits wide and go in by CopyMem, since a byte record promises no alignment. Nothing
// checks Offset against the record size; callers have to.
VOID WriteFlag(UINT8 *Record, UINTN Offset, BOOLEAN Value) {
  UINT16 Flag = Value ? 1 : 0;
  CopyMem(Record + Offset, &Flag, sizeof(Flag));
}

// Status 161 and Enter, when the drive takes no more tries.
BOOLEAN ShowPowerCycleWhenExpired(DRIVE_ENTRY *Entry, EFI_STRING_ID TitleId, UINTN *Column, UINTN *Row) {
  // A status that cannot be read counts as not expired, so the password prompt goes on. When the
  // tries are used up, a new box sized for this message replaces the prompt, and the caller must
  // stop asking.
  UINT16 Status = 0;
  if (!ReadStatus(Entry, &Status) || (Status & DRIVE_SECURITY_ATTEMPTS_EXPIRED) == 0) {
    return FALSE;
  }
  UINTN Width = GetStringColumns(gDriverHiiHandle, STR_DRIVE_POWER_CYCLE);
  DrawPasswordBox(TitleId, Width, Column, Row);
  ShowPasswordMessage(Width, STR_DRIVE_POWER_CYCLE, *Column, *Row, TRUE);
  return TRUE;
}

}  // namespace

// Folds a to z to upper case, keeps the low byte of each character and pads with zeros: "aB1"
// becomes 41 42 31 in hex, then zeros. Setting and unlocking both go through here, so the typed
// case makes no difference. A NULL text gives all zeros.
VOID DrivePasswordBytes(const CHAR16 *Text, UINT8 *Password) {
  ZeroMem(Password, DRIVE_PASSWORD_SIZE);
  for (UINTN Index = 0; Text != NULL && Index < DRIVE_PASSWORD_CHARS && Text[Index] != 0; Index++) {
    CHAR16 Char = Text[Index];
    if (Char >= u'a' && Char <= u'z') {
      Char = (CHAR16)(Char - u'a' + u'A');
    }
    Password[Index] = (UINT8)(Char & 0xFF);
  }
}

// On TRUE the caller owns the text and frees it. On FALSE Model is NULL, which also covers a name
// made of blanks.
BOOLEAN GetDriveModelName(const DRIVE_PASSWORD_INTERFACE *Interface, CHAR16 **Model) {
  *Model = NULL;
  if (Interface == NULL || Interface->Device == NULL) {
    return FALSE;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((ATA_IDENTIFY_MODEL_CHARS + 1) * sizeof(CHAR16)));
  if (Text == NULL) {
    return FALSE;
  }
  const UINT16 *Words = Interface->Device->Identify + ATA_IDENTIFY_MODEL_WORD;
  for (UINTN Index = 0; Index < ATA_IDENTIFY_MODEL_CHARS / 2; Index++) {
    // Identify data holds the first of each two characters in the high byte, so the word 0x5341
    // yields "S", then "A".
    Text[2 * Index] = (CHAR16)(Words[Index] >> 8);
    Text[2 * Index + 1] = (CHAR16)(Words[Index] & 0xFF);
  }
  UINTN Length = ATA_IDENTIFY_MODEL_CHARS;
  // The name field is padded to its full length, so trailing blanks and zeros are cut: "AB"
  // followed by 38 blanks ends with Length 2.
  while (Length > 0 && (Text[Length - 1] == u' ' || Text[Length - 1] == 0)) {
    Text[--Length] = 0;
  }
  if (Length == 0) {
    FreePool(Text);
    return FALSE;
  }
  *Model = Text;
  return TRUE;
}

UINT16 GetDriveCount(VOID) { return mDriveCount; }

// Rebuilds the list when the set of handles has changed and otherwise keeps it. A rebuild moves
// the entries, so pointers from GetDriveEntry must not be held across this call.
UINT16 EnumerateDrivePasswordDevices(VOID) {
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gDrivePasswordInterfaceGuid, NULL, &HandleCount, &Handles))) {
    Handles = NULL;
    HandleCount = 0;
  }
  if (mDrives != NULL) {
    BOOLEAN Forgotten = FALSE;
    for (UINTN Old = 0; Old < mScanHandleCount; Old++) {
      BOOLEAN Present = FALSE;
      for (UINTN New = 0; New < HandleCount && !Present; New++) {
        Present = Handles[New] == mScanHandles[Old];
      }
      Forgotten = Forgotten || !Present;
    }
    // The new handles are compared with the entries, not with the last scan. With three handles
    // and two entries each call rebuilds, which gives the drive left out another chance.
    if (!Forgotten && HandleCount == mDriveCount) {
      FreePool(Handles);
      return mDriveCount;
    }
  }
  DRIVE_ENTRY *List = HandleCount == 0 ? NULL
                                       : static_cast<DRIVE_ENTRY *>(AllocateZeroPool(HandleCount * sizeof(DRIVE_ENTRY)));
  UINT16 Count = 0;
  for (UINTN Index = 0; List != NULL && Index < HandleCount; Index++) {
    DRIVE_ENTRY *Kept = FindKeptEntry(Handles[Index]);
    if (Kept != NULL) {
      // The whole entry moves over, so the stored password, the string ids and the Prompted mark
      // outlive the rebuild and a drive is not asked for again.
      CopyMem(&List[Count++], Kept, sizeof(DRIVE_ENTRY));
    } else if (MakeEntry(Handles[Index], Count, &List[Count])) {
      Count++;
    }
  }
  // The old list may go only now that the kept entries are copied, and while mDriveCount still
  // holds its count. The scan's handle buffer passes to mScanHandles and is freed at the next
  // rebuild.
  FreeDriveList(&mDrives, mDriveCount);
  FreeAndClear(&mScanHandles);
  mScanHandles = Handles;
  mScanHandleCount = HandleCount;
  // An empty list is stored as NULL, which makes GetDriveEntry scan again on its next call.
  if (Count == 0) {
    FreeAndClear(&List);
  }
  mDrives = List;
  mDriveCount = Count;
  return mDriveCount;
}

// Scans on first use. An index past the end gives NULL, and a returned pointer is good until the
// list is rebuilt.
DRIVE_ENTRY *GetDriveEntry(UINTN Index) {
  if (mDrives == NULL) {
    EnumerateDrivePasswordDevices();
  }
  return mDrives != NULL && Index < mDriveCount ? &mDrives[Index] : NULL;
}

// Every failure of the drive's unlock call comes back as EFI_ACCESS_DENIED.
EFI_STATUS UnlockDrive(const CHAR16 *Text, DRIVE_ENTRY *Entry, BOOLEAN IsUser) {
  if (Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Password[DRIVE_PASSWORD_SIZE];
  DrivePasswordBytes(Text, Password);
  EFI_STATUS Status =
      Entry->Interface->Unlock(Entry->Interface, IsUser ? DRIVE_PASSWORD_USER : DRIVE_PASSWORD_MASTER, Password);
  if (!EFI_ERROR(Status)) {
    // Kept because removing the password later in this boot has to present it to the drive again.
    CopyMem(Entry->Password, Password, sizeof(Password));
    Entry->Locked = 0;
    if (!IsUser) {
      // ReadDriveSecurityStatus reports such a drive as restricted, even though it is now
      // unlocked.
      Entry->UnlockedWithMaster = 1;
    }
  }
  SecureZeroMem(Password, sizeof(Password));
  return EFI_ERROR(Status) ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

// Asks for the user password first and, if that fails or is aborted, for the master password when
// the drive has one. Both phases share one counter: the first stops at DRIVE_USER_TRIES, the
// second goes on up to DRIVE_TOTAL_TRIES.
VOID UnlockDrivesAtPost(EFI_STRING_ID PortTextId, DRIVE_ENTRY *Entry) {
  // The dialog may run inside a TPL_CALLBACK notify: keys and timers need
  // the application level while it waits.
  EFI_TPL CallerTpl = BeginKeyWait();
  DispatchPollPostKeys(NULL, NULL);
  if (gST->ConIn != NULL) {
    // Keys typed before the dialog are dropped so that they do not end up in the password.
    gST->ConIn->Reset(gST->ConIn, FALSE);
  }
  UINTN UserWidth = GetStringColumns(gDriverHiiHandle, STR_ENTER_USER_PASSWORD);
  UserWidth = UserWidth < kMinBoxWidth ? kMinBoxWidth : UserWidth;
  UINTN HintWidth = GetStringColumns(gDriverHiiHandle, STR_ESC_FOR_MASTER_PASSWORD);
  // The box fits the wider text: a prompt of 20 columns is raised to 32, and a hint of 45 then
  // makes the box 45 wide.
  UINTN BoxWidth = HintWidth > UserWidth ? HintWidth : UserWidth;

  SignalProtocolEvent(&gNotifyDrivePasswordStartGuid);
  UINTN Column = 0;
  UINTN Row = 0;
  DrawPasswordBox(PortTextId, BoxWidth, &Column, &Row);
  CHAR16 *Entered = static_cast<CHAR16 *>(AllocateZeroPool((DRIVE_PASSWORD_CHARS + 1) * sizeof(CHAR16)));
  BOOLEAN Unlocked = FALSE;
  BOOLEAN Expired = FALSE;
  UINTN Tries = 0;
  for (; Entered != NULL && Tries < DRIVE_USER_TRIES && !Unlocked; Tries++) {
    if (ShowPowerCycleWhenExpired(Entry, PortTextId, &Column, &Row)) {
      Expired = TRUE;
      break;
    }
    // Row is the input line; the prompt stands one row above it and the hint one row below.
    ShowPasswordMessage(BoxWidth, STR_ENTER_USER_PASSWORD, Column, Row - 1, FALSE);
    ShowPasswordMessage(BoxWidth, STR_ESC_FOR_MASTER_PASSWORD, Column, Row + 1, FALSE);
    // Leaving by break skips the loop's increment, so an aborted entry does not count as a try.
    // Aborting at once leaves the full DRIVE_TOTAL_TRIES for the master password.
    if (ReadPasswordString(Entered, DRIVE_PASSWORD_CHARS, Column, Row) == EFI_ABORTED) {
      break;
    }
    Unlocked = !EFI_ERROR(UnlockDrive(Entered, Entry, TRUE));
    SecureZeroMem(Entered, (DRIVE_PASSWORD_CHARS + 1) * sizeof(CHAR16));
    if (!Unlocked) {
      ShowPasswordMessage(BoxWidth, STR_INVALID_PASSWORD, Column, Row, TRUE);
    }
  }
  UINT32 Flags = 0;
  if (Entered != NULL && !Unlocked && !Expired && Tries < DRIVE_TOTAL_TRIES &&
      !EFI_ERROR(Entry->Interface->GetPasswordFlags(Entry->Interface, &Flags)) &&
      (Flags & DRIVE_PASSWORD_MASTER_SET) != 0) {
    // The master box can be narrower than the first one, whose edges would otherwise stay visible
    // around it.
    ClearScreen();
    UINTN MasterWidth = GetStringColumns(gDriverHiiHandle, STR_ENTER_MASTER_PASSWORD);
    MasterWidth = MasterWidth < kMinBoxWidth ? kMinBoxWidth : MasterWidth;
    DrawPasswordBox(PortTextId, MasterWidth, &Column, &Row);
    for (; Tries < DRIVE_TOTAL_TRIES && !Unlocked; Tries++) {
      if (ShowPowerCycleWhenExpired(Entry, PortTextId, &Column, &Row)) {
        Expired = TRUE;
        break;
      }
      ShowPasswordMessage(MasterWidth, STR_ENTER_MASTER_PASSWORD, Column, Row - 1, FALSE);
      if (ReadPasswordString(Entered, DRIVE_PASSWORD_CHARS, Column, Row) == EFI_ABORTED) {
        break;
      }
      Unlocked = !EFI_ERROR(UnlockDrive(Entered, Entry, FALSE));
      SecureZeroMem(Entered, (DRIVE_PASSWORD_CHARS + 1) * sizeof(CHAR16));
      // After the last try the locked message below takes the place of this one.
      if (!Unlocked && Tries + 1 < DRIVE_TOTAL_TRIES) {
        ShowPasswordMessage(MasterWidth, STR_INVALID_PASSWORD, Column, Row, TRUE);
      }
    }
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Entered), (DRIVE_PASSWORD_CHARS + 1) * sizeof(CHAR16));
  // An expired drive has already shown its own message. Every other way of staying locked ends
  // here: an abort, used-up tries or no memory for the input.
  if (!Unlocked && !Expired) {
    UINTN Width = GetStringColumns(gDriverHiiHandle, STR_DRIVE_LOCKED);
    ShowPasswordMessage(Width > BoxWidth ? BoxWidth : Width, STR_DRIVE_LOCKED, Column, Row, TRUE);
    ReportEngineStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, DRIVE_LOCKED_STATUS_CODE);
  }
  SignalProtocolEvent(&gNotifyDrivePasswordEndGuid);
  if (gST->ConOut != NULL) {
    gST->ConOut->EnableCursor(gST->ConOut, FALSE);
    // The attribute goes first because the clear fills the screen with the one currently set.
    gST->ConOut->SetAttribute(gST->ConOut, kAfterDialogAttribute);
    gST->ConOut->ClearScreen(gST->ConOut);
  }
  EndKeyWait(CallerTpl);
}

// The screen is saved before the first dialog and put back after the last, the text image first
// and then the pixels. Once the drives are frozen it neither prompts nor writes the count record.
VOID UnlockLockedDrives(VOID) {
  // Over the quiet-boot logo the dialog covers pixels too: they come back
  // afterwards.
  UINT64 Width = 0;
  UINT64 Height = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Graphics = SaveGraphicsScreen(&Width, &Height);
  SCREEN_IMAGE *Saved = SaveScreenImage();
  EnumerateDrivePasswordDevices();
  if (!mDrivesFrozen) {
    for (UINTN Index = 0; Index < mDriveCount; Index++) {
      DRIVE_ENTRY *Entry = &mDrives[Index];
      if (Entry->Locked && !Entry->Prompted) {
        // Set before the dialog and kept across rebuilds, so a drive that stays locked is not
        // asked for a second time.
        Entry->Prompted = 1;
        UnlockDrivesAtPost(Entry->PortTextId, Entry);
      }
    }
    WriteDriveCountRecord();
  }
  RestoreScreenImage(Saved);
  if (Graphics != NULL) {
    RestoreGraphicsScreen(Graphics, Width, Height);
  }
}

VOID EFIAPI OnDriveSecurityArrival(EFI_EVENT Event, VOID *Context) {
  if (Context == NULL) {
    return;
  }
  UINTN Size = 0;
  // With size 0 this just tests for existence: a present variable answers with a status other than
  // EFI_NOT_FOUND. Creating the zero record early gives UpdateIdeSecDev something to read and
  // update.
  if (gRT->GetVariable(kDriveSecurityVariableName, &gDriveSecurityVariableGuid, NULL, &Size, NULL) == EFI_NOT_FOUND) {
    UINT8 Zero[DRIVE_SECURITY_RECORD_SIZE] = {};
    gRT->SetVariable(kDriveSecurityVariableName, &gDriveSecurityVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                     sizeof(Zero), Zero);
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  EFI_STATUS Status;
  // The first run is signalled by hand and must pick up interfaces installed before the
  // registration. Later runs ask for the handles newly reported for it.
  if (mFirstRun) {
    mFirstRun = FALSE;
    Status = gBS->LocateHandleBuffer(ByProtocol, &gDriveSecurityInterfaceGuid, NULL, &HandleCount, &Handles);
  } else {
    Status = gBS->LocateHandleBuffer(ByRegisterNotify, NULL, *static_cast<VOID **>(Context), &HandleCount, &Handles);
  }
  if (EFI_ERROR(Status) || HandleCount == 0) {
    FreePool(Handles);
    return;
  }
  EnumerateDrivePasswordDevices();
  BOOLEAN Waiting = FALSE;
  // Checked beforehand so that the screen is not saved and restored when there is nothing to ask.
  // UnlockLockedDrives writes the count record itself; the other branch does it here.
  for (UINTN Index = 0; Index < mDriveCount; Index++) {
    Waiting = Waiting || (mDrives[Index].Locked && !mDrives[Index].Prompted);
  }
  if (Waiting) {
    UnlockLockedDrives();
  } else {
    WriteDriveCountRecord();
  }
  // Unlocked drives show their partitions only once connected again.
  for (UINTN Index = 0; Index < mDriveCount; Index++) {
    gBS->ConnectController(mDrives[Index].Handle, NULL, NULL, TRUE);
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_HANDLE Handle = Handles[Index];
    // The interface is NULL: the protocol serves as a mark on the handle, not as something to
    // call.
    gBS->InstallProtocolInterface(&Handle, &gNotifyDriveSecurityHandledGuid, EFI_NATIVE_INTERFACE, NULL);
  }
  FreePool(Handles);
  EFI_HANDLE *Scanned = NULL;
  UINTN ScannedCount = 0;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gNotifyDriveSecurityScannedGuid, NULL, &ScannedCount,
                                         &Scanned)) &&
      ScannedCount > 0) {
    // Reinstalling fires the notifies registered for this protocol again, so those waiting for it
    // hear of each scan, while a single handle carries the mark.
    gBS->ReinstallProtocolInterface(Scanned[0], &gNotifyDriveSecurityScannedGuid, NULL, NULL);
  } else {
    EFI_HANDLE Handle = NULL;
    gBS->InstallProtocolInterface(&Handle, &gNotifyDriveSecurityScannedGuid, EFI_NATIVE_INTERFACE, NULL);
  }
  FreePool(Scanned);
}

// Event and registration are made once; a further call just triggers another full run.
BOOLEAN WatchDriveSecurity(VOID) {
  if (mArrivalEvent == NULL) {
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDriveSecurityArrival, &mArrivalRegistration,
                                   &mArrivalEvent))) {
      mArrivalEvent = NULL;
      return FALSE;
    }
    gBS->RegisterProtocolNotify(&gDriveSecurityInterfaceGuid, mArrivalEvent, &mArrivalRegistration);
  }
  // Must be set before the signal, since the notify can run before SignalEvent returns.
  mFirstRun = TRUE;
  gBS->SignalEvent(mArrivalEvent);
  return FALSE;
}

// A text sets the password and an empty or NULL one removes it. A missing drive brings up a
// message box, and a locked drive is refused.
BOOLEAN SetDrivePasswordText(UINTN Index, const CHAR16 *Text, BOOLEAN IsUser) {
  DRIVE_ENTRY *Entry = GetDriveEntry(Index);
  if (Entry == NULL) {
    CHAR16 *Message = GetHiiString(gDriverHiiHandle, STR_DRIVE_PASSWORD_UNSUPPORTED, NULL);
    if (Message != NULL && gPostServices.ShowMessageBox != NULL) {
      UINT8 Answer = 0;
      gPostServices.ShowMessageBox(u"", Message, kOkBox, &Answer);
    }
    FreePool(Message);
    return FALSE;
  }
  UINT16 Status = 0;
  if (!ReadStatus(Entry, &Status) || !ReadStatus(Entry, &Status) || (Status & DRIVE_SECURITY_LOCKED) != 0) {
    return FALSE;
  }
  UINT16 Control = IsUser ? DRIVE_PASSWORD_USER : DRIVE_PASSWORD_MASTER;
  EFI_STATUS Result;
  if (Text != NULL && Text[0] != 0) {
    UINT8 Password[DRIVE_PASSWORD_SIZE];
    DrivePasswordBytes(Text, Password);
    Result = Entry->Interface->SetPassword(Entry->Interface, Control, Password, 0);
    if (!EFI_ERROR(Result)) {
      // The removal later in this boot proves with the new password.
      CopyMem(Entry->Password, Password, sizeof(Password));
    }
    SecureZeroMem(Password, sizeof(Password));
  } else {
    // Removal takes no typed text: the proof is the password the entry kept from the last
    // successful unlock or set.
    Result = Entry->Interface->DisablePassword(Entry->Interface, Control, Entry->Password);
    if (!EFI_ERROR(Result)) {
      SecureZeroMem(Entry->Password, sizeof(Entry->Password));
    }
  }
  return !EFI_ERROR(Result);
}

VOID ReadDriveSecurityStatus(UINT8 *Record, UINTN Index) {
  // Stored before the checks, so the choice of drive holds even when there is no entry or record
  // to fill.
  mCurrentDrive = Index;
  DRIVE_ENTRY *Entry = GetDriveEntry(Index);
  if (Entry == NULL || Record == NULL) {
    return;
  }
  struct {
    UINTN Offset;
    UINT16 Bit;
  } const kStatusFields[] = {{IDESECDEV_SUPPORTED, DRIVE_SECURITY_SUPPORTED},
                             {IDESECDEV_ENABLED, DRIVE_SECURITY_ENABLED},
                             {IDESECDEV_LOCKED, DRIVE_SECURITY_LOCKED},
                             {IDESECDEV_FROZEN, DRIVE_SECURITY_FROZEN}};
  // Each flag asks the drive afresh, and a failed query leaves that field as it was.
  for (const auto &Field : kStatusFields) {
    UINT16 Status = 0;
    if (ReadStatus(Entry, &Status)) {
      WriteFlag(Record, Field.Offset, (Status & Field.Bit) != 0);
    }
  }
  UINT32 Flags = 0;
  if (EFI_ERROR(Entry->Interface->GetPasswordFlags(Entry->Interface, &Flags))) {
    return;
  }
  BOOLEAN UserSet = (Flags & DRIVE_PASSWORD_USER_SET) != 0;
  BOOLEAN MasterSet = (Flags & DRIVE_PASSWORD_MASTER_SET) != 0;
  WriteFlag(Record, IDESECDEV_USER_SET, UserSet);
  WriteFlag(Record, IDESECDEV_MASTER_SET, MasterSet);
  // Clear only for a drive that has a user password and was not opened with the master one.
  // Unlocking by master password, still being locked or having no user password each set it.
  WriteFlag(Record, IDESECDEV_RESTRICTED, Entry->Locked || Entry->UnlockedWithMaster || !UserSet);
  UINTN Size = 0;
  UINT8 *Board = static_cast<UINT8 *>(ReadVariableCopy(u"SIBoardItemControl", &kBoardItemControlGuid, NULL, &Size));
  // Byte 21 exists only in a variable of at least 22 bytes, so the size is tested first.
  if (Board != NULL && Size > kBoardMirrorByte && Board[kBoardMirrorByte] == 1) {
    WriteFlag(Record, IDESECDEV_BOARD_MIRROR, MasterSet);
  }
  FreePool(Board);
}

// Selects the drive for the form: reads the record, updates its flags and writes it back at the
// same size. Returns the id of the drive's label, or 0 when there is no such drive.
EFI_STRING_ID UpdateIdeSecDev(UINTN Index) {
  UINTN Size = 0;
  UINT8 *Record = static_cast<UINT8 *>(ReadVariableCopy(kDriveSecurityVariableName, &gDriveSecurityVariableGuid,
                                                        NULL, &Size));
  // A shorter record is left alone, because the flag writes do not check its size.
  if (Record != NULL && Size >= IDESECDEV_QUESTIONS) {
    ReadDriveSecurityStatus(Record, Index);
    gRT->SetVariable(kDriveSecurityVariableName, &gDriveSecurityVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Size,
                     Record);
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
  DRIVE_ENTRY *Entry = GetDriveEntry(Index);
  return Entry != NULL ? Entry->PortTextId : 0;
}

EFI_STATUS FreezeDriveSecurity(VOID) {
  if (mDrivesFrozen) {
    return EFI_SUCCESS;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  // Goes through the handles themselves rather than the list, so drives that MakeEntry left out
  // are frozen too.
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gDrivePasswordInterfaceGuid, NULL, &HandleCount, &Handles))) {
    for (UINTN Index = 0; Index < HandleCount; Index++) {
      DRIVE_PASSWORD_INTERFACE *Interface = NULL;
      if (!EFI_ERROR(gBS->OpenProtocol(Handles[Index], &gDrivePasswordInterfaceGuid,
                                       reinterpret_cast<VOID **>(&Interface), gImageHandle, NULL,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
          Interface != NULL && !EFI_ERROR(Interface->Freeze(Interface))) {
        // One success is enough. If no drive accepts, the flag stays clear and a later call tries
        // again.
        mDrivesFrozen = TRUE;
      }
    }
  }
  FreePool(Handles);
  // A frozen drive refuses the disable function anyway; the OS inherits
  // this memory.
  WipeDrivePasswords();
  return EFI_SUCCESS;
}

VOID WipeDrivePasswords(VOID) {
  if (mDrives != NULL) {
    WipeEntries(mDrives, mDriveCount);
  }
}

namespace {

// The form's password questions have done their work once a handler ran:
// their typed texts leave the cache.
VOID WipeCachedQuestions(VOID) {
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, ENGINE_VARIABLE_DRIVE_SECURITY);
  // The size test also keeps the subtraction below from wrapping around.
  if (Entry == NULL || Entry->Buffer == NULL || Entry->Size <= IDESECDEV_QUESTIONS) {
    return;
  }
  // The wipe ends at the cached size or the record size, whichever is smaller.
  UINTN End = Entry->Size < DRIVE_SECURITY_RECORD_SIZE ? (UINTN)Entry->Size : DRIVE_SECURITY_RECORD_SIZE;
  SecureZeroMem(Entry->Buffer + IDESECDEV_QUESTIONS, End - IDESECDEV_QUESTIONS);
}

// A field that does not fit into the record reads as 0, so a short record counts as having the
// flag clear.
UINT16 RecordFlag(const UINT8 *Record, UINTN Size, UINTN Offset) {
  UINT16 Value = 0;
  if (Offset + sizeof(Value) <= Size) {
    CopyMem(&Value, Record + Offset, sizeof(Value));
  }
  return Value;
}

}  // namespace

// The question at IDESECDEV_QUESTIONS is the user password; any other offset counts as the master
// one. Just the unlock mode tries the text on the current drive, the rest rely on the cached flags
// alone.
EFI_STATUS CheckDrivePassword(UINTN QuestionOffset, const CHAR16 *Text, UINTN Mode) {
  UINTN Size = 0;
  UINT8 *Record = static_cast<UINT8 *>(GetCachedVariable(ENGINE_VARIABLE_DRIVE_SECURITY, &Size));
  if (Record == NULL) {
    return EFI_NOT_FOUND;
  }
  BOOLEAN IsUser = QuestionOffset == IDESECDEV_QUESTIONS;
  EFI_STATUS Status = EFI_SUCCESS;
  if (RecordFlag(Record, Size, IDESECDEV_ENABLED) == 0 ||
      (!IsUser && RecordFlag(Record, Size, IDESECDEV_MASTER_SET) == 0)) {
    Status = EFI_UNSUPPORTED;
  } else if (Mode == DRIVE_PASSWORD_CHECK_UNLOCK &&
             EFI_ERROR(UnlockDrive(Text, GetDriveEntry(mCurrentDrive), IsUser))) {
    Status = EFI_UNSUPPORTED;
  }
  // The copy can hold typed passwords from the question fields, so it is wiped as it is freed.
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
  if (Mode == DRIVE_PASSWORD_CHECK_UNLOCK) {
    WipeCachedQuestions();
  }
  return Status;
}

// Acts on the drive last chosen through ReadDriveSecurityStatus; an empty Text asks for removal.
EFI_STATUS SetDrivePassword(UINT32 VariableIndex, UINTN QuestionOffset, const CHAR16 *Text) {
  if (VariableIndex != ENGINE_VARIABLE_DRIVE_SECURITY) {
    return EFI_UNSUPPORTED;
  }
  SetDrivePasswordText(mCurrentDrive, Text, QuestionOffset == IDESECDEV_QUESTIONS);
  WipeCachedQuestions();
  return EFI_SUCCESS;
}

// Reads the current drive's flags again after a change and hands the record back through
// SetVariableValue, where UpdateIdeSecDev writes the firmware variable directly. Does nothing when
// the engine has no record of this variable.
VOID RefreshDriveSecurityVariable(VOID) {
  if (GetVariableRecord(ENGINE_VARIABLE_DRIVE_SECURITY) == NULL) {
    return;
  }
  UINTN Size = 0;
  UINT8 *Record = static_cast<UINT8 *>(GetCachedVariable(ENGINE_VARIABLE_DRIVE_SECURITY, &Size));
  if (Record == NULL) {
    return;
  }
  if (Size >= IDESECDEV_QUESTIONS) {
    ReadDriveSecurityStatus(Record, mCurrentDrive);
    SetVariableValue(ENGINE_VARIABLE_DRIVE_SECURITY, 0, Size, Record);
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
}
