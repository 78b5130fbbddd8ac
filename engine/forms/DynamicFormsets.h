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

// After a driver callback: applies the package changes it queued.
EFI_STATUS FinishCallbackUpdates(VOID);

// Applies the queued package changes; the graphical main loop calls it on
// every pass. Nothing happens while an engine call into a driver is on the
// stack.
VOID ProcessHiiNotifications(VOID);
VOID CollapseHiiNotifications(VOID);
// Mode 0: the given notification only; 1: every one of the handle but the
// exception; 3: every one of the handle with the exception's type but the
// exception. EFI_NOT_FOUND when nothing was removed.
EFI_STATUS RemoveHiiNotifications(UINTN Mode, EFI_HII_HANDLE Handle, HII_NOTIFICATION *Exception);
VOID UnlinkHiiNotification(HII_NOTIFICATION *Notification);

EFI_STATUS AddDynamicFormset(EFI_HII_HANDLE Handle, UINT8 *Package, UINTN PackageSize);
EFI_STATUS RemoveDynamicFormset(EFI_HII_HANDLE Handle);
VOID GrowVariableCaches(EFI_HII_HANDLE Handle, UINT32 OldCount);
