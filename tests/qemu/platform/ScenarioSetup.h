// The platform's state a scenario starts from: its boot options, order,
// "BootNext" and time-out, read from a small text file beside the
// platform on its boot volume. One setting a line:
//
//   option NNNN FILE DESCRIPTION   Boot#### launching \EFI\KOVA\FILE on this volume
//   order NNNN NNNN ...            BootOrder
//   next NNNN                      BootNext
//   timeout SECONDS                Timeout
//
// The firmware's own boot options and hot keys are removed first, so the
// setup driver finds only the scenario's.
#pragma once

#include "platform/Uefi.h"

// Reads a whole file of the volume into a new pool buffer.
EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, UINT8 **Data, UINTN *Size);

EFI_STATUS ApplyScenario(EFI_HANDLE Volume, const CHAR8 *Text, UINTN Size);
