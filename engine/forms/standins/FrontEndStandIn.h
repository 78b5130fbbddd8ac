// The stand-in for the graphical front end's page bookkeeping and
// confirmations, under the names the front end will give them: pages are
// kept as nodes of engine page ids with their rows, and the confirmations
// are message boxes. gFrontEndStandIn (FrontEndInterface.h) lists them
// with the text menu's setup run (TextSetup.h).
#pragma once

#include "engine/forms/FrontEndInterface.h"

VOID BuildAdvancedPages(UINT32 FirstPageIndex, UINT32 EndPageIndex);
VOID ShowAdvancedPage(UINT32 PageId);
SETUP_PAGE_NODE *FindAdvancedPage(UINT32 PageId);
VOID RebindFormControls(VOID);
VOID AppendRemovedPageNode(SETUP_PAGE_NODE *Node);
BOOLEAN IsRemovedPageNode(const SETUP_PAGE_NODE *Node);
// Forgets every built page (the engine's tables are going away).
VOID FreeAdvancedPages(VOID);

// The page id ShowAdvancedPage last showed (0 none).
extern UINT32 gPageOnScreen;
// The index of the engine page shown; action requests act on it.
extern UINT32 gShownPageIndex;

VOID ConfirmSaveAndExit(VOID);
VOID ConfirmExitWithoutSaving(VOID);
VOID ConfirmResetWithoutSaving(VOID);
EFI_STATUS GoUpOrConfirmExit(UINTN Unused);
