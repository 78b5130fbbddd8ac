// The build-time table of hook points through which board code extends
// the engine's decision points, and the runners that call a hook's
// implementations in table order. A hook's default runs only when its id
// has no row.
#pragma once

#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Uefi.h"

// Hook ids: 0xFFFF0001 .. 0xFFFF0027; 0xFFFF0000 ends the table.
constexpr UINT64 HOOK_END = 0xFFFF0000;
constexpr UINT64 HOOK_DRAW_POST_LOGO = 0xFFFF0001;
constexpr UINT64 HOOK_CHECK_POST_PASSWORD = 0xFFFF0002;
constexpr UINT64 HOOK_PREPARE_SETUP = 0xFFFF0003;
constexpr UINT64 HOOK_PROCEED_TO_BOOT = 0xFFFF0004;
constexpr UINT64 HOOK_DRIVER_START = 0xFFFF0005;
constexpr UINT64 HOOK_BOOT_FLOW_START = 0xFFFF0006;
constexpr UINT64 HOOK_MAP_KEY = 0xFFFF0007;
constexpr UINT64 HOOK_POLL_POST_KEYS = 0xFFFF0008;
constexpr UINT64 HOOK_BEFORE_LEGACY_BOOT = 0xFFFF0009;
constexpr UINT64 HOOK_AFTER_LEGACY_BOOT = 0xFFFF000A;
constexpr UINT64 HOOK_BEFORE_EFI_BOOT = 0xFFFF000B;
constexpr UINT64 HOOK_AFTER_EFI_BOOT = 0xFFFF000C;
constexpr UINT64 HOOK_CHANGES_SAVED = 0xFFFF000D;
constexpr UINT64 HOOK_DEFAULTS_APPLIED = 0xFFFF000E;
constexpr UINT64 HOOK_IDLE = 0xFFFF000F;
constexpr UINT64 HOOK_RECOVERY_KEY = 0xFFFF0010;
constexpr UINT64 HOOK_RESERVED_11 = 0xFFFF0011;
constexpr UINT64 HOOK_RESERVED_12 = 0xFFFF0012;
constexpr UINT64 HOOK_RESERVED_13 = 0xFFFF0013;
constexpr UINT64 HOOK_ENCODE_PASSWORD = 0xFFFF0014;
constexpr UINT64 HOOK_CONTROL_COLORS = 0xFFFF0015;
constexpr UINT64 HOOK_INVALID_KEY = 0xFFFF0016;
constexpr UINT64 HOOK_CACHE_CREATED = 0xFFFF0017;
constexpr UINT64 HOOK_DEFAULT_CACHES_BUILT = 0xFFFF0018;
constexpr UINT64 HOOK_PREVIOUS_VALUES_LOADED = 0xFFFF0019;
constexpr UINT64 HOOK_VALUE_SET = 0xFFFF001A;
constexpr UINT64 HOOK_BOOT_MENU = 0xFFFF001B;
constexpr UINT64 HOOK_BOOT_MENU_CHOSEN = 0xFFFF001C;
constexpr UINT64 HOOK_LOAD_DEFAULTS_REQUEST = 0xFFFF001D;
constexpr UINT64 HOOK_BEFORE_RESET = 0xFFFF001E;
constexpr UINT64 HOOK_MAP_POINTER = 0xFFFF001F;
constexpr UINT64 HOOK_BOOT_ENTRY_CHOSEN = 0xFFFF0020;
constexpr UINT64 HOOK_POST_SCREEN_READY = 0xFFFF0021;
constexpr UINT64 HOOK_PREPARE_SETUP_CONTROLS = 0xFFFF0022;
constexpr UINT64 HOOK_POST_SCREEN_DRAWN = 0xFFFF0023;
constexpr UINT64 HOOK_RESERVED_24 = 0xFFFF0024;
constexpr UINT64 HOOK_LEAVE_QUIET_BOOT = 0xFFFF0025;
constexpr UINT64 HOOK_PREPARE_SETUP_SERVICES = 0xFFFF0026;
constexpr UINT64 HOOK_RESERVED_27 = 0xFFFF0027;

// A pointer event of the engine's popups.
struct POINTER_EVENT_RECORD;

// The shapes of hook functions. Every row's implementations share its
// hook's shape; the table keeps them as HOOK_FUNCTION and each runner
// calls them back through their own type.
typedef VOID (*HOOK_FUNCTION)(VOID);
typedef UINTN (*HOOK_CONTEXT_FUNCTION)(VOID *Context);
typedef UINTN (*HOOK_ARGS_FUNCTION)(VOID *A, VOID *B);
typedef BOOLEAN (*HOOK_BYTE_FUNCTION)(VOID);
typedef UINT32 (*HOOK_KEY_FUNCTION)(KEY_RECORD *Key);
typedef EFI_STATUS (*HOOK_COLORS_FUNCTION)(UINT8 **Colors);
typedef UINT32 (*HOOK_POINTER_FUNCTION)(POINTER_EVENT_RECORD *Event);
typedef VOID (*HOOK_ENCODE_FUNCTION)(CHAR16 *Text, UINTN Length);

// One entry of the table: a hook id (Function NULL), a function (Id 0),
// or the null entry that ends a row. Ids and functions are told apart by
// their field, never by the value, so no function address can pass for
// an id.
struct HOOK_ENTRY {
  UINT64 Id;
  HOOK_FUNCTION Function;
};

extern const HOOK_ENTRY HOOK_TABLE[];
// The table the runners read: HOOK_TABLE, or a test's own.
extern const HOOK_ENTRY *gHookTable;

// Nonzero (the index of the first implementation) when the id has a row;
// First and Last bound the implementations (Last = First - 1 for none).
UINTN FindHookRange(UINT64 Id, UINTN *First, UINTN *Last);

VOID RunHook(UINT64 Id, HOOK_FUNCTION Default);
UINTN RunHookReturnLast(UINT64 Id, HOOK_CONTEXT_FUNCTION Default, VOID *Context);
VOID RunHookWithArgs(UINT64 Id, HOOK_ARGS_FUNCTION Default, VOID *A, VOID *B);

// The runners of their own.
BOOLEAN RunPasswordCheckHooks(VOID);
UINT32 MapKeyToAction(const KEY_RECORD *Key);
EFI_STATUS GetControlColors(UINT8 **Colors);
UINT32 MapPointerToAction(POINTER_EVENT_RECORD *Event);

// One dispatcher per hook: runs the hook with its default. The post key
// poll is also the notify function of the post key timers.
VOID DispatchDrawPostLogo(VOID);
VOID DispatchPrepareSetup(VOID);
VOID DispatchProceedToBoot(VOID);
VOID DispatchDriverStart(VOID);
VOID DispatchBootFlowStart(VOID);
VOID EFIAPI DispatchPollPostKeys(EFI_EVENT Event, VOID *Context);
VOID DispatchBeforeLegacyBoot(VOID);
VOID DispatchAfterLegacyBoot(VOID);
VOID DispatchBeforeEfiBoot(VOID);
VOID DispatchAfterEfiBoot(VOID);
VOID DispatchChangesSaved(VOID);
VOID DispatchDefaultsApplied(VOID);
VOID DispatchIdle(VOID);
UINTN DispatchRecoveryKey(VOID *Record);
UINTN DispatchReserved11(VOID *Context);
UINTN DispatchReserved12(VOID *Context);
UINTN DispatchReserved13(VOID *Context);
VOID DispatchEncodePassword(CHAR16 *Text, UINTN Length);
VOID DispatchInvalidKey(VOID);
VOID DispatchCacheCreated(VOID);
VOID DispatchDefaultCachesBuilt(VOID);
VOID DispatchPreviousValuesLoaded(VOID);
VOID DispatchValueSet(VOID);
VOID DispatchBootMenu(VOID);
VOID DispatchBootMenuChosen(VOID);
VOID DispatchLoadDefaultsRequest(VOID *Object, VOID *Value);
VOID DispatchBeforeReset(VOID);
VOID DispatchBootEntryChosen(VOID);
VOID DispatchPostScreenReady(VOID);
VOID DispatchPrepareSetupControls(VOID);
VOID DispatchPostScreenDrawn(VOID);
VOID DispatchReserved24(VOID *Object, VOID *Value);
VOID DispatchLeaveQuietBoot(VOID);
VOID DispatchPrepareSetupServices(VOID);
VOID DispatchReserved27(VOID);

// Table fillers: do nothing, return nothing or 0.
VOID EmptyHook(VOID);
UINTN ZeroHook(VOID *Context);
UINTN EmptyArgsHook(VOID *A, VOID *B);
