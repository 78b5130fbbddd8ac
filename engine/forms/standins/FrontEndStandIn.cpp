// The stand-in for the graphical front end: its page bookkeeping and
// confirmations, and the table that lists them with the text menu. Delete
// this file and TextSetup.cpp when the front end is built and registers
// its own table at driver entry.
#include "engine/forms/standins/FrontEndStandIn.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/standins/TextSetup.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "resources/DriverStringIds.h"

// ShowAdvancedPage sets both variables to the same id and FreeAdvancedPages clears both.
// GoUpOrConfirmExit takes 0 as no page shown.
UINT32 gPageOnScreen;
UINT32 gShownPageIndex;

namespace {

constexpr UINT8 kAnswerFirstButton = 0;  // Yes

// mNodes owns the nodes. mRemovedNodes only marks some of them and points to the same memory, so
// nodes are freed through mNodes alone.
SETUP_PAGE_NODE **mNodes;
UINTN mNodeCount;
SETUP_PAGE_NODE **mRemovedNodes;
UINTN mRemovedNodeCount;

// Grows the array by one pointer per call. The caller's list and count change only once the larger
// array exists, so after FALSE they still hold their old values.
BOOLEAN AppendNode(SETUP_PAGE_NODE ***List, UINTN *Count, SETUP_PAGE_NODE *Node) {
  auto *Grown = static_cast<SETUP_PAGE_NODE **>(
      ReallocatePoolZeroed(*List, *Count * sizeof(Node), (*Count + 1) * sizeof(Node)));
  if (Grown == NULL) {
    return FALSE;
  }
  Grown[*Count] = Node;
  *List = Grown;
  (*Count)++;
  return TRUE;
}

// Points the node's rows at the controls of its engine page.
VOID BindRows(SETUP_PAGE_NODE *Node, PAGE_RECORD *Page) {
  // The node owns this pointer array but not the control records in it. RowCount stays 0 until the
  // array is filled, so a failed allocation leaves a node without rows rather than a count without
  // an array.
  FreePool(Node->Rows);
  Node->Rows = NULL;
  Node->RowCount = 0;
  Node->Page = Page;
  if (Page == NULL || Page->ControlCount == 0) {
    return;
  }
  Node->Rows = static_cast<CONTROL_RECORD **>(AllocateZeroPool(Page->ControlCount * sizeof(CONTROL_RECORD *)));
  if (Node->Rows == NULL) {
    return;
  }
  for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
    Node->Rows[Position] = GetPageControl(Page, Position);
  }
  Node->RowCount = Page->ControlCount;
}

SETUP_PAGE_NODE *BuildNode(UINT32 PageId) {
  PAGE_RECORD *Page = GetPageRecord(PageId);
  if (Page == NULL || Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
    return NULL;
  }
  auto *Node = static_cast<SETUP_PAGE_NODE *>(AllocateZeroPool(sizeof(SETUP_PAGE_NODE)));
  if (Node == NULL) {
    return NULL;
  }
  // The ids are copied because the page record can be replaced later. RebindFormControls looks the
  // page up again by PageId and compares FormId.
  Node->PageId = PageId;
  Node->FormId = Page->FormId;
  Node->HiiHandle = Page->HiiHandle;
  BindRows(Node, Page);
  // A node that did not get into mNodes would be out of reach of FreeAdvancedPages, so it is
  // released here.
  if (!AppendNode(&mNodes, &mNodeCount, Node)) {
    FreePool(Node->Rows);
    FreePool(Node);
    return NULL;
  }
  return Node;
}

VOID FreeNode(SETUP_PAGE_NODE *Node) {
  if (Node != NULL) {
    FreePool(Node->Rows);
    FreePool(Node);
  }
}

// A Yes/No box of two of the driver's strings; TRUE when confirmed.
BOOLEAN Confirm(EFI_STRING_ID TitleId, EFI_STRING_ID TextId) {
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, TitleId, NULL);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, TextId, NULL);
  UINT8 Answer = 0;
  // Answer starts at 0, which equals kAnswerFirstButton, so Status has to start as an error: a
  // missing title or text then counts as not confirmed.
  EFI_STATUS Status = EFI_NOT_READY;
  if (Title != NULL && Text != NULL) {
    Status = gPostServices.ShowMessageBox(Title, Text, BUTTON_KIND_YES_NO, &Answer);
  }
  FreePool(Title);
  FreePool(Text);
  return !EFI_ERROR(Status) && Answer == kAnswerFirstButton;
}

}  // namespace

// The end index is exclusive and is also cut at the page count: 3 to 6 with five pages tries pages
// 3 and 4. Pages that already have a node in use are skipped, so repeated calls add no duplicates.
VOID BuildAdvancedPages(UINT32 FirstPageIndex, UINT32 EndPageIndex) {
  for (UINT32 PageId = FirstPageIndex; PageId < EndPageIndex && PageId < GetPageCount(); PageId++) {
    if (FindAdvancedPage(PageId) == NULL) {
      BuildNode(PageId);
    }
  }
}

// Builds the node on demand. When that fails, the previous page stays the current one.
VOID ShowAdvancedPage(UINT32 PageId) {
  if (FindAdvancedPage(PageId) == NULL && BuildNode(PageId) == NULL) {
    return;
  }
  gPageOnScreen = PageId;
  gShownPageIndex = PageId;
}

// Removed nodes are passed over, so mNodes may hold an old node and a newer one for the same page
// id.
SETUP_PAGE_NODE *FindAdvancedPage(UINT32 PageId) {
  for (UINTN Index = 0; Index < mNodeCount; Index++) {
    if (mNodes[Index]->PageId == PageId && !IsRemovedPageNode(mNodes[Index])) {
      return mNodes[Index];
    }
  }
  return NULL;
}

VOID RebindFormControls(VOID) {
  for (UINTN Index = 0; Index < mNodeCount; Index++) {
    SETUP_PAGE_NODE *Node = mNodes[Index];
    PAGE_RECORD *Page = GetPageRecord(Node->PageId);
    // An id can come to stand for another form once the tables change, so the form id must match
    // before the rows are bound again. The nodes themselves stay where they are; only Rows,
    // RowCount and Page change.
    if (!IsRemovedPageNode(Node) && Page != NULL && Page->HiiHandle != 0 && Page->HiiHandle != PAGE_HANDLE_REMOVED &&
        Page->FormId == Node->FormId) {
      BindRows(Node, Page);
    } else {
      // Its records are about to be freed: nothing may point into them.
      BindRows(Node, NULL);
    }
  }
}

// Removal only marks the node. It stays in mNodes, and its memory is valid until
// FreeAdvancedPages.
VOID AppendRemovedPageNode(SETUP_PAGE_NODE *Node) {
  if (Node != NULL && !IsRemovedPageNode(Node)) {
    AppendNode(&mRemovedNodes, &mRemovedNodeCount, Node);
  }
}

// Compares node addresses, not page ids, so a new node for a removed page does not count as
// removed.
BOOLEAN IsRemovedPageNode(const SETUP_PAGE_NODE *Node) {
  for (UINTN Index = 0; Index < mRemovedNodeCount; Index++) {
    if (mRemovedNodes[Index] == Node) {
      return TRUE;
    }
  }
  return FALSE;
}

// Node pointers handed out earlier by FindAdvancedPage are invalid after this. The counts are
// reset with the arrays so that the next AppendNode starts from an empty list.
VOID FreeAdvancedPages(VOID) {
  for (UINTN Index = 0; Index < mNodeCount; Index++) {
    FreeNode(mNodes[Index]);
  }
  FreePool(mNodes);
  FreePool(mRemovedNodes);
  mNodes = NULL;
  mNodeCount = 0;
  mRemovedNodes = NULL;
  mRemovedNodeCount = 0;
  gPageOnScreen = 0;
  gShownPageIndex = 0;
}

VOID ConfirmSaveAndExit(VOID) { Confirm(STR_SAVE_AND_EXIT, STR_SAVE_AND_EXIT_QUESTION); }
VOID ConfirmExitWithoutSaving(VOID) { Confirm(STR_EXIT_WITHOUT_SAVING, STR_EXIT_WITHOUT_SAVING_QUESTION); }
VOID ConfirmResetWithoutSaving(VOID) { Confirm(STR_RESET_WITHOUT_SAVING, STR_RESET_WITHOUT_SAVING_QUESTION); }

EFI_STATUS GoUpOrConfirmExit(UINTN Unused) {
  (VOID)Unused;
  SETUP_PAGE_NODE *Node = FindAdvancedPage(gPageOnScreen);
  if (gPageOnScreen == 0 || Node == NULL || Node->Page == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Parent ids 0 and 1 lead to the exit question. A parent of 5 shows page 5 and returns
  // EFI_UNSUPPORTED; EFI_SUCCESS comes only from the path that asks the question.
  if (Node->Page->ParentPageId > 1) {
    ShowAdvancedPage(Node->Page->ParentPageId);
    return EFI_UNSUPPORTED;
  }
  Confirm(STR_EXIT_WITHOUT_SAVING, STR_EXIT_WITHOUT_SAVING_QUESTION);
  return EFI_SUCCESS;
}

namespace {

UINT32 PageOnScreen(VOID) { return gPageOnScreen; }
UINT32 ShownPageIndex(VOID) { return gShownPageIndex; }
// The text menu draws in the mode the post screen left.
VOID KeepDisplayMode(VOID) {}

}  // namespace

// The entries are matched to the interface's members by position. PageOnScreen and ShownPageIndex
// share a signature, as do the three save, exit and reset confirmations, so swapping them would
// still compile.
const FRONT_END_INTERFACE gFrontEndStandIn = {
    RunGraphicalSetup,
    BuildAdvancedPages,
    ShowAdvancedPage,
    FindAdvancedPage,
    RebindFormControls,
    AppendRemovedPageNode,
    PageOnScreen,
    ShownPageIndex,
    ConfirmSaveAndExit,
    ConfirmExitWithoutSaving,
    ConfirmResetWithoutSaving,
    GoUpOrConfirmExit,
    KeepDisplayMode,
};
