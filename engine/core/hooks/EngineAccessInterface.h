// The engine access interface other drivers reach the engine through.
#pragma once

#include "platform/Uefi.h"

VOID InstallEngineAccessInterface(VOID);
