#include "engine/core/post/BootGraphicsTable.h"

// No table is published until the quiet-boot logo draws one.
VOID ClearBootLogoDisplayed(VOID) {}
VOID RemoveBootLogoTable(VOID) {}

VOID *gBootGraphicsTable = NULL;
UINTN gBootGraphicsTableKey = 0;
