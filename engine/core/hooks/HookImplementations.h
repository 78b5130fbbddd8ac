// The functions HOOK_TABLE lists, declared by the module that owns each.
// A module not built yet has its functions in a file of its own under
// engine/core/standins/ until it defines them.
#pragma once

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootPortNames.h"
#include "engine/core/hooks/BoardPolicy.h"
#include "engine/core/hooks/BoardSetupPolicy.h"
#include "engine/core/hooks/EngineAccessInterface.h"
#include "engine/core/hooks/HardwareMonitorHook.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/popups/SelectionPopup.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/security/DriveSecurity.h"
#include "engine/core/security/Passwords.h"
#include "engine/forms/FrontEndInterface.h"
