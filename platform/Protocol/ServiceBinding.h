// Service binding: how a network driver hands out per-user children.
#pragma once

#include "platform/Uefi.h"

struct EFI_SERVICE_BINDING_PROTOCOL {
  // *ChildHandle NULL: a new handle is made for the child.
  EFI_STATUS(EFIAPI *CreateChild)(IN EFI_SERVICE_BINDING_PROTOCOL *This, IN OUT EFI_HANDLE *ChildHandle);
  EFI_STATUS(EFIAPI *DestroyChild)(IN EFI_SERVICE_BINDING_PROTOCOL *This, IN EFI_HANDLE ChildHandle);
};
