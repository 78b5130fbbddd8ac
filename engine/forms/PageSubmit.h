// Moving values between the current cache and storage outside the main
// save: the pending-reset flag and the save of the legacy device order.
#pragma once

#include "engine/forms/VariableCache.h"

// Set when a reset is due as setup ends; the main save records it in the
// variable of varstore 0xF017.
extern UINT8 gResetRequired;

// Writes "LegacyDevOrder" from the cache entry of engine variable 8 (its
// groups in "BootOrder" order; devices left out of a group take its
// disabled-marker slots as disabled entries) and "DisabledDevs". The entry
// keeps the groups in the new order with their markers. Nothing is written
// without "BootOrder". The first write failure, or EFI_SUCCESS.
EFI_STATUS WriteLegacyDeviceOrder(VARIABLE_CACHE_ENTRY *Entry);
