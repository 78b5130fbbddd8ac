// Formsets that change at run time: refresh-id events and queued HII
// package changes.
#pragma once

#include "platform/Uefi.h"

// Closes every refresh-id event of the engine and frees what it kept with
// each.
VOID CloseRefreshEvents(VOID);
