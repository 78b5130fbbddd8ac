// A stand-in for the port names of boot options until it is built: delete this
// file when the module defines these functions. Each does nothing (or reports
// nothing found), so a hook that lists it runs as if the board had left that
// step out.
#include "engine/core/boot/BootPortNames.h"

VOID NameBootOptionsByPort(VOID) {}
