// A stand-in for the logo module's hooks until it is built: delete this file
// when the module defines these functions. Each does nothing (or reports
// nothing found), so a hook that lists it runs as if the board had left that
// step out.
#include "engine/core/post/PostLogo.h"

VOID DrawPostLogo(VOID) {}
VOID DrawLargeScreenLogo(VOID) {}
VOID BoardImageHook(VOID) {}
