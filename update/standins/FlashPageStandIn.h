// What the update page shows while a flash runs and after it, until the
// page exists: the post services' progress box and message box.
#pragma once

#include "platform/Uefi.h"

// "Update successfully! System will be reset!" with an empty title, Ok.
VOID ShowFlashSuccessBox(VOID);
