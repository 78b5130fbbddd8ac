// What the engine calls of the setup front end, as one table of functions:
// the setup run, the pages built for formsets that change while setup
// runs, the page on screen, the confirmations that drivers' action
// requests open, and the hooks the front end answers. The front end fills
// the table in and registers it at driver entry; until one registers, the
// engine calls gFrontEndStandIn (engine/forms/standins/), whose setup is
// the text menu.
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

struct FRONT_END_INTERFACE {
  // Runs setup until the user leaves it; tears the engine state down at
  // the end and resets the machine when a reset is due.
  EFI_STATUS (*RunSetup)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
  // Builds the page of every engine page in [First, End) that has an HII
  // handle.
  VOID (*BuildPages)(UINT32 FirstPageIndex, UINT32 EndPageIndex);
  // Shows the page of an engine page id, building it first when needed.
  VOID (*ShowPage)(UINT32 PageId);
  // The built page of an engine page id, or NULL; removed pages are skipped.
  SETUP_PAGE_NODE *(*FindPage)(UINT32 PageId);
  // After a re-parse: every built page whose engine page still has the
  // same page id and form id points at the current page table's record and
  // its new control records.
  VOID (*RebindFormControls)(VOID);
  // A built page whose engine page was removed: FindPage skips it.
  VOID (*AppendRemovedPageNode)(SETUP_PAGE_NODE *Node);
  // The page id ShowPage last showed (0 none).
  UINT32 (*PageOnScreen)(VOID);
  // The index of the engine page shown; action requests act on it.
  UINT32 (*ShownPageIndex)(VOID);
  // The save, exit or reset happens only when the user confirms.
  VOID (*ConfirmSaveAndExit)(VOID);
  VOID (*ConfirmExitWithoutSaving)(VOID);
  VOID (*ConfirmResetWithoutSaving)(VOID);
  // Goes to the parent of the page shown (EFI_UNSUPPORTED), or at the top
  // asks to exit without saving (EFI_SUCCESS); EFI_UNSUPPORTED when no
  // page is shown.
  EFI_STATUS (*GoUpOrConfirmExit)(UINTN Unused);
  // The display mode hook: the front end picks the mode it draws in.
  VOID (*SelectDisplayMode)(VOID);
};

// Every entry filled in; NULL goes back to gFrontEndStandIn.
VOID RegisterFrontEnd(const FRONT_END_INTERFACE *Interface);
// The registered front end, or gFrontEndStandIn.
const FRONT_END_INTERFACE *FrontEnd(VOID);

// The hook table's display mode entry: the front end's choice.
VOID SelectDisplayModeHook(VOID);

// The front end the engine answers with until one registers.
extern const FRONT_END_INTERFACE gFrontEndStandIn;
