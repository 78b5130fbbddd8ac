// The boot flow: the first slot of the post services interface. It turns
// outside requests and post hot keys into a boot-flow condition, applies
// that condition's record, waits for hot keys until the time-out, runs
// setup when asked and otherwise boots "BootNext" and then the active
// "BootOrder" entries, until an option takes the machine over.
#pragma once

#include "platform/Protocol/HiiPackages.h"

EFI_STATUS EFIAPI RunBootFlow(VOID);

// Set by the post hot keys: setup was asked for; the boot-flow condition
// of the key pressed (0 none).
extern UINT8 gSetupRequested;
extern UINT32 gBootFlowCondition;
// How many calls of RunBootFlow are active.
extern UINT64 gBootFlowNesting;
// The current condition's record forbids booting.
extern BOOLEAN gBootNotAllowed;
// Set while the boot flow runs setup.
extern BOOLEAN gSetupRunning;
// The boot time-out timer while the boot flow waits for hot keys (NULL
// otherwise); a setup run started meanwhile cancels and closes it.
extern EFI_EVENT gBootTimeoutEvent;
// The page setup opens first (all ones: the usual first page).
extern UINT32 gTargetPageIndex;

// "BootFlow": the stored boot-flow condition (u32, boot-service access).
inline constexpr EFI_GUID gBootFlowVariableGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};

// Boot-flow conditions.
constexpr UINT32 BOOT_FLOW_NORMAL = 0;
constexpr UINT32 BOOT_FLOW_FIRMWARE_UI = 4;
constexpr UINT32 BOOT_FLOW_BOOT_MENU = 6;
// Only the first "BootOrder" option is read and booted, once.
constexpr UINT32 BOOT_FLOW_SINGLE_OPTION = 7;
constexpr UINT32 BOOT_FLOW_BOOT_HOTKEY = 0xA;
constexpr UINT32 BOOT_FLOW_HOTKEY_IMAGE = 0xB;
constexpr UINT32 BOOT_FLOW_RECOVERY_KEY = 0x1001;
constexpr UINT32 BOOT_FLOW_KEY_CALLBACK = 0x1005;
constexpr UINT32 BOOT_FLOW_UPDATE = 0xA001;
constexpr UINT32 BOOT_FLOW_END = 0xFFFFFFFF;

typedef EFI_STATUS (*BOOT_FLOW_CALLBACK)(VOID *Record);

// One condition's record of the build-time boot-flow table.
struct BOOT_FLOW_ENTRY {
  UINT32 Condition;
  UINT16 Class;  // 0: no target page
  UINT16 SubClass;
  UINT16 FormId;
  EFI_STRING_ID MessageId;  // 0: no message
  UINT16 MessageSeconds;    // 0: stays until closed
  UINT8 GoToPage;
  UINT8 BootAllowed;
  UINT8 FallbackNotStarted;
  UINT8 LaunchLoaders;
  UINT8 SkipWait;
  BOOT_FLOW_CALLBACK Callback;
};

// A key matcher's callback becomes the callback of its condition.
VOID SetBootFlowCallback(UINT32 Condition, BOOT_FLOW_CALLBACK Callback);

EFI_STATUS ApplyBootFlowEntry(VOID);
EFI_STATUS RunBootFlowFallback(VOID);
// Ends a boot flow that must return: "BootFlow" = 0 and one nesting less.
EFI_STATUS ResetBootFlow(VOID);
// The once-per-boot step before setup or the boot menu is first shown.
VOID PrepareSetupEntry(VOID);
EFI_STATUS UpdateOsIndications(VOID);
EFI_STATUS SetPostHotkeyEnterSetup(VOID *Record);
// The record's page becomes the page setup opens first.
VOID SelectBootFlowTargetPage(const BOOT_FLOW_ENTRY *Entry);

// Hooks of the boot flow: the driver-start defaults and the board's
// hidden controls.
VOID InitDriverStartDefaults(VOID);
VOID HideBoardControls(VOID);
