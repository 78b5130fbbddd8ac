// The platform's start-failure status and its evaluator (outside
// interfaces): after a failed start the platform may ask the user whether
// to enter setup before the boot goes on. Only the calls the boot flow
// makes are declared.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gStartFailureStatusGuid = {
    0x3EBBF3E6, 0x455B, 0x4526, {0x86, 0x45, 0xAE, 0x5D, 0xF3, 0x27, 0xFB, 0xCD}};
inline constexpr EFI_GUID gStartFailureEvaluatorGuid = {
    0xE9B69347, 0x0A01, 0x43BE, {0x99, 0xC1, 0x85, 0xC0, 0xE1, 0x46, 0xD4, 0xE0}};

struct START_FAILURE_STATUS_INTERFACE;

typedef UINT64(EFIAPI *START_FAILURE_ASK)(START_FAILURE_STATUS_INTERFACE *This, UINT8 *Answer);
typedef UINT64(EFIAPI *START_FAILURE_REFRESH)(START_FAILURE_STATUS_INTERFACE *This);

struct START_FAILURE_STATUS_INTERFACE {
  UINT8 Flags[8];  // bytes 1 and 2: failure flags
  START_FAILURE_ASK AskUser;
  VOID *Reserved[2];
  START_FAILURE_REFRESH Refresh;
};
static_assert(OFFSET_OF(START_FAILURE_STATUS_INTERFACE, Refresh) == 8 + 3 * sizeof(VOID *), "fourth function");

// 0: the start failure is the platform's to handle through the user.
struct START_FAILURE_EVALUATOR {
  UINTN(EFIAPI *Evaluate)(START_FAILURE_STATUS_INTERFACE *Status);
};
