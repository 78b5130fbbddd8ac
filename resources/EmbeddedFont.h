// The TrueType font the firmware carries (Open Sans Regular), compiled in
// at build time from the installed font file.
#pragma once

#include "platform/Uefi.h"

extern const UINT8 gEmbeddedFont[];
extern const UINTN gEmbeddedFontSize;
