// Small conveniences over the boot services.
#pragma once

#include "platform/Uefi.h"

// The configuration-table entry with the GUID; EFI_NOT_FOUND when absent.
EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);

// Creates a notify-signal event, registers it for arrivals of the protocol
// and signals it once, so the notify function also sees instances that
// were installed before. NULL on failure (nothing is left behind).
EFI_EVENT EfiCreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                       VOID **Registration);

// Signals an event group once: creates a member with an empty notify
// function, signals it and closes it.
EFI_STATUS EfiSignalEventGroup(const EFI_GUID *EventGroup);

// An empty notify function, for events that exist only to be signalled.
VOID EFIAPI EfiEventEmptyFunction(EFI_EVENT Event, VOID *Context);
