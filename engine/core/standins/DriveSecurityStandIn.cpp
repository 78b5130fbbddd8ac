// A stand-in for the drive password watch until it is built: delete this file
// when the module defines these functions. Each does nothing (or reports
// nothing found), so a hook that lists it runs as if the board had left that
// step out.
#include "engine/core/security/DriveSecurity.h"

BOOLEAN WatchDriveSecurity(VOID) { return FALSE; }
