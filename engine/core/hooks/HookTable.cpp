/*
 * Runs the implementations of a hook in the order a flat table lists them. A dispatcher passes its
 * hook id to a runner, which gets the row's index range from FindHookRange and calls the entries
 * in it with the hook's own signature. The built-in default runs only when the id is absent from
 * the table; a row that is present but has no implementations runs nothing at all. Results are
 * dropped, combined with OR or reduced to the last one, depending on the runner. All lookups go
 * through gHookTable, so the table it points to decides every hook.
 */
#include "engine/core/hooks/HookTable.h"

#include "engine/core/hooks/HookImplementations.h"
#include "platform/Library/BaseMemoryLib.h"

// The table keeps every function under one type; each runner casts back
// to its hook's own type before calling.
#pragma GCC diagnostic ignored "-Wcast-function-type"

// Entries as plain brace initialisers, so the table is constant data that
// needs no code to set up.
#define Id(HookId) \
  { (HookId), NULL }
// Id 0 marks a function row and a NULL function marks an id row; both together end the table. A
// hook id must therefore not be 0, and Fn must not be given NULL, or the scan would stop there.
#define Fn(Function) \
  { 0, reinterpret_cast<HOOK_FUNCTION>(Function) }

// Rows: the hook id, its dispatcher (never called by the lookup), then the
// implementations in call order.
const HOOK_ENTRY HOOK_TABLE[] = {
    Id(HOOK_DRAW_POST_LOGO), Fn(DispatchDrawPostLogo),
    Fn(DrawPostLogo), Fn(PendingResetHook), Fn(DrawLargeScreenLogo), Fn(SignalConsoleReadyGroup),
    Fn(BoardImageHook),
    Id(HOOK_CHECK_POST_PASSWORD), Fn(RunPasswordCheckHooks),
    Fn(CheckUserPasswordHook), Fn(WatchDriveSecurity),
    Id(HOOK_PREPARE_SETUP), Fn(DispatchPrepareSetup),
    Fn(CheckSetupPassword), Fn(NameBootOptionsByPort), Fn(PrepareRecoveryFolder),
    Id(HOOK_PROCEED_TO_BOOT), Fn(DispatchProceedToBoot),
    Fn(EmptyHook),
    Id(HOOK_DRIVER_START), Fn(DispatchDriverStart),
    Fn(InitDriverStartDefaults), Fn(InstallPostKeyInterface),
    Id(HOOK_BOOT_FLOW_START), Fn(DispatchBootFlowStart),
    Fn(EmptyHook),
    Id(HOOK_MAP_KEY), Fn(MapKeyToAction),
    Fn(MapDefaultKey),
    Id(HOOK_POLL_POST_KEYS), Fn(DispatchPollPostKeys),
    Fn(PollPostHotkeys), Fn(PollPostKeyExtension),
    Id(HOOK_BEFORE_LEGACY_BOOT), Fn(DispatchBeforeLegacyBoot),
    Fn(EmptyHook), Fn(SelectDisplayModeHook), Fn(WipeLegacyTableCopy),
    Id(HOOK_AFTER_LEGACY_BOOT), Fn(DispatchAfterLegacyBoot),
    Fn(EmptyHook), Fn(BootCurrentLegacyHook),
    Id(HOOK_BEFORE_EFI_BOOT), Fn(DispatchBeforeEfiBoot),
    Fn(CancelPendingBootEvent), Fn(SelectDisplayModeHook), Fn(CopyTablesToLegacyRegion),
    Fn(NotifyBeforeEfiBoot), Fn(LaunchRecoveryLoader),
    Id(HOOK_AFTER_EFI_BOOT), Fn(DispatchAfterEfiBoot),
    Fn(EmptyHook), Fn(NotifyAfterEfiBoot),
    Id(HOOK_CHANGES_SAVED), Fn(DispatchChangesSaved),
    Fn(EmptyHook), Fn(SetupSaveCountVariable), Fn(SyncCsmSettingsAfterSave),
    Id(HOOK_DEFAULTS_APPLIED), Fn(DispatchDefaultsApplied),
    Fn(EmptyHook), Fn(UpdateSecureVarPresent), Fn(RefreshTpmSetupValues), Fn(EmptyHook),
    Fn(ApplyCnfgPresetToCache),
    Id(HOOK_IDLE), Fn(DispatchIdle),
    Fn(EmptyHook),
    Id(HOOK_RECOVERY_KEY), Fn(DispatchRecoveryKey),
    Fn(ZeroHook), Fn(AddRecoveryBcdOption),
    Id(HOOK_RESERVED_11), Fn(DispatchReserved11),
    Fn(ZeroHook),
    Id(HOOK_RESERVED_12), Fn(DispatchReserved12),
    Fn(ZeroHook),
    Id(HOOK_RESERVED_13), Fn(DispatchReserved13),
    Fn(ZeroHook),
    Id(HOOK_ENCODE_PASSWORD), Fn(DispatchEncodePassword),
    Fn(PasswordEncode),
    Id(HOOK_CONTROL_COLORS), Fn(GetControlColors),
    Fn(GetDefaultControlColors),
    Id(HOOK_INVALID_KEY), Fn(DispatchInvalidKey),
    Fn(EmptyHook),
    Id(HOOK_CACHE_CREATED), Fn(DispatchCacheCreated),
    Fn(EmptyHook),
    Id(HOOK_DEFAULT_CACHES_BUILT), Fn(DispatchDefaultCachesBuilt),
    Fn(EmptyHook),
    Id(HOOK_PREVIOUS_VALUES_LOADED), Fn(DispatchPreviousValuesLoaded),
    Fn(EmptyHook), Fn(UpdateSecureVarPresent),
    Id(HOOK_VALUE_SET), Fn(DispatchValueSet),
    Fn(EmptyHook),
    // The boot menu is the front end's graphical one: no text boot menu.
    Id(HOOK_BOOT_MENU), Fn(DispatchBootMenu),
    Id(HOOK_BOOT_MENU_CHOSEN), Fn(DispatchBootMenuChosen),
    Fn(WriteBbsPopupCalled),
    Id(HOOK_LOAD_DEFAULTS_REQUEST), Fn(DispatchLoadDefaultsRequest),
    Fn(LoadDefaultsOnRequest),
    Id(HOOK_BEFORE_RESET), Fn(DispatchBeforeReset),
    Fn(ClearCmosFlagBeforeReset), Fn(EmptyHook), Fn(EmptyHook), Fn(EmptyHook),
    Fn(DisableSataSoftwareSettingsPreservation),
    Id(HOOK_MAP_POINTER), Fn(MapPointerToAction),
    Fn(MapDefaultPointer),
    Id(HOOK_BOOT_ENTRY_CHOSEN), Fn(DispatchBootEntryChosen),
    Fn(ResetOnFlashUpdateBoot), Fn(EmptyHook),
    Id(HOOK_POST_SCREEN_READY), Fn(DispatchPostScreenReady),
    Fn(EmptyHook),
    Id(HOOK_PREPARE_SETUP_CONTROLS), Fn(DispatchPrepareSetupControls),
    Fn(HideBoardControls),
    Id(HOOK_POST_SCREEN_DRAWN), Fn(DispatchPostScreenDrawn),
    Fn(EmptyHook), Fn(SignalConsoleReadyGroup),
    Id(HOOK_RESERVED_24), Fn(DispatchReserved24),
    Fn(EmptyArgsHook),
    Id(HOOK_LEAVE_QUIET_BOOT), Fn(DispatchLeaveQuietBoot),
    Fn(EmptyHook),
    Id(HOOK_PREPARE_SETUP_SERVICES), Fn(DispatchPrepareSetupServices),
    Fn(EmptyHook), Fn(EmptyHook), Fn(PrepareCsmPolicy), Fn(InstallEngineAccessInterface),
    Fn(PrepareHardwareMonitor),
    Id(HOOK_RESERVED_27), Fn(DispatchReserved27),
    Id(HOOK_END), Fn(EmptyHook),
    {0, NULL},
};

#undef Id
#undef Fn

// Any table put here needs the same layout and the closing {0, NULL} row, since the scan has no
// other bound.
const HOOK_ENTRY *gHookTable = HOOK_TABLE;

// Serves as a filler in rows and as the default of hooks that should do nothing when their id is
// absent.
VOID EmptyHook(VOID) {}
UINTN ZeroHook(VOID *Context) { return 0; }
UINTN EmptyArgsHook(VOID *A, VOID *B) { return 0; }

// Returns the index of the first implementation, or 0 when the id is absent. A found row gives at
// least 2, because an id and a dispatcher slot come first, so 0 is free to mean "not found". *Last
// is written only for a found row, so callers must test the result before using it. HookId must
// not be 0, since function rows carry that value and would match.
UINTN FindHookRange(UINT64 HookId, UINTN *First, UINTN *Last) {
  *First = 0;
  const HOOK_ENTRY *Table = gHookTable;
  for (UINTN Index = 0; Table[Index].Id != 0 || Table[Index].Function != NULL; Index++) {
    if (Table[Index].Id != HookId) {
      continue;
    }
    // The dispatcher follows the id; the implementations follow it. A row
    // cut short after its id is never read past its end.
    *First = Index + 2;
    // In the first row of HOOK_TABLE the id is at 0, the dispatcher at 1 and the five
    // implementations at 2 to 6. End stops at 7, the next id, which gives First 2 and Last 6. With
    // only a dispatcher, as for HOOK_BOOT_MENU, End stops at Index + 2, so Last is one below First
    // and the callers' loops do not run.
    UINTN End = Index + 1;
    if (Table[End].Id == 0 && Table[End].Function != NULL) {
      End++;
      while (Table[End].Id == 0 && Table[End].Function != NULL) {
        End++;
      }
    }
    *Last = End - 1;
    return *First;
  }
  return 0;
}

// Default is a fallback for a missing id, not an extra step: once the row exists, it runs only if
// the row lists it. The indexes belong to the table that was searched, so an implementation must
// not repoint gHookTable while its row is running.
VOID RunHook(UINT64 HookId, HOOK_FUNCTION Default) {
  UINTN First, Last;
  if (FindHookRange(HookId, &First, &Last) == 0) {
    Default();
    return;
  }
  for (UINTN Index = First; Index <= Last; Index++) {
    gHookTable[Index].Function();
  }
}

// Every implementation gets the same Context, and a later result replaces an earlier one, so the
// order in the row decides the answer. For HOOK_RECOVERY_KEY the 0 from ZeroHook is overwritten by
// what AddRecoveryBcdOption returns. A row without implementations yields 0.
UINTN RunHookReturnLast(UINT64 HookId, HOOK_CONTEXT_FUNCTION Default, VOID *Context) {
  UINTN First, Last;
  if (FindHookRange(HookId, &First, &Last) == 0) {
    return Default(Context);
  }
  UINTN Result = 0;
  for (UINTN Index = First; Index <= Last; Index++) {
    Result = reinterpret_cast<HOOK_CONTEXT_FUNCTION>(gHookTable[Index].Function)(Context);
  }
  return Result;
}

// Results are discarded, so an implementation cannot stop the ones after it: the EFI_NOT_FOUND
// from a PollPostKeyExtension has no effect here.
VOID RunHookWithArgs(UINT64 HookId, HOOK_ARGS_FUNCTION Default, VOID *A, VOID *B) {
  UINTN First, Last;
  if (FindHookRange(HookId, &First, &Last) == 0) {
    Default(A, B);
    return;
  }
  for (UINTN Index = First; Index <= Last; Index++) {
    reinterpret_cast<HOOK_ARGS_FUNCTION>(gHookTable[Index].Function)(A, B);
  }
}

// The default is CheckPostPassword, while the table's row lists CheckUserPasswordHook and
// WatchDriveSecurity; removing the row changes which check runs.
BOOLEAN RunPasswordCheckHooks(VOID) {
  UINTN First, Last;
  if (FindHookRange(HOOK_CHECK_POST_PASSWORD, &First, &Last) == 0) {
    return CheckPostPassword();
  }
  BOOLEAN Result = FALSE;
  for (UINTN Index = First; Index <= Last; Index++) {
    // The OR does not short-circuit: WatchDriveSecurity is called even after CheckUserPasswordHook
    // has returned TRUE, and one TRUE is enough for the result.
    Result |= reinterpret_cast<HOOK_BYTE_FUNCTION>(gHookTable[Index].Function)();
  }
  return Result;
}

// The last implementation's action wins, even if it is 0 and an earlier one had found an action.
// One added after MapDefaultKey must therefore return a complete answer, not just its own keys.
// The caller's record is never changed, as implementations work on a copy.
UINT32 MapKeyToAction(const KEY_RECORD *Key) {
  UINTN First, Last;
  KEY_RECORD Copy;
  if (FindHookRange(HOOK_MAP_KEY, &First, &Last) == 0) {
    CopyMem(&Copy, Key, sizeof(Copy));
    return MapDefaultKey(&Copy);
  }
  UINT32 Action = 0;
  for (UINTN Index = First; Index <= Last; Index++) {
    // Each implementation sees the record as the caller passed it.
    CopyMem(&Copy, Key, sizeof(Copy));
    Action = reinterpret_cast<HOOK_KEY_FUNCTION>(gHookTable[Index].Function)(&Copy);
  }
  return Action;
}

// Implementations share the caller's Colors pointer, so a later one can replace what an earlier
// one stored, and only the last status is returned. An empty row would return EFI_SUCCESS without
// setting *Colors, so keep at least one implementation in it.
EFI_STATUS GetControlColors(UINT8 **Colors) {
  UINTN First, Last;
  if (FindHookRange(HOOK_CONTROL_COLORS, &First, &Last) == 0) {
    return GetDefaultControlColors(Colors);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = First; Index <= Last; Index++) {
    Status = reinterpret_cast<HOOK_COLORS_FUNCTION>(gHookTable[Index].Function)(Colors);
  }
  return Status;
}

// Unlike MapKeyToAction, this passes the caller's own record on. A change made by one
// implementation is seen by the next and by the caller. The last action wins.
UINT32 MapPointerToAction(POINTER_EVENT_RECORD *Event) {
  UINTN First, Last;
  if (FindHookRange(HOOK_MAP_POINTER, &First, &Last) == 0) {
    return MapDefaultPointer(Event);
  }
  UINT32 Action = 0;
  for (UINTN Index = First; Index <= Last; Index++) {
    Action = reinterpret_cast<HOOK_POINTER_FUNCTION>(gHookTable[Index].Function)(Event);
  }
  return Action;
}

// In these wrappers the second argument matters only for a table without the id. With HOOK_TABLE
// in place, the row alone decides what runs, so a change of behaviour belongs in the row.
VOID DispatchDrawPostLogo(VOID) { RunHook(HOOK_DRAW_POST_LOGO, DrawPostLogo); }
VOID DispatchPrepareSetup(VOID) { RunHook(HOOK_PREPARE_SETUP, CheckSetupPassword); }
VOID DispatchProceedToBoot(VOID) { RunHook(HOOK_PROCEED_TO_BOOT, EmptyHook); }
VOID DispatchDriverStart(VOID) { RunHook(HOOK_DRIVER_START, InitDriverStartDefaults); }
VOID DispatchBootFlowStart(VOID) { RunHook(HOOK_BOOT_FLOW_START, EmptyHook); }
// Has the signature of an event notification function, so it can be handed to CreateEvent; Event
// and Context reach the implementations unchanged.
VOID EFIAPI DispatchPollPostKeys(EFI_EVENT Event, VOID *Context) {
  RunHookWithArgs(HOOK_POLL_POST_KEYS, PollPostHotkeys, Event, Context);
}
VOID DispatchBeforeLegacyBoot(VOID) { RunHook(HOOK_BEFORE_LEGACY_BOOT, EmptyHook); }
VOID DispatchAfterLegacyBoot(VOID) { RunHook(HOOK_AFTER_LEGACY_BOOT, EmptyHook); }
// CancelPendingBootEvent is both the default and the first entry of the row, so it runs with or
// without the row, and ahead of the other steps.
VOID DispatchBeforeEfiBoot(VOID) { RunHook(HOOK_BEFORE_EFI_BOOT, CancelPendingBootEvent); }
VOID DispatchAfterEfiBoot(VOID) { RunHook(HOOK_AFTER_EFI_BOOT, EmptyHook); }
VOID DispatchChangesSaved(VOID) { RunHook(HOOK_CHANGES_SAVED, EmptyHook); }
VOID DispatchDefaultsApplied(VOID) { RunHook(HOOK_DEFAULTS_APPLIED, EmptyHook); }
VOID DispatchIdle(VOID) { RunHook(HOOK_IDLE, EmptyHook); }
UINTN DispatchRecoveryKey(VOID *Record) { return RunHookReturnLast(HOOK_RECOVERY_KEY, ZeroHook, Record); }
UINTN DispatchReserved11(VOID *Context) { return RunHookReturnLast(HOOK_RESERVED_11, ZeroHook, Context); }
UINTN DispatchReserved12(VOID *Context) { return RunHookReturnLast(HOOK_RESERVED_12, ZeroHook, Context); }
UINTN DispatchReserved13(VOID *Context) { return RunHookReturnLast(HOOK_RESERVED_13, ZeroHook, Context); }
// Has its own loop because the runners above have no signature with a text and a length.
// Implementations work on the same buffer one after another, so a second one in the row would
// encode the output of the first.
VOID DispatchEncodePassword(CHAR16 *Text, UINTN Length) {
  UINTN First, Last;
  if (FindHookRange(HOOK_ENCODE_PASSWORD, &First, &Last) == 0) {
    PasswordEncode(Text, Length);
    return;
  }
  for (UINTN Index = First; Index <= Last; Index++) {
    reinterpret_cast<HOOK_ENCODE_FUNCTION>(gHookTable[Index].Function)(Text, Length);
  }
}
VOID DispatchInvalidKey(VOID) { RunHook(HOOK_INVALID_KEY, EmptyHook); }
VOID DispatchCacheCreated(VOID) { RunHook(HOOK_CACHE_CREATED, EmptyHook); }
VOID DispatchDefaultCachesBuilt(VOID) { RunHook(HOOK_DEFAULT_CACHES_BUILT, EmptyHook); }
VOID DispatchPreviousValuesLoaded(VOID) { RunHook(HOOK_PREVIOUS_VALUES_LOADED, EmptyHook); }
VOID DispatchValueSet(VOID) { RunHook(HOOK_VALUE_SET, EmptyHook); }
// The row holds only this dispatcher, so the call does nothing; EmptyHook would run only if the id
// were missing.
VOID DispatchBootMenu(VOID) { RunHook(HOOK_BOOT_MENU, EmptyHook); }
// The default and the row differ: BootSelectedThenOthers runs only without the row, while
// HOOK_TABLE calls WriteBbsPopupCalled instead.
VOID DispatchBootMenuChosen(VOID) { RunHook(HOOK_BOOT_MENU_CHOSEN, BootSelectedThenOthers); }
VOID DispatchLoadDefaultsRequest(VOID *Object, VOID *Value) {
  RunHookWithArgs(HOOK_LOAD_DEFAULTS_REQUEST, LoadDefaultsOnRequest, Object, Value);
}
VOID DispatchBeforeReset(VOID) { RunHook(HOOK_BEFORE_RESET, EmptyHook); }
VOID DispatchBootEntryChosen(VOID) { RunHook(HOOK_BOOT_ENTRY_CHOSEN, EmptyHook); }
VOID DispatchPostScreenReady(VOID) { RunHook(HOOK_POST_SCREEN_READY, EmptyHook); }
VOID DispatchPrepareSetupControls(VOID) { RunHook(HOOK_PREPARE_SETUP_CONTROLS, HideBoardControls); }
VOID DispatchPostScreenDrawn(VOID) { RunHook(HOOK_POST_SCREEN_DRAWN, EmptyHook); }
VOID DispatchReserved24(VOID *Object, VOID *Value) {
  RunHookWithArgs(HOOK_RESERVED_24, EmptyArgsHook, Object, Value);
}
VOID DispatchLeaveQuietBoot(VOID) { RunHook(HOOK_LEAVE_QUIET_BOOT, EmptyHook); }
// Implementations must bear repeated calls, as this hook runs at every setup entry;
// InstallEngineAccessInterface keeps a flag for that reason. PrepareHardwareMonitor comes last in
// the row, after the steps that prepare the services.
VOID DispatchPrepareSetupServices(VOID) { RunHook(HOOK_PREPARE_SETUP_SERVICES, EmptyHook); }
VOID DispatchReserved27(VOID) { RunHook(HOOK_RESERVED_27, EmptyHook); }
