// The Form Browser 2 protocol of the engine.
#pragma once

#include "platform/Protocol/FormBrowser2.h"

extern EFI_FORM_BROWSER2_PROTOCOL gFormBrowser2;

// Set while a setup run started by SendForm or by the boot flow is in
// progress; SendForm refuses to nest.
extern BOOLEAN gSendFormBusy;

// Uninstalls the Form Browser 2 instance of the first handle that carries
// one (another browser, or the engine's own on its post handle). Any
// failure ends it silently.
VOID RemoveExistingFormBrowser(VOID);

// Runs setup for the boot flow and for SendForm.
EFI_STATUS RunSetupForSendForm(VOID);
