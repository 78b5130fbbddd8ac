// Formsets that change at run time: refresh-id events and queued HII
// package changes.
#pragma once

#include "platform/Protocol/HiiDatabase.h"

struct CONTROL_RECORD;

// One queued package change. The package (types 1 and 8) is exported
// when the change is queued.
struct HII_NOTIFICATION {
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
  UINT8 *Package;
  UINTN PackageSize;
  HII_NOTIFICATION *Newer;
  HII_NOTIFICATION *Older;
};

struct HII_NOTIFICATION_QUEUE {
  HII_NOTIFICATION *Newest;
  HII_NOTIFICATION *Oldest;
  UINTN Count;
};

extern HII_NOTIFICATION_QUEUE gHiiNotifications;
// Set by every queued change, cleared once the queue was applied.
extern BOOLEAN gHiiChangesPending;

// The HII Database notify function of forms packages: it only queues;
// the tables change on the next pass of the main loop.
EFI_STATUS EFIAPI HiiPackageNotifyCallback(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                           const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                           EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);
// Drops every queued change.
VOID FreeHiiNotifications(VOID);

// An event in the group of the REFRESH_ID in the control's scope; its
// notify function refreshes the control's value. EFI_UNSUPPORTED when
// there is no such opcode or no event.
EFI_STATUS CreateRefreshIdEvent(const CONTROL_RECORD *Control);
UINTN GetRefreshIdEventCount(VOID);

// Closes every refresh-id event of the engine and frees what it kept with
// each.
VOID CloseRefreshEvents(VOID);

// After a driver callback: ends a pending re-parse (the caches grow for
// its handle) and turns the pages still marked removed into empty pages.
// EFI_UNSUPPORTED without parsed tables.
EFI_STATUS FinishCallbackUpdates(VOID);

// Applies the queued package changes and the refresh-id events that fired
// since the last pass; the graphical main loop calls it on every pass.
// Nothing happens while an engine call into a driver is on the stack.
VOID ProcessHiiNotifications(VOID);
// At most one remove and one add per handle; changes of handles without a
// formset entry are dropped, new packages kept.
VOID CollapseHiiNotifications(VOID);
// Mode 0: the given notification only; 1: every one of the handle but the
// exception (NULL: all of them); 3: every one of the handle with the
// exception's type but the exception. EFI_NOT_FOUND when nothing was
// removed.
constexpr UINTN HII_NOTIFICATIONS_ONE = 0;
constexpr UINTN HII_NOTIFICATIONS_OF_HANDLE = 1;
constexpr UINTN HII_NOTIFICATIONS_OF_HANDLE_AND_TYPE = 3;
EFI_STATUS RemoveHiiNotifications(UINTN Mode, EFI_HII_HANDLE Handle, HII_NOTIFICATION *Exception);
VOID UnlinkHiiNotification(HII_NOTIFICATION *Notification);

// A formset entry for a handle that arrived while setup runs, parsed into
// the current tables. Takes the package (NULL: exported now), also when
// it fails.
EFI_STATUS AddDynamicFormset(EFI_HII_HANDLE Handle, UINT8 *Package, UINTN PackageSize);
// Marks the handle's pages removed (handle 0xFFFF) and their controls
// (handle 0, no opcode), closes their refresh-id events and empties the
// handle's formset entry, whose package is freed.
EFI_STATUS RemoveDynamicFormset(EFI_HII_HANDLE Handle);
// After the handle's formset was parsed again: the value caches of the
// variables from OldCount on, the front end's pages and the defaults of
// the handle's pages, and the page that was on screen when it went.
VOID GrowVariableCaches(EFI_HII_HANDLE Handle, UINT32 OldCount);

// The handle whose removal started the re-parse, NULL when none is pending.
EFI_HII_HANDLE GetPendingReparseHandle(VOID);
// Handles AddDynamicFormset added; they never make a setup run a SendForm
// one.
BOOLEAN IsDynamicFormsetHandle(EFI_HII_HANDLE Handle);
// With the parsed tables: forgets the re-parse, the removed page and the
// dynamically added handles.
VOID FreeDynamicFormsetState(VOID);
