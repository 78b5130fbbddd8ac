// The front end's part of the driver entry. Until the graphical setup
// registers an interface of its own, the text menu answers every entry but
// one: the display mode is already the front end's choice.
#include "engine/core/post/DriverEntry.h"
#include "engine/forms/FrontEndInterface.h"
#include "frontend/DisplayMode.h"

namespace {

FRONT_END_INTERFACE mTextMenuFrontEnd;

}  // namespace

EFI_STATUS FrontEndDriverEntry(EFI_HANDLE ImageHandle) {
  mTextMenuFrontEnd = gFrontEndStandIn;
  mTextMenuFrontEnd.SelectDisplayMode = SelectDisplayMode;
  RegisterFrontEnd(&mTextMenuFrontEnd);
  return EFI_SUCCESS;
}
