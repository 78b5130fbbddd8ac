// Moving values between the current cache and storage outside the main
// save: the pending-reset flag and the save of the legacy device order.
#pragma once

#include "engine/forms/VariableCache.h"

// Signalled when a default set was loaded into the current values, and
// when the previous values were loaded back.
inline constexpr EFI_GUID gNotifyDefaultsLoadedGuid = {
    0x855FBEB3, 0x0535, 0x4A69, {0x9B, 0x6C, 0x2A, 0x90, 0xE5, 0x73, 0x97, 0x07}};
inline constexpr EFI_GUID gNotifyPreviousValuesLoadedGuid = {
    0xAD138458, 0xC1BF, 0x4D2A, {0xA8, 0x06, 0x6D, 0xFD, 0xA0, 0x04, 0x02, 0x4F}};

// The visited-page list grows by this many page ids.
constexpr UINTN VISITED_PAGE_GROWTH = 50;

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
// EFI_INVALID_PARAMETER for an unknown page or a position past its
// controls, EFI_NOT_FOUND for a page without HII handle (a removed page
// has none).
EFI_STATUS GetPageControlById(UINT32 PageId, UINT32 Position, CONTROL_RECORD **Control);
// EFI_NOT_READY without a page table, EFI_INVALID_PARAMETER for an
// unknown page.
EFI_STATUS GetPageControlCount(UINT32 PageId, UINT32 *Count);

// The pages one action request handled (SubmitPage and DiscardPage follow
// links once per page); emptied after every request. A failed growth
// appends nothing.
BOOLEAN IsPageVisited(UINT32 PageId);
VOID AddVisitedPage(UINT32 PageId);
VOID ClearVisitedPages(VOID);

// Writes the page's values (and those of the pages it links to) to
// storage, each control's bytes laid over the stored variable; a variable
// storage does not hold yet is written whole from the cache. The last
// status met; EFI_ABORTED, with nothing of the page written, while one of
// its inconsistent-if conditions holds.
EFI_STATUS SubmitPage(UINT32 PageId);
// Puts the stored values of the page (and of the pages it links to) back
// into the current cache, writing nothing; the last status met.
EFI_STATUS DiscardPage(UINT32 PageId);

// The default set (gStandardDefaults or gManufacturingDefaults) into the
// current values. Callback controls first ask their driver for the default
// of the set's kind; the built-in default is copied when the driver does
// not handle it. The language, the user defaults and the engine's state
// variables are left alone; the boot and driver orders are replaced whole.
VOID LoadDefaultValues(VARIABLE_CACHE *Defaults);
// The values as stored, dropping every change of this run; a reset stays
// due only when the user saved during the run. The notification's status.
EFI_STATUS LoadPreviousValues(VOID);
