#include "engine/forms/DynamicFormsets.h"

#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/FormsetParser.h"
#include "engine/forms/IfrCursor.h"
#include "engine/forms/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

HII_NOTIFICATION_QUEUE gHiiNotifications;
BOOLEAN gHiiChangesPending;

namespace {

constexpr UINTN kRefreshIdGuidEnd = 18;

struct REFRESH_ID_EVENT {
  EFI_EVENT Event;
  CONTROL_RECORD *Context;  // a copy of the control's fixed part
};

REFRESH_ID_EVENT *mRefreshEvents;
UINTN mRefreshEventCount;

// The group of the first REFRESH_ID in the question's scope.
BOOLEAN FindRefreshGroup(const UINT8 *Question, EFI_GUID *Group) {
  BOOLEAN Found = FALSE;
  IfrWalkScope(Question, [&](const UINT8 *Opcode, UINTN Length) {
    if (Opcode[0] == EFI_IFR_REFRESH_ID_OP && Length >= kRefreshIdGuidEnd) {
      CopyMem(Group, Opcode + 2, sizeof(EFI_GUID));
      Found = TRUE;
    }
    return !Found;
  });
  return Found;
}

VOID EFIAPI RefreshIdEventCallback(EFI_EVENT Event, VOID *Context) {
  (VOID)Event;
  CONTROL_RECORD *Control = static_cast<CONTROL_RECORD *>(Context);
  RefreshControlValue(Control);
  if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0) {
    CallControlCallback(Control, Control->QuestionId, ENGINE_ACTION_CHANGING);
  }
}

}  // namespace

EFI_STATUS EFIAPI HiiPackageNotifyCallback(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                           const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                           EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  (VOID)PackageType;
  (VOID)PackageGuid;
  (VOID)Package;  // the list is exported again: the database's copy may change
  auto *Notification = static_cast<HII_NOTIFICATION *>(AllocateZeroPool(sizeof(HII_NOTIFICATION)));
  if (Notification == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Notification->Handle = Handle;
  Notification->NotifyType = NotifyType;
  if (NotifyType == EFI_HII_DATABASE_NOTIFY_NEW_PACK || NotifyType == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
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
  for (HII_NOTIFICATION *Notification = gHiiNotifications.Oldest; Notification != NULL;) {
    HII_NOTIFICATION *Newer = Notification->Newer;
    FreePool(Notification->Package);
    FreePool(Notification);
    Notification = Newer;
  }
  gHiiNotifications = HII_NOTIFICATION_QUEUE();
  gHiiChangesPending = FALSE;
}

EFI_STATUS CreateRefreshIdEvent(const CONTROL_RECORD *Control) {
  EFI_GUID Group;
  if (Control == NULL || !FindRefreshGroup(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode)), &Group)) {
    return EFI_UNSUPPORTED;
  }
  auto *Context = static_cast<CONTROL_RECORD *>(AllocateCopyPool(sizeof(CONTROL_RECORD), Control));
  auto *Grown = static_cast<REFRESH_ID_EVENT *>(ReallocatePoolZeroed(
      mRefreshEvents, mRefreshEventCount * sizeof(REFRESH_ID_EVENT), (mRefreshEventCount + 1) * sizeof(REFRESH_ID_EVENT)));
  if (Context == NULL || Grown == NULL) {
    FreePool(Context);
    if (Grown != NULL) {
      mRefreshEvents = Grown;
    }
    return EFI_OUT_OF_RESOURCES;
  }
  mRefreshEvents = Grown;
  EFI_EVENT Event = NULL;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshIdEventCallback, Context, &Group,
                                   &Event)) ||
      Event == NULL) {
    FreePool(Context);
    return EFI_UNSUPPORTED;
  }
  mRefreshEvents[mRefreshEventCount].Event = Event;
  mRefreshEvents[mRefreshEventCount].Context = Context;
  mRefreshEventCount++;
  return EFI_SUCCESS;
}

UINTN GetRefreshIdEventCount(VOID) { return mRefreshEventCount; }

VOID CloseRefreshEvents(VOID) {
  for (UINTN Index = 0; Index < mRefreshEventCount; Index++) {
    if (mRefreshEvents[Index].Event != NULL) {
      gBS->CloseEvent(mRefreshEvents[Index].Event);
    }
    FreePool(mRefreshEvents[Index].Context);
  }
  FreePool(mRefreshEvents);
  mRefreshEvents = NULL;
  mRefreshEventCount = 0;
}

// Stand-in until package notifications are queued: nothing to apply.
EFI_STATUS FinishCallbackUpdates(VOID) { return EFI_SUCCESS; }
