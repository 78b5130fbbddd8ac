// Moving values between the current cache and storage outside the main
// save: the pending-reset flag and the save of the legacy device order.
#pragma once

#include "engine/forms/VariableCache.h"

// Set when a reset is due as setup ends; the main save records it in the
// variable of varstore 0xF017.
extern UINT8 gResetRequired;

// Writes "LegacyDevOrder" from the cache entry of engine variable 8 (its
// groups in "BootOrder" order; devices left out of a group take its
// disabled-marker slots as disabled entries) and "DisabledDevs". The entry
// keeps the groups in the new order with their markers. Nothing is written
// without "BootOrder". The first write failure, or EFI_SUCCESS.
EFI_STATUS WriteLegacyDeviceOrder(VARIABLE_CACHE_ENTRY *Entry);

// Set by the front end while the user saved during this setup run.
extern UINT8 gSavedThisRun;

// A control of a page by page id: EFI_NOT_READY without a page table,
// EFI_NOT_FOUND for a page without HII handle, EFI_INVALID_PARAMETER for a
// position past its controls.
EFI_STATUS GetPageControlById(UINT32 PageId, UINT32 Position, CONTROL_RECORD **Control);
EFI_STATUS GetPageControlCount(UINT32 PageId, UINT32 *Count);

// The pages one action request handled (SubmitPage and DiscardPage follow
// links once per page); emptied after every request.
BOOLEAN IsPageVisited(UINT32 PageId);
VOID AddVisitedPage(UINT32 PageId);
VOID ClearVisitedPages(VOID);

// Writes the page's values (and those of the pages it links to) to
// storage; the last status met.
EFI_STATUS SubmitPage(UINT32 PageId);
// Puts the stored values of the page (and of the pages it links to) back
// into the current cache; the last status met.
EFI_STATUS DiscardPage(UINT32 PageId);

// The default set into the current values, with the drivers' defaults for
// callback controls.
VOID LoadDefaultValues(VARIABLE_CACHE *Defaults);
// The values as stored, dropping every change of this run.
EFI_STATUS LoadPreviousValues(VOID);
