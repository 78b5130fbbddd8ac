// Passwords and login. Two passwords live in the password record
// "ZORVLOSetup"; a granted entry becomes the login level the boot flow and
// the control conditions read.
//
// A field is 40 bytes: all zero when no password is installed, else an
// 8-byte salt and 32 bytes of PBKDF2-HMAC-SHA-256 over the password in
// upper case (UCS-2, without the terminator). The field cannot be turned
// back into the password; checking an entry derives it again with the
// field's salt.
#pragma once

#include "platform/Protocol/HiiPackages.h"
#include "resources/DriverStringIds.h"

inline constexpr EFI_GUID gPasswordRecordGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
inline constexpr EFI_GUID gSystemAccessGuid = {
    0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
inline constexpr EFI_GUID gCheckUserPasswordGuid = {
    0xEF08280A, 0xBC68, 0x491B, {0xAB, 0x3B, 0x59, 0x25, 0x62, 0xDA, 0xE5, 0x83}};

constexpr UINTN PASSWORD_RECORD_SIZE = 81;
constexpr UINTN PASSWORD_FIELD_SIZE = 40;
constexpr UINTN PASSWORD_USER_OFFSET = 0;
constexpr UINTN PASSWORD_SETUP_OFFSET = 40;
constexpr UINTN PASSWORD_QUIET_BOOT_OFFSET = 80;
constexpr UINTN PASSWORD_MAX_CHARS = 20;
constexpr UINTN PASSWORD_SALT_SIZE = 8;

// GetInstalledPasswords bits.
constexpr UINT8 PASSWORD_USER_INSTALLED = 0x01;
constexpr UINT8 PASSWORD_SETUP_INSTALLED = 0x02;

// Login levels.
constexpr UINT32 LOGIN_NOBODY = 0;
constexpr UINT32 LOGIN_USER = 1;  // the first password while a second exists
constexpr UINT32 LOGIN_FULL = 2;

extern UINT32 gLoginLevel;

// Hook 0xFFFF0014: turns the text in the buffer (Size bytes, at least the
// salt and 16 bytes) into its stored form in place, with a new salt.
VOID PasswordEncode(CHAR16 *Text, UINTN Size);
// An empty text comes back as it is (never stored encoded); otherwise a
// new buffer of Size bytes in stored form, which the caller frees (with
// FreePoolSecure); NULL when out of memory.
CHAR16 *EncodePassword(CHAR16 *Text, UINTN Size);
// Whether the entry (compared in upper case) is the password the stored
// field holds. An all-zero field matches nothing.
BOOLEAN PasswordMatchesField(const UINT8 *Field, UINTN FieldSize, const CHAR16 *Entry);

// A copy of the record (engine variable 5) and its size, the caller frees
// it with FreePoolSecure; NULL when there is none.
UINT8 *ReadPasswordRecord(UINTN *Size);
UINT8 GetInstalledPasswords(VOID);
VOID UpcaseWideN(CHAR16 *Text, UINTN Count);
EFI_STATUS SetSystemAccess(UINT32 Level);

BOOLEAN CheckPostPassword(VOID);
BOOLEAN CheckUserPasswordHook(VOID);
VOID CheckSetupPassword(VOID);
// The engine's own prompt; *Tries counts down. The granted level.
UINT32 PromptPassword(UINTN *Tries);

EFI_STATUS DrawPasswordBox(EFI_STRING_ID TitleId, UINTN Width, UINTN *Column, UINTN *Row);
// EFI_ABORTED (empty buffer) on Esc.
EFI_STATUS ReadPasswordString(CHAR16 *Buffer, UINTN MaxLength, UINTN Column, UINTN Row);
EFI_STATUS ShowPasswordMessage(UINTN Width, EFI_STRING_ID StringId, UINTN Column, UINTN Row, BOOLEAN Wait);

// Hooks: the post password, the user-password check, the setup password
// and the encoding of a typed password.
BOOLEAN CheckPostPassword(VOID);
BOOLEAN CheckUserPasswordHook(VOID);
VOID CheckSetupPassword(VOID);
VOID PasswordEncode(CHAR16 *Text, UINTN Length);
