// Drive password security: the engine's list of the drives whose ATA
// security the board's drive security driver offers, the unlock dialog at
// post, the setup handlers over "IDESecDev" and the freeze before a boot.
#pragma once

#include "platform/Protocol/DrivePassword.h"
#include "platform/Protocol/HiiPackages.h"

inline constexpr EFI_GUID gDriveSecurityVariableGuid = {
    0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
inline constexpr CHAR16 kDriveSecurityVariableName[] = u"IDESecDev";

// "IDESecDev", engine variable 6: 16-bit flags (0 or 1) and the storage of
// the form's password questions.
constexpr UINTN DRIVE_SECURITY_RECORD_SIZE = 146;
constexpr UINTN IDESECDEV_COUNT = 0;
constexpr UINTN IDESECDEV_SUPPORTED = 2;
constexpr UINTN IDESECDEV_ENABLED = 4;
constexpr UINTN IDESECDEV_LOCKED = 6;
constexpr UINTN IDESECDEV_FROZEN = 8;
constexpr UINTN IDESECDEV_USER_SET = 10;
constexpr UINTN IDESECDEV_MASTER_SET = 12;
constexpr UINTN IDESECDEV_RESTRICTED = 14;
constexpr UINTN IDESECDEV_BOARD_MIRROR = 16;
constexpr UINTN IDESECDEV_QUESTIONS = 18;  // the question here is the user password
constexpr UINTN IDESECDEV_QUESTIONS_SIZE = 128;

// The error reported when a drive stays locked after its dialog.
constexpr UINT32 DRIVE_LOCKED_STATUS_CODE = 0x03051004;
// Tries of the post dialog: the user phase, and both phases together.
constexpr UINTN DRIVE_USER_TRIES = 3;
constexpr UINTN DRIVE_TOTAL_TRIES = 5;

struct DRIVE_ENTRY {
  DRIVE_PASSWORD_INTERFACE *Interface;
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID ModelStringId;
  EFI_STRING_ID PortTextId;  // the dialog's title and the setup item's prompt
  UINT8 Locked;
  UINT8 UnlockedWithMaster;
  UINT8 Prompted;
  // The password that last unlocked or was set on the drive, for the
  // disable function; wiped at the freeze and at teardown.
  UINT8 Password[DRIVE_PASSWORD_SIZE];
  EFI_HANDLE Handle;
};

// Hook 0xFFFF0002: starts the drive scan when the board's drive security
// interface is or becomes present. Never changes the password check's
// result (FALSE).
BOOLEAN WatchDriveSecurity(VOID);
// The scan: the drive list, the unlock dialogs, "IDESecDev", the drives'
// controllers connected again and the two announcements.
VOID EFIAPI OnDriveSecurityArrival(EFI_EVENT Event, VOID *Context);

// Rebuilds the list when the set of drive password interfaces changed;
// the drive count.
UINT16 EnumerateDrivePasswordDevices(VOID);
// NULL when the index is not below the count.
DRIVE_ENTRY *GetDriveEntry(UINTN Index);
UINT16 GetDriveCount(VOID);
// The drive's 40-character model without trailing spaces, in a new
// buffer; FALSE without one.
BOOLEAN GetDriveModelName(const DRIVE_PASSWORD_INTERFACE *Interface, CHAR16 **Model);

// The text in the drive's form: upper case, the low byte of each
// character, at most 32, zero-filled to 33 bytes.
VOID DrivePasswordBytes(const CHAR16 *Text, UINT8 *Password);

VOID UnlockLockedDrives(VOID);
VOID UnlockDrivesAtPost(EFI_STRING_ID PortTextId, DRIVE_ENTRY *Entry);
// EFI_ACCESS_DENIED when the drive refused the password.
EFI_STATUS UnlockDrive(const CHAR16 *Text, DRIVE_ENTRY *Entry, BOOLEAN IsUser);
// Sets the password (a non-empty text) or removes it (an empty text,
// proven with the entry's stored one); TRUE on success.
BOOLEAN SetDrivePasswordText(UINTN Index, const CHAR16 *Text, BOOLEAN IsUser);
// Offsets 2-16 of a "IDESecDev" record from the drive; the drive becomes
// the current one.
VOID ReadDriveSecurityStatus(UINT8 *Record, UINTN Index);
// Re-reads one drive into "IDESecDev"; its port text id (0 without it).
EFI_STRING_ID UpdateIdeSecDev(UINTN Index);

// The drive security form's password questions, named by their offset
// in "IDESecDev" (IDESECDEV_QUESTIONS is the user password, any other the
// master password). Mode DRIVE_PASSWORD_CHECK_UNLOCK proves the text on
// the current drive; any other mode only validates.
constexpr UINTN DRIVE_PASSWORD_CHECK_UNLOCK = 1;
EFI_STATUS CheckDrivePassword(UINTN QuestionOffset, const CHAR16 *Text, UINTN Mode);
// Sets or removes the current drive's password; EFI_UNSUPPORTED for a
// question of another variable.
EFI_STATUS SetDrivePassword(UINT32 VariableIndex, UINTN QuestionOffset, const CHAR16 *Text);
// Re-reads the current drive into engine variable 6 of the cache.
VOID RefreshDriveSecurityVariable(VOID);

// Freezes the security state of every password-capable drive, once, and
// wipes the passwords the engine kept.
EFI_STATUS FreezeDriveSecurity(VOID);
// Setup teardown: the kept passwords are wiped (the list stays for the
// rest of the boot).
VOID WipeDrivePasswords(VOID);
