// A stand-in for the selection popup's boot menu choice until it is built:
// delete this file when the module defines it. It does nothing, so a hook
// that lists it runs as if the board had left that step out.
#include "engine/core/popups/SelectionPopup.h"

VOID BootSelectedThenOthers(VOID) {}
