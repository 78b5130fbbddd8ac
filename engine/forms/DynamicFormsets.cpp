/*
 * Keeps the setup tables in step with forms packages that arrive, change or go while setup runs.
 * Database notifications are only queued; ProcessHiiNotifications later collapses the queue,
 * applies it oldest first and then runs the refreshes whose events fired. A remove marks the
 * formset's pages and opens re-parse mode for its handle, a following add parses the new package
 * in that mode, and FinishCallbackUpdates empties the pages that nothing replaced. Control records
 * point into the packages, so a removal clears those pointers before the package is freed.
 */
#include "engine/forms/DynamicFormsets.h"

#include "engine/core/defaults/DefaultImages.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/FrontEndInterface.h"
#include "engine/forms/PageRecords.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

// Doubly linked: notifications join at Newest and are applied from Oldest. A node owns its
// exported package until the code applying it takes the package out.
HII_NOTIFICATION_QUEUE gHiiNotifications;
BOOLEAN gHiiChangesPending;

namespace {

// Two bytes of opcode header and the 16-byte GUID. A shorter opcode has no complete group to copy.
constexpr UINTN kRefreshIdGuidEnd = 18;
constexpr CHAR16 kDynamicPageCountName[] = u"DynamicPageCount";

// A closed slot stays in the array with its event and context cleared. The other slots keep their
// index, and the array is released as a whole by CloseRefreshEvents.
struct REFRESH_ID_EVENT {
  EFI_EVENT Event;           // NULL once its control was removed
  CONTROL_RECORD *Context;   // a copy of the control's fixed part
  BOOLEAN Fired;             // signalled; the refresh runs on the next pass
};

REFRESH_ID_EVENT *mRefreshEvents;
UINTN mRefreshEventCount;

// Re-parse mode is gReparseMode; this is the handle whose removal started
// it.
EFI_HII_HANDLE mPendingHandle;

// The page on screen when its formset went: shown again once the formset
// is back.
BOOLEAN mRemovedPageKept;
// Together with the form id this identifies the page again in GrowVariableCaches after the
// formset's new parse.
UINT64 mRemovedPageHandle;
UINT16 mRemovedPageFormId;

// Handles added while setup ran. Kept apart from SendForm's handle list,
// whose presence is what makes a parse a SendForm one.
EFI_HII_HANDLE *mDynamicHandles;
UINTN mDynamicHandleCount;

// The group of the first REFRESH_ID in the question's scope.
BOOLEAN FindRefreshGroup(const UINT8 *Question, EFI_GUID *Group) {
  BOOLEAN Found = FALSE;
  IfrWalkScope(Question, [&](const UINT8 *Opcode, UINTN Length) {
    if (Opcode[0] == EFI_IFR_REFRESH_ID_OP && Length >= kRefreshIdGuidEnd) {
      // The GUID starts two bytes into the opcode and may be unaligned, so it is copied as bytes.
      CopyMem(Group, Opcode + 2, sizeof(EFI_GUID));
      Found = TRUE;
    }
    return !Found;
  });
  return Found;
}

// Runs inside whatever signalled the group, possibly a driver called by
// the engine: the refresh and the driver's CHANGING wait for the main loop.
VOID EFIAPI RefreshIdEventCallback(EFI_EVENT Event, VOID *Context) {
  // Only a flag is set, so several signals before the next pass result in one refresh. Closed
  // slots have a NULL event and can't match.
  for (UINTN Index = 0; Index < mRefreshEventCount; Index++) {
    if (mRefreshEvents[Index].Event != NULL && mRefreshEvents[Index].Event == Event &&
        mRefreshEvents[Index].Context == Context) {
      mRefreshEvents[Index].Fired = TRUE;
    }
  }
}

VOID RunFiredRefreshes() {
  // The count and the slot address are read anew each round, because a driver called below may
  // cause the array to grow and move.
  for (UINTN Index = 0; Index < mRefreshEventCount; Index++) {
    REFRESH_ID_EVENT *Slot = &mRefreshEvents[Index];
    if (!Slot->Fired || Slot->Event == NULL || Slot->Context == NULL) {
      continue;
    }
    // Cleared before the work begins, so a signal that arrives during the refresh is kept for the
    // next pass.
    Slot->Fired = FALSE;
    // The driver may change the tables' events while it runs: work on a
    // copy.
    CONTROL_RECORD Control = *Slot->Context;
    RefreshControlValue(&Control);
    // The refresh serves every fired control, but only one marked for callbacks has its driver
    // called, and then after its value has been read.
    if ((Control.Flags & CONTROL_FLAG_CALLBACK) != 0) {
      SaveOldValueCopy(&Control);
      CallControlCallback(&Control, Control.QuestionId, ENGINE_ACTION_CHANGING);
    }
  }
}

// Closes the refresh-id events of one control (matched by handle,
// condition and opcode) and clears their slots.
VOID CloseRefreshEventsOf(const CONTROL_RECORD *Control) {
  for (UINTN Index = 0; Index < mRefreshEventCount; Index++) {
    REFRESH_ID_EVENT *Slot = &mRefreshEvents[Index];
    // The comparison uses the copy made when the event was created. It has to run while the live
    // record still holds its handle, condition and opcode, so RemoveDynamicFormset calls this
    // before clearing them.
    if (Slot->Event == NULL || Slot->Context == NULL || Slot->Context->HiiHandle != Control->HiiHandle ||
        Slot->Context->Condition != Control->Condition || Slot->Context->Opcode != Control->Opcode) {
      continue;
    }
    // The event is closed before its context is freed, because a notification still carries that
    // pointer.
    gBS->CloseEvent(Slot->Event);
    FreePool(Slot->Context);
    *Slot = REFRESH_ID_EVENT();
  }
}

BOOLEAN TablesParsed() {
  // The static page table doesn't count as parsed: removal and clean-up apply only to tables that
  // came from a parse.
  return gFormsetEntries != NULL && gFormsetEntryCount != 0 && gSetupTables.PageTable != NULL &&
         gSetupTables.PageTable != gSetupTables.StaticPageTable && GetPageCount() != 0;
}

// The entry of a handle; the root entry, which repeats entry 0's handle,
// is not one.
FORMSET_ENTRY *FindFormsetEntry(EFI_HII_HANDLE Handle) {
  // Index + 1 leaves out the last entry, the root. With four entries, indexes 0 to 2 are searched,
  // and with none the loop doesn't start.
  for (UINTN Index = 0; Handle != NULL && Index + 1 < gFormsetEntryCount; Index++) {
    if (gFormsetEntries[Index].Handle == Handle) {
      return &gFormsetEntries[Index];
    }
  }
  return NULL;
}

VOID ReleaseEntryPackage(FORMSET_ENTRY *Entry) {
  if (Entry->Package != NULL) {
    // The range is withdrawn while the memory still exists, so the list of known packages never
    // names a freed block.
    IfrRemovePackageRange(Entry->Package);
    FreePool(Entry->Package);
  }
  Entry->Package = NULL;
  Entry->PackageSize = 0;
}

// "DynamicPageCount" changed by Delta (never below 0), written and read
// back into engine variable 18.
VOID UpdateDynamicPageCount(INTN Delta) {
  UINT64 Count = 0;
  UINTN Size = sizeof(Count);
  // A missing variable, or one of another size, counts as zero.
  if (EFI_ERROR(gRT->GetVariable(kDynamicPageCountName, &gDynamicPageCountGuid, NULL, &Size, &Count)) ||
      Size != sizeof(Count)) {
    Count = 0;
  }
  // Only the sign of Delta matters, so each call moves the count by at most one. A zero writes the
  // present value back and still refreshes the engine's copy.
  if (Delta > 0) {
    Count++;
  } else if (Delta < 0 && Count > 0) {
    Count--;
  }
  gRT->SetVariable(const_cast<CHAR16 *>(kDynamicPageCountName), &gDynamicPageCountGuid,
                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Count), &Count);
  ReloadVariable(ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT);
}

VOID SetDefaultEntry(VARIABLE_CACHE *Cache, UINT32 Index, const VOID *Value, UINTN Size) {
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(Cache, Index);
  if (Entry == NULL) {
    return;
  }
  // The old buffer goes first, and a failed copy leaves a NULL buffer with size 0, so the two
  // fields agree either way.
  FreePool(Entry->Buffer);
  Entry->Buffer = static_cast<UINT8 *>(AllocateCopyPool(Size, Value));
  Entry->Size = Entry->Buffer != NULL ? Size : 0;
}

// The entry's package into the current tables: its class, the parse, the
// caches grown to its new variables and the page count.
EFI_STATUS ParseEntryIntoTables(FORMSET_ENTRY *Entry) {
  ReadFormsetClass(Entry);
  // Taken before the parse so the new variables can be told apart. With 20 before and 23 after,
  // indexes 20 to 22 are new.
  UINT32 Before = GetVariableCount();
  EFI_STATUS Status = ReparseFormset(Entry);
  GrowVariableCaches(Entry->Handle, Before);
  // A failed parse adds nothing to the count, but the variable is still written and reloaded.
  UpdateDynamicPageCount(EFI_ERROR(Status) ? 0 : 1);
  return Status;
}

// Both fields change together. With the mode off, a following FinishCallbackUpdates skips its step
// for the pending handle and goes straight to the leftover pages.
VOID EndReparse() {
  gReparseMode = FALSE;
  mPendingHandle = NULL;
}

// An update of a formset the engine has: the entry takes the new package
// and is parsed again, its pages taking the places of the removed ones.
VOID ApplyAddedPackage(HII_NOTIFICATION *Notification) {
  EFI_HII_HANDLE Handle = Notification->Handle;
  UINT8 *Package = Notification->Package;
  UINTN Size = Notification->PackageSize;
  // The package changes hands here. Unlinking the notification frees whatever it still holds, so
  // leaving the pointer there would free the package twice.
  Notification->Package = NULL;
  if (Package == NULL) {
    // The export made at notification time gave nothing, so it is tried once more now.
    Package = GetFormsPackage(Handle, &Size);
  }
  if (Package == NULL) {
    // There is nothing to parse, so the update ends as a plain removal and the pages marked
    // earlier are emptied.
    EndReparse();
    FinishCallbackUpdates();
    return;
  }
  FORMSET_ENTRY *Entry = FindFormsetEntry(Handle);
  if (Entry == NULL) {
    // AddDynamicFormset takes over the package, also when it fails, so it is not freed here.
    AddDynamicFormset(Handle, Package, Size);
  } else {
    if (Entry->Package != NULL && !(gReparseMode && mPendingHandle == Handle)) {
      // An add without its remove: the pages still point into the old
      // package, so they go first, as a remove would have taken them.
      if (gReparseMode && mPendingHandle != NULL) {
        // Another handle's removal is still open. It is finished first, as only one handle can be
        // pending at a time.
        FinishCallbackUpdates();
      }
      RemoveDynamicFormset(Handle);
      gReparseMode = TRUE;
      mPendingHandle = Handle;
    }
    // After a completed removal the entry has no package and this does nothing. It still matters
    // when RemoveDynamicFormset returned early because no tables were parsed.
    ReleaseEntryPackage(Entry);
    // The package is registered before the parse reads it. If that fails, the entry stays without
    // a package and the new one is freed.
    if (EFI_ERROR(IfrAddPackageRange(Package, Size))) {
      FreePool(Package);
    } else {
      Entry->Package = Package;
      Entry->PackageSize = Size;
      Entry->Parsed = FALSE;
      ParseEntryIntoTables(Entry);
    }
  }
  // The mode must last through the parse above and end before the clean-up. In the other order,
  // FinishCallbackUpdates would treat the handle as still pending and build its pages again.
  EndReparse();
  FinishCallbackUpdates();
}

VOID ApplyNotification(HII_NOTIFICATION *Notification) {
  switch (Notification->NotifyType) {
    case EFI_HII_DATABASE_NOTIFY_NEW_PACK: {
      // An open removal belongs to some earlier handle. It is closed first so the new formset
      // isn't parsed in that handle's re-parse mode.
      if (gReparseMode && mPendingHandle != NULL) {
        FinishCallbackUpdates();
      }
      UINT8 *Package = Notification->Package;
      // Taken out of the notification, which frees its package when it is unlinked.
      Notification->Package = NULL;
      AddDynamicFormset(Notification->Handle, Package, Notification->PackageSize);
      break;
    }
    case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
      if (gReparseMode && mPendingHandle != NULL) {
        FinishCallbackUpdates();
      }
      RemoveDynamicFormset(Notification->Handle);
      // The mode stays open after this notification so that a following add of the same handle can
      // reuse the removed pages. Any other new or removed package closes it first.
      gReparseMode = TRUE;
      mPendingHandle = Notification->Handle;
      break;
    case EFI_HII_DATABASE_NOTIFY_ADD_PACK:
      ApplyAddedPackage(Notification);
      break;
    default:
      break;
  }
}

// Whether a new-package notification of the handle is older than this one.
BOOLEAN HasOlderNewPackage(const HII_NOTIFICATION *Notification) {
  for (const HII_NOTIFICATION *Older = Notification->Older; Older != NULL; Older = Older->Older) {
    if (Older->Handle == Notification->Handle && Older->NotifyType == EFI_HII_DATABASE_NOTIFY_NEW_PACK) {
      return TRUE;
    }
  }
  return FALSE;
}

HII_NOTIFICATION *OlderRemoveOf(const HII_NOTIFICATION *Notification) {
  for (HII_NOTIFICATION *Older = Notification->Older; Older != NULL; Older = Older->Older) {
    if (Older->Handle == Notification->Handle && Older->NotifyType == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) {
      return Older;
    }
  }
  return NULL;
}

}  // namespace

EFI_STATUS EFIAPI HiiPackageNotifyCallback(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                           const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                           EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  (VOID)PackageType;
  (VOID)PackageGuid;
  (VOID)Package;  // the list is exported again: the database's copy may change
  // Only queues: the call comes from inside a database change, possibly one made by a driver the
  // engine has called, when the tables can't be rebuilt.
  auto *Notification = static_cast<HII_NOTIFICATION *>(AllocateZeroPool(sizeof(HII_NOTIFICATION)));
  if (Notification == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Notification->Handle = Handle;
  Notification->NotifyType = NotifyType;
  if (NotifyType == EFI_HII_DATABASE_NOTIFY_NEW_PACK || NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
    // Exported now, while the notified contents exist. If nothing comes back, the code that
    // applies the notification tries again.
    Notification->Package = GetFormsPackage(Handle, &Notification->PackageSize);
  }
  Notification->Older = gHiiNotifications.Newest;
  if (gHiiNotifications.Newest != NULL) {
    gHiiNotifications.Newest->Newer = Notification;
  } else {
    gHiiNotifications.Oldest = Notification;
  }
  gHiiNotifications.Newest = Notification;
  gHiiNotifications.Count++;
  gHiiChangesPending = TRUE;
  return EFI_SUCCESS;
}

VOID FreeHiiNotifications(VOID) {
  while (gHiiNotifications.Oldest != NULL) {
    // Unlinking moves Oldest on to the next node, which is what ends the loop.
    UnlinkHiiNotification(gHiiNotifications.Oldest);
  }
  gHiiNotifications = HII_NOTIFICATION_QUEUE();
  gHiiChangesPending = FALSE;
}

VOID UnlinkHiiNotification(HII_NOTIFICATION *Notification) {
  if (Notification == NULL) {
    return;
  }
  // A missing neighbour means the node is an end of the queue, so the queue's own pointer moves
  // instead. The node and any package it still holds are freed, so callers that walk the queue
  // must take the next link beforehand.
  if (Notification->Newer != NULL) {
    Notification->Newer->Older = Notification->Older;
  } else {
    gHiiNotifications.Newest = Notification->Older;
  }
  if (Notification->Older != NULL) {
    Notification->Older->Newer = Notification->Newer;
  } else {
    gHiiNotifications.Oldest = Notification->Newer;
  }
  if (gHiiNotifications.Count > 0) {
    gHiiNotifications.Count--;
  }
  FreePool(Notification->Package);
  FreePool(Notification);
}

EFI_STATUS RemoveHiiNotifications(UINTN Mode, EFI_HII_HANDLE Handle, HII_NOTIFICATION *Exception) {
  // In this mode the third argument is the notification to remove. In the other modes it is the
  // one to keep.
  if (Mode == HII_NOTIFICATIONS_ONE) {
    if (Exception == NULL) {
      return EFI_NOT_FOUND;
    }
    UnlinkHiiNotification(Exception);
    return EFI_SUCCESS;
  }
  // Matching by type reads the type from the exception, so that mode can't work without one.
  if ((Mode != HII_NOTIFICATIONS_OF_HANDLE && Mode != HII_NOTIFICATIONS_OF_HANDLE_AND_TYPE) ||
      (Mode == HII_NOTIFICATIONS_OF_HANDLE_AND_TYPE && Exception == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Removed = FALSE;
  for (HII_NOTIFICATION *Notification = gHiiNotifications.Newest; Notification != NULL;) {
    // Taken before a possible unlink frees the node.
    HII_NOTIFICATION *Older = Notification->Older;
    if (Notification != Exception && Notification->Handle == Handle &&
        (Mode == HII_NOTIFICATIONS_OF_HANDLE || Notification->NotifyType == Exception->NotifyType)) {
      UnlinkHiiNotification(Notification);
      Removed = TRUE;
    }
    Notification = Older;
  }
  return Removed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID CollapseHiiNotifications(VOID) {
  // The newest remove and the newest add of each handle stay.
  for (HII_NOTIFICATION *Notification = gHiiNotifications.Newest; Notification != NULL;
       Notification = Notification->Older) {
    if (Notification->NotifyType == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK ||
        Notification->NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
      // The notification is its own exception and survives, so its Older link can be read
      // afterwards. A remove, add, remove, add of one handle shrinks to the last remove and the
      // last add.
      RemoveHiiNotifications(HII_NOTIFICATIONS_OF_HANDLE_AND_TYPE, Notification->Handle, Notification);
    }
  }
  for (HII_NOTIFICATION *Notification = gHiiNotifications.Newest; Notification != NULL;) {
    HII_NOTIFICATION *Older = Notification->Older;
    EFI_HII_HANDLE Handle = Notification->Handle;
    BOOLEAN Known = FindFormsetEntry(Handle) != NULL;
    switch (Notification->NotifyType) {
      case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
        // The engine has no formset of that handle, so there is nothing to take away.
        if (!Known) {
          UnlinkHiiNotification(Notification);
          Notification = Older;
        } else if (HasOlderNewPackage(Notification)) {
          // Came and went before it was ever applied.
          RemoveHiiNotifications(HII_NOTIFICATIONS_OF_HANDLE, Handle, NULL);
          // The removal may have freed the saved neighbour too, so the walk starts again at the
          // newest. It comes to an end because at least this notification left the queue.
          Notification = gHiiNotifications.Newest;
        } else {
          // A remove reached here has no newer add paired with it, as such an add skips over its
          // remove. Anything else queued for the handle, such as an older add, is out of date.
          RemoveHiiNotifications(HII_NOTIFICATIONS_OF_HANDLE, Handle, Notification);
          // Read from the surviving node, since the neighbour saved at the top may just have been
          // freed.
          Notification = Notification->Older;
        }
        break;
      case EFI_HII_DATABASE_NOTIFY_ADD_PACK:
        if (!Known) {
          UnlinkHiiNotification(Notification);
          Notification = Older;
        } else if (gReparseMode && mPendingHandle == Handle) {
          // The pages are already removed and waiting, so the newest add is enough and a queued
          // remove would only repeat that work.
          RemoveHiiNotifications(HII_NOTIFICATIONS_OF_HANDLE, Handle, Notification);
          Notification = Notification->Older;
        } else {
          // Its remove stays with it.
          HII_NOTIFICATION *Remove = OlderRemoveOf(Notification);
          // Skips past the remove on purpose. Visited by itself, it would drop every other
          // notification of the handle, this add included.
          Notification = Remove != NULL ? Remove->Older : Notification->Older;
        }
        break;
      default:
        Notification = Older;
        break;
    }
  }
}

VOID ProcessHiiNotifications(VOID) {
  // The driver being called may still depend on the present tables. The queue and the pending flag
  // stay as they are for a later pass.
  if (IsDriverCallInProgress()) {
    return;
  }
  if (gHiiNotifications.Oldest != NULL) {
    CollapseHiiNotifications();
    // What drivers queue while these are applied waits for the next pass,
    // collapsed with its neighbours.
    HII_NOTIFICATION *Last = gHiiNotifications.Newest;
    for (BOOLEAN Done = Last == NULL; !Done;) {
      HII_NOTIFICATION *Notification = gHiiNotifications.Oldest;
      // Compared before the node is applied and freed. New arrivals join after Last, so the loop
      // ends even if applying one notification queues another.
      Done = Notification == Last || Notification == NULL;
      if (Notification != NULL) {
        ApplyNotification(Notification);
        UnlinkHiiNotification(Notification);
      }
    }
  }
  // Runs after the packages are applied, so events of controls removed in this pass are already
  // closed and don't fire.
  RunFiredRefreshes();
  // Anything queued during the pass keeps the flag up.
  gHiiChangesPending = gHiiNotifications.Oldest != NULL;
}

EFI_STATUS AddDynamicFormset(EFI_HII_HANDLE Handle, UINT8 *Package, UINTN PackageSize) {
  if (gFormsetEntries == NULL || gFormsetEntryCount == 0) {
    // The package belongs to this function from the call on: each failure frees it, and success
    // hands it to the new entry.
    FreePool(Package);
    return EFI_NOT_READY;
  }
  if (Package == NULL) {
    Package = GetFormsPackage(Handle, &PackageSize);
    if (Package == NULL) {
      return EFI_NOT_FOUND;
    }
  }
  // Both arrays are enlarged before a count changes. A later failure leaves the counts as they
  // were, and the spare slot is simply used next time.
  auto *Handles = static_cast<EFI_HII_HANDLE *>(ReallocatePoolZeroed(
      mDynamicHandles, mDynamicHandleCount * sizeof(EFI_HII_HANDLE), (mDynamicHandleCount + 1) * sizeof(EFI_HII_HANDLE)));
  if (Handles == NULL) {
    FreePool(Package);
    return EFI_OUT_OF_RESOURCES;
  }
  mDynamicHandles = Handles;
  auto *Entries = static_cast<FORMSET_ENTRY *>(ReallocatePoolZeroed(
      gFormsetEntries, gFormsetEntryCount * sizeof(FORMSET_ENTRY), (gFormsetEntryCount + 1) * sizeof(FORMSET_ENTRY)));
  if (Entries == NULL) {
    FreePool(Package);
    return EFI_OUT_OF_RESOURCES;
  }
  // Stored at once because the old block is gone after a successful reallocation. FORMSET_ENTRY
  // pointers taken before this call no longer hold.
  gFormsetEntries = Entries;
  if (EFI_ERROR(IfrAddPackageRange(Package, PackageSize))) {
    FreePool(Package);
    return EFI_OUT_OF_RESOURCES;
  }
  mDynamicHandles[mDynamicHandleCount++] = Handle;
  // The root entry stays last.
  gFormsetEntries[gFormsetEntryCount] = gFormsetEntries[gFormsetEntryCount - 1];
  // The root has just been copied one place up, and its old place becomes the new entry. With four
  // entries the root moves from index 3 to 4, the new one takes 3, and the count becomes 5.
  FORMSET_ENTRY *Entry = &gFormsetEntries[gFormsetEntryCount - 1];
  *Entry = FORMSET_ENTRY();
  gFormsetEntryCount++;
  Entry->Package = Package;
  Entry->PackageSize = PackageSize;
  Entry->Handle = Handle;
  // The entry and its handle stay recorded even when the parse reports an error.
  return ParseEntryIntoTables(Entry);
}

EFI_STATUS RemoveDynamicFormset(EFI_HII_HANDLE Handle) {
  if (!TablesParsed() || Handle == NULL) {
    return EFI_NOT_READY;
  }
  UINT64 Owner = reinterpret_cast<UINT64>(Handle);
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page->HiiHandle != Owner) {
      continue;
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control == NULL || Control->HiiHandle == 0) {
        continue;
      }
      // Must come before the fields below are cleared, because the event is found by exactly those
      // fields.
      if ((Control->Flags & CONTROL_FLAG_REFRESH_EVENT) != 0) {
        CloseRefreshEventsOf(Control);
      }
      // The package they point into is freed below.
      Control->HiiHandle = 0;
      Control->Opcode = 0;
      Control->Condition = 0;
      MarkControlRecordRemoved(Page->ControlOffsets[Position]);
    }
    SETUP_PAGE_NODE *Node = FrontEnd()->FindPage(Page->PageId);
    // A node is handed over only if it still stands for this page: same form and same handle.
    if (Node != NULL && Node->FormId == Page->FormId && Node->HiiHandle == Page->HiiHandle) {
      FrontEnd()->AppendRemovedPageNode(Node);
    }
    // Remembered so the user returns to the same form once the formset is parsed again.
    if (FrontEnd()->PageOnScreen() != 0 && FrontEnd()->PageOnScreen() == Page->PageId) {
      mRemovedPageKept = TRUE;
      mRemovedPageHandle = Page->HiiHandle;
      mRemovedPageFormId = Page->FormId;
    }
    // The marker lets FinishCallbackUpdates find pages nothing has replaced. It is set last
    // because the node check and the remembered page need the real handle.
    Page->HiiHandle = PAGE_HANDLE_REMOVED;
  }
  UpdateDynamicPageCount(-1);
  // The entry keeps its place and handle without a package, so a later add for the handle finds it
  // and no second entry is made.
  if (FORMSET_ENTRY *Entry = FindFormsetEntry(Handle)) {
    ReleaseEntryPackage(Entry);
    Entry->Class = 0;
    Entry->SubClass = 0;
    Entry->Parsed = FALSE;
  }
  return EFI_SUCCESS;
}

VOID GrowVariableCaches(EFI_HII_HANDLE Handle, UINT32 OldCount) {
  UINT32 Count = GetVariableCount();
  // The new indexes are filled only if all three caches have grown, as the loop below writes to
  // the defaults at those indexes.
  if (Count > OldCount && !EFI_ERROR(GrowVariableCache(&gCurrentValues, Count)) &&
      !EFI_ERROR(GrowVariableCache(&gStandardDefaults, Count)) &&
      !EFI_ERROR(GrowVariableCache(&gManufacturingDefaults, Count))) {
    for (UINT32 Index = OldCount; Index < Count; Index++) {
      UINTN Size = 0;
      VOID *Stored = ReadVariableByIndex(Index, &Size);
      if (Stored != NULL && Size != 0) {
        // What is stored at this moment becomes both defaults of a new variable. A variable
        // without stored data gets no entry here.
        SetDefaultEntry(&gStandardDefaults, Index, Stored, Size);
        SetDefaultEntry(&gManufacturingDefaults, Index, Stored, Size);
      }
      FreePool(Stored);
    }
  }
  UINT64 Owner = reinterpret_cast<UINT64>(Handle);
  // Current values take the defaults only for variables new with this
  // parse, that is from index OldCount on.
  UINT32 Threshold = OldCount != 0 ? OldCount - 1 : 0;
  for (UINT32 Index = 1; Handle != NULL && Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page->HiiHandle != Owner) {
      continue;
    }
    // A page of a dynamic formset without a parent is hung under the dynamic list page.
    if ((Page->Flags & PAGE_FLAG_DYNAMIC_FORMSET) != 0 && Page->ParentPageId == 0) {
      Page->ParentPageId = gDynamicListPageId;
    }
    FrontEnd()->BuildPages(Index, Index + 1);
    ApplyPageDefaults(Page, Threshold);
  }
  if (mRemovedPageKept) {
    // If the formset came back without the remembered form, the list page is shown instead.
    UINT32 Shown = gDynamicListPageId;
    for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
      const PAGE_RECORD *Page = GetPageRecord(Index);
      if (Page->HiiHandle == mRemovedPageHandle && Page->FormId == mRemovedPageFormId) {
        Shown = Page->PageId;
        break;
      }
    }
    // Cleared before the page is shown, so the return happens once for each removal.
    mRemovedPageKept = FALSE;
    FrontEnd()->ShowPage(Shown);
  }
}

EFI_STATUS FinishCallbackUpdates(VOID) {
  if (!TablesParsed()) {
    return EFI_UNSUPPORTED;
  }
  if (gReparseMode && mPendingHandle != NULL) {
    EFI_HII_HANDLE Handle = mPendingHandle;
    mPendingHandle = NULL;
    gReparseMode = FALSE;
    // Passing the present count means no variable is new. The call is made for its other work:
    // building the handle's pages and bringing back the page that was on screen.
    GrowVariableCaches(Handle, GetVariableCount());
  }
  // A removed page that nothing took the place of stays as an empty page:
  // its control records may already serve another page.
  for (UINT32 Index = 1; Index < GetPageCount(); Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    // Page 0 is left out, as in the other page loops. The records stay where they are, and only
    // the page's count drops to zero.
    if (Page->HiiHandle == PAGE_HANDLE_REMOVED) {
      Page->HiiHandle = 0;
      Page->ControlCount = 0;
    }
  }
  if (!gReparseMode) {
    ClearRemovedControlRecords();
  }
  return EFI_SUCCESS;
}

EFI_HII_HANDLE GetPendingReparseHandle(VOID) { return gReparseMode ? mPendingHandle : NULL; }

// Handles are not taken off the list when their formset is removed, so the answer stays TRUE until
// FreeDynamicFormsetState.
BOOLEAN IsDynamicFormsetHandle(EFI_HII_HANDLE Handle) {
  for (UINTN Index = 0; Index < mDynamicHandleCount; Index++) {
    if (mDynamicHandles[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID FreeDynamicFormsetState(VOID) {
  // The queue and the refresh events are not part of this; FreeHiiNotifications and
  // CloseRefreshEvents release those.
  FreePool(mDynamicHandles);
  mDynamicHandles = NULL;
  mDynamicHandleCount = 0;
  mPendingHandle = NULL;
  gReparseMode = FALSE;
  mRemovedPageKept = FALSE;
  mRemovedPageHandle = 0;
  mRemovedPageFormId = 0;
}

EFI_STATUS CreateRefreshIdEvent(const CONTROL_RECORD *Control) {
  EFI_GUID Group;
  // The control holds its opcode's address as an integer. Unsupported here means the question has
  // no refresh group.
  if (Control == NULL || !FindRefreshGroup(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode)), &Group)) {
    return EFI_UNSUPPORTED;
  }
  // A copy of its own, since the control's record can change or be removed while the event exists.
  // Its address also serves to tell the events apart in the callback.
  auto *Context = static_cast<CONTROL_RECORD *>(AllocateCopyPool(sizeof(CONTROL_RECORD), Control));
  auto *Grown = static_cast<REFRESH_ID_EVENT *>(ReallocatePoolZeroed(
      mRefreshEvents, mRefreshEventCount * sizeof(REFRESH_ID_EVENT), (mRefreshEventCount + 1) * sizeof(REFRESH_ID_EVENT)));
  if (Context == NULL || Grown == NULL) {
    FreePool(Context);
    if (Grown != NULL) {
      // The old array is already freed when the growth succeeded, so the new pointer must be kept
      // even though the copy failed.
      mRefreshEvents = Grown;
    }
    return EFI_OUT_OF_RESOURCES;
  }
  mRefreshEvents = Grown;
  EFI_EVENT Event = NULL;
  // Created as a member of the group, so signalling any event of that group runs the callback.
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshIdEventCallback, Context, &Group,
                                   &Event)) ||
      Event == NULL) {
    FreePool(Context);
    return EFI_UNSUPPORTED;
  }
  mRefreshEvents[mRefreshEventCount].Event = Event;
  mRefreshEvents[mRefreshEventCount].Context = Context;
  mRefreshEvents[mRefreshEventCount].Fired = FALSE;
  // Raised only once the slot is complete, because the callback and the other loops trust every
  // slot below the count.
  mRefreshEventCount++;
  return EFI_SUCCESS;
}

// Slots already closed for removed controls are included.
UINTN GetRefreshIdEventCount(VOID) { return mRefreshEventCount; }

VOID CloseRefreshEvents(VOID) {
  for (UINTN Index = 0; Index < mRefreshEventCount; Index++) {
    // A slot closed earlier has no event left. The others are closed before their context and the
    // array are freed, so no callback can meet freed memory.
    if (mRefreshEvents[Index].Event != NULL) {
      gBS->CloseEvent(mRefreshEvents[Index].Event);
    }
    FreePool(mRefreshEvents[Index].Context);
  }
  FreePool(mRefreshEvents);
  mRefreshEvents = NULL;
  mRefreshEventCount = 0;
}
