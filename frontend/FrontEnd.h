// What the setup engine uses of the setup front end: the setup run itself,
// the pages built for formsets that change while setup runs, the page on
// screen and the confirmations that drivers' action requests open.
#pragma once

#include "engine/forms/SetupRecords.h"
#include "platform/Uefi.h"

// A page the front end built for an engine page: the page record and its
// rows point into the current page table and control records.
struct SETUP_PAGE_NODE {
  UINT32 PageId;
  UINT16 FormId;
  UINT64 HiiHandle;
  PAGE_RECORD *Page;
  CONTROL_RECORD **Rows;  // one per control of the page, in order
  UINT32 RowCount;
};

// Runs setup until the user leaves it; tears the engine state down at the
// end and resets the machine when a reset is due.
EFI_STATUS RunGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Builds the page of every engine page in [First, End) that has an HII
// handle.
VOID BuildAdvancedPages(UINT32 FirstPageIndex, UINT32 EndPageIndex);
// Shows the page of an engine page id, building it first when needed.
VOID ShowAdvancedPage(UINT32 PageId);
// The built page of an engine page id, or NULL; removed pages are skipped.
SETUP_PAGE_NODE *FindAdvancedPage(UINT32 PageId);
// After a re-parse: every built page whose engine page still has the same
// page id and form id points at the current page table's record and its
// new control records.
VOID RebindFormControls(VOID);
// A built page whose engine page was removed: FindAdvancedPage skips it.
VOID AppendRemovedPageNode(SETUP_PAGE_NODE *Node);
BOOLEAN IsRemovedPageNode(const SETUP_PAGE_NODE *Node);
// Forgets every built page (the engine's tables are going away).
VOID FreeAdvancedPages(VOID);

// The page id ShowAdvancedPage last showed (0 none).
extern UINT32 gPageOnScreen;
// The index of the engine page shown; action requests act on it.
extern UINT32 gShownPageIndex;

// Confirmations the drivers' action requests open; the save, exit or
// reset happens only when the user confirms.
VOID ConfirmSaveAndExit(VOID);
VOID ConfirmExitWithoutSaving(VOID);
VOID ConfirmResetWithoutSaving(VOID);
// Goes to the parent of the page shown (EFI_UNSUPPORTED), or at the top
// asks to exit without saving (EFI_SUCCESS); EFI_UNSUPPORTED when no page
// is shown.
EFI_STATUS GoUpOrConfirmExit(UINTN Unused);
