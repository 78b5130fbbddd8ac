// The vendor's capsule header in front of a firmware image in a capsule
// file: skipped when it is there and fits the file.
#pragma once

#include "platform/Uefi.h"

// Moves Image past the header and shrinks Size by its image offset when
// the file holds a whole header that names the file's own size and an
// image inside it; otherwise leaves both as they are.
VOID SkipVendorCapsuleHeader(const UINT8 **Image, UINTN *Size);
