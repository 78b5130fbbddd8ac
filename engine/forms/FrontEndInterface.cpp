// The one way from the engine to the setup front end.
#include "engine/forms/FrontEndInterface.h"

namespace {

const FRONT_END_INTERFACE *mFrontEnd = NULL;

}  // namespace

VOID RegisterFrontEnd(const FRONT_END_INTERFACE *Interface) { mFrontEnd = Interface; }

const FRONT_END_INTERFACE *FrontEnd(VOID) { return mFrontEnd != NULL ? mFrontEnd : &gFrontEndStandIn; }

VOID SelectDisplayModeHook(VOID) { FrontEnd()->SelectDisplayMode(); }
