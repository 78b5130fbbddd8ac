// The post key interface (platform/Protocol/PostKeyInterface.h), its
// timer and the handle it is installed on.
#pragma once

#include "platform/Protocol/PostKeyInterface.h"

// The platform's password policy record, or NULL.
extern VOID *gPasswordPolicyRecord;

// The 0.5-second post key timer, and the interface off its handle again.
VOID StartPostKeyTimer(VOID);
VOID StopPostKeyTimerEvent(VOID);
VOID UninstallPostKeyInterface(VOID);

// Installs the post key interface on a handle of its own.
VOID InstallPostKeyInterface(VOID);
