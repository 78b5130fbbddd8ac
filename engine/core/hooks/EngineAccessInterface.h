// The engine access interface other drivers reach the engine through.
#pragma once

#include "platform/Protocol/EngineAccessInterface.h"

// Installs the interface on the driver's image handle and announces it;
// an implementation of the setup-services hook.
VOID InstallEngineAccessInterface(VOID);

// Slot 4: the current cache buffer and size of the first variable whose
// name (terminator included) and GUID match.
EFI_STATUS EFIAPI EngineAccessFindVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);
