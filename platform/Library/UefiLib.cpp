/*
 * Looks up configuration tables and wraps the create, signal and close steps of boot-service
 * events. The functions work through gST and gBS, which must be set first; while the pointer they
 * need is NULL they fail with a status or a NULL event.
 */
#include "platform/Library/UefiLib.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table) {
  if (TableGuid == NULL || Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  if (gST == NULL || gST->ConfigurationTable == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    // The first match wins, and the caller gets the pointer stored in the entry, not a copy of the
    // table.
    if (CompareGuid(&Entry.VendorGuid, TableGuid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_EVENT EfiCreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                       VOID **Registration) {
  if (ProtocolGuid == NULL || NotifyFunction == NULL || gBS == NULL) {
    return NULL;
  }
  // A caller that never looks the new instances up needs no key of its own.
  VOID *UnusedRegistration = NULL;
  if (Registration == NULL) {
    Registration = &UnusedRegistration;
  }
  EFI_EVENT Event = NULL;
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  if (!EFI_ERROR(Status)) {
    // Signalling comes after registration: in the reverse order, an instance installed between the
    // two steps would go unnoticed.
    Status = gBS->SignalEvent(Event);
  }
  if (EFI_ERROR(Status)) {
    // Nothing may stay behind; a close that fails leaves nothing to retry.
    gBS->CloseEvent(Event);
    return NULL;
  }
  return Event;
}

EFI_STATUS EfiSignalEventGroup(const EFI_GUID *EventGroup) {
  if (EventGroup == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gBS == NULL) {
    return EFI_NOT_READY;
  }
  EFI_EVENT Event = NULL;
  // The event joins EventGroup on creation, so signalling this one member also signals the group's
  // other events.
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EfiEventEmptyFunction,
                                         NULL, EventGroup, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS SignalStatus = gBS->SignalEvent(Event);
  EFI_STATUS CloseStatus = gBS->CloseEvent(Event);
  // The event is closed even when signalling fails. The signal error then takes precedence, and a
  // close error shows only after a successful signal.
  return EFI_ERROR(SignalStatus) ? SignalStatus : CloseStatus;
}

VOID EFIAPI EfiEventEmptyFunction(EFI_EVENT Event, VOID *Context) {}
