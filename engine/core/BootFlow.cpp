#include "engine/core/BootFlow.h"

#include "engine/core/HookImplementations.h"
#include "engine/core/TextScreen.h"

UINT8 gSetupRequested = 0;
UINT32 gBootFlowCondition = 0;

// The driver cannot decide between setup and booting yet: the platform's
// boot manager takes over when this returns.
EFI_STATUS EFIAPI RunBootFlow(VOID) { return EFI_UNSUPPORTED; }

// The setup-entry notifications, hook and progress code come with the
// boot flow; nothing is prepared yet.
VOID PrepareSetupEntry(VOID) {}

VOID InitDriverStartDefaults(VOID) {
  // Rows 0 to 24 of 80 columns, nothing written yet.
  gPostMessageWindow.Left = 0;
  gPostMessageWindow.Top = 0;
  gPostMessageWindow.Bottom = 24;
  gPostMessageWindow.RightLimit = 80;
  gPostMessageWindow.CursorColumn = 0;
  gPostMessageWindow.CursorRow = 0;
  // "OsIndicationsSupported" and a pending "OsIndications" request follow
  // here with the rest of the boot flow.
}
