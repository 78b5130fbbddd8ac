// The formset parser: the setup formsets of the HII database become the
// engine's current page, control and variable tables.
#pragma once

#include "platform/Uefi.h"

// Parses every setup formset of the HII database into the current tables.
EFI_STATUS ParseAllFormsets(VOID);
// Releases what a parse built and points the current tables back at the
// static ones (the page base becomes NULL until the next parse).
VOID FreeSetupTables(VOID);
