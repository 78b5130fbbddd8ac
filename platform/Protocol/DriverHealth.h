// Driver Health: a driver reports the health of the controllers it
// manages, the messages that go with it and a form for what needs
// configuring, and repairs them on request. The protocol stands on the
// driver's own handle.
#pragma once

#include "platform/Protocol/HiiPackages.h"

inline constexpr EFI_GUID gEfiDriverHealthProtocolGuid = {
    0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}};

typedef UINT32 EFI_DRIVER_HEALTH_STATUS;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusHealthy = 0;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusRepairRequired = 1;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusConfigurationRequired = 2;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusFailed = 3;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusReconnectRequired = 4;
constexpr EFI_DRIVER_HEALTH_STATUS EfiDriverHealthStatusRebootRequired = 5;

// One message; a list ends at a record whose HiiHandle is NULL. The caller
// frees a list it is given.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};

// Progress of a repair: Value of Limit steps done.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR_NOTIFY)(IN UINTN Value, IN UINTN Limit);

struct EFI_DRIVER_HEALTH_PROTOCOL;

// No controller: the driver as a whole; no child: the controller itself.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_GET_HEALTH_STATUS)(
    IN EFI_DRIVER_HEALTH_PROTOCOL *This, IN EFI_HANDLE ControllerHandle OPTIONAL,
    IN EFI_HANDLE ChildHandle OPTIONAL, OUT EFI_DRIVER_HEALTH_STATUS *HealthStatus,
    OUT EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList OPTIONAL, OUT EFI_HII_HANDLE *FormHiiHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR)(IN EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                      IN EFI_HANDLE ControllerHandle,
                                                      IN EFI_HANDLE ChildHandle OPTIONAL,
                                                      IN EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify OPTIONAL);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR Repair;
};
