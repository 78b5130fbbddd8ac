// The language table and the sign-on strings (the setup title and the
// version line) of the driver's own package.
#pragma once

#include "platform/Uefi.h"

VOID BuildLanguageList(VOID);
VOID FreeLanguageList(VOID);
// The format with the board's version filled in, in a new string.
EFI_STATUS FormatVersionText(const CHAR16 *Format, CHAR16 **Text);
// Rewrites the sign-on strings in every language of the package: the
// version line takes the board's version, or the built-in one when the
// board cannot tell it.
VOID UpdateSignOnStrings(VOID);
