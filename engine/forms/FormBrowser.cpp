#include "engine/forms/FormBrowser.h"

#include "engine/core/BootFlow.h"
#include "engine/core/DriverEntry.h"
#include "engine/core/MessageBox.h"
#include "engine/core/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "frontend/FrontEnd.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// Showing forms for other drivers needs the parser and the graphical
// setup; until then the browser answers that it cannot.
EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                  const CHAR16 *VariableName) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_FORM_BROWSER2_PROTOCOL gFormBrowser2 = {SendForm, BrowserCallback};

BOOLEAN gSendFormBusy;

EFI_STATUS RunSetupForSendForm(VOID) {
  gSendFormBusy = TRUE;
  UpdateSignOnStrings();
  EFI_STATUS Status = RunGraphicalSetup(gImageHandle, gST);
  gSendFormBusy = FALSE;
  return Status;
}

VOID RemoveExistingFormBrowser(VOID) {
  UINTN Size = 0;
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gEfiFormBrowser2ProtocolGuid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) {
    return;
  }
  EFI_HANDLE *Handles = static_cast<EFI_HANDLE *>(AllocateZeroPool(Size));
  if (Handles == NULL) {
    return;
  }
  Status = gBS->LocateHandle(ByProtocol, &gEfiFormBrowser2ProtocolGuid, NULL, &Size, Handles);
  VOID *Interface = NULL;
  if (!EFI_ERROR(Status) && !EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, &Interface))) {
    gBS->UninstallMultipleProtocolInterfaces(Handles[0], &gEfiFormBrowser2ProtocolGuid, Interface, NULL);
  }
  FreePool(Handles);
}
