#include "engine/forms/DynamicFormsets.h"

// No refresh-id event exists before formsets are parsed.
VOID CloseRefreshEvents(VOID) {}
