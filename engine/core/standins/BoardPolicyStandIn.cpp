// A stand-in for the board's post and boot policy until it is built: delete
// this file when the module defines these functions. Each does nothing (or
// reports nothing found), so a hook that lists it runs as if the board had
// left that step out.
#include "engine/core/hooks/BoardPolicy.h"

VOID WipeLegacyTableCopy(VOID) {}
VOID CopyTablesToLegacyRegion(VOID) {}
