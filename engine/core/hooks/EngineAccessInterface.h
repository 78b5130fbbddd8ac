// The engine access interface other drivers reach the engine through.
#pragma once

#include "platform/Protocol/EngineAccessInterface.h"

// Installs the interface on the driver's image handle and announces it;
// an implementation of the setup-services hook.
VOID InstallEngineAccessInterface(VOID);

// Slot 4: the current cache buffer and size of the first variable whose
// name (terminator included) and GUID match.
EFI_STATUS EFIAPI EngineAccessFindVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);

// The other slots, in order.
EFI_STATUS EFIAPI EngineAccessGetTables(ENGINE_ACCESS_TABLES *Tables);
EFI_STATUS EFIAPI EngineAccessWriteVariable(UINT32 Index, VOID *Buffer, UINTN Size);
VOID *EFIAPI EngineAccessReadVariable(UINT32 Index, UINTN *Size);
// The post services' message box with the record's two strings; the
// user's choice, or ENGINE_ACCESS_MESSAGE_FAILED.
UINT8 EFIAPI EngineAccessMessageBox(ENGINE_ACCESS_MESSAGE *Message, UINT8 BoxType);
UINT64 EFIAPI EngineAccessGetStateValue(VOID);
UINT64 EFIAPI EngineAccessReserved(VOID);
EFI_STATUS EFIAPI EngineAccessEditBox(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 PromptStringId,
                                      CHAR16 *Text, UINTN MaxLength);
// The User Profile page over the removable volumes; without one, a
// message box and EFI_LOAD_ERROR.
EFI_STATUS EFIAPI LaunchUserProfile(ENGINE_ACCESS_PROFILE_CALLBACK Callback);
EFI_STATUS EFIAPI EngineAccessLoadDefaults(VOID);

// Slot 5's word (EDIT_STATE_*); the graphical front end sets its bits.
extern UINT64 gEditStateWord;
