// The Form Browser 2 protocol of the engine: SendForm shows other drivers'
// formsets in a setup run of their own; BrowserCallback lets a driver the
// engine is calling read and write the engine's cached copy of a buffer
// varstore as a configuration string.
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

// Runs setup for the boot flow and for SendForm: a pending boot time-out
// is cancelled, the busy flag is set for the run, and the front end's run
// status is returned.
EFI_STATUS RunSetupForSendForm(VOID);
