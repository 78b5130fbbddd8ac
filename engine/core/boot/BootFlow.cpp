/*
 * Takes the machine from the end of the post to a started boot option or to setup. RunBootFlow
 * applies the gBootFlowTable record of the stored condition, waits for keys or the time-out, and
 * then moves between setup and BootFromOptions. Post keys, record callbacks and the start-failure
 * step reach it through gSetupRequested and gBootFlowCondition. Records are looked up by the
 * stored variables, so a new condition must be written before ApplyBootFlowEntry or
 * RunBootFlowFallback can see it. RunBootFlow raises gBootFlowNesting on entry, and its return
 * paths lower it again.
 */
#include "engine/core/boot/BootFlow.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/defaults/DefaultImages.h"
#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/SignOn.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/security/Passwords.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/FormBrowser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Protocol/LegacyBios.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextOut.h"
#include "platform/Protocol/StartFailureStatus.h"
#include "resources/DriverStringIds.h"

UINT8 gSetupRequested = 0;
UINT32 gBootFlowCondition = 0;
// Number of RunBootFlow calls in progress; a value above 1 means the flow was entered again from
// within itself, for example out of setup.
UINT64 gBootFlowNesting = 0;
// Once set, the main loop keeps returning to setup and never reaches the boot options.
BOOLEAN gBootNotAllowed = FALSE;
BOOLEAN gSetupRunning = FALSE;
EFI_EVENT gBootTimeoutEvent = NULL;
// 0xFFFFFFFF means no page was chosen; SelectBootFlowTargetPage stores a page index here.
UINT32 gTargetPageIndex = 0xFFFFFFFF;

namespace {

constexpr EFI_GUID kTpmBootFlowGuid = {0xB6460A49, 0x0AC1, 0x484F, {0xAE, 0x58, 0xF1, 0x6E, 0xB2, 0x39, 0xDB, 0x3D}};
constexpr EFI_GUID kEnterUpdateGuid = {0x96569704, 0xFCF8, 0x4D11, {0x99, 0x72, 0x95, 0xC0, 0xE1, 0xFF, 0x65, 0xB7}};
constexpr EFI_GUID kCmosFailFlagGuid = {0xC89DC9C7, 0x5105, 0x472C, {0xA7, 0x43, 0xB1, 0x62, 0x1E, 0x14, 0x2B, 0x41}};
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

constexpr EFI_GUID kNotifyBootFlowStart = {0xFEF8E123, 0x4A35, 0x404C, {0x94, 0x95, 0xDC, 0xCE, 0x76, 0x37, 0x11, 0xEF}};
constexpr EFI_GUID kNotifyWaitStart = {0x1CBFC9B6, 0x7F1E, 0x4E9E, {0x80, 0x1F, 0xFB, 0xCE, 0x4D, 0x92, 0xA7, 0x6D}};
constexpr EFI_GUID kNotifyWaitEnd = {0xCAD40D6E, 0xC871, 0x4398, {0x91, 0x0D, 0x2D, 0x74, 0xEE, 0x94, 0x71, 0x1A}};
constexpr EFI_GUID kNotifyOptionFailed = {0xC48D651C, 0x9D0E, 0x4CE7, {0xAD, 0x39, 0xED, 0xD1, 0xAB, 0x83, 0x6B, 0x30}};
constexpr EFI_GUID kNotifySetupExit = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};
constexpr EFI_GUID kNotifyShellLaunch = {0x06449BC5, 0x4494, 0x4F8C, {0x87, 0x73, 0x1D, 0x24, 0x64, 0xC0, 0xE7, 0xEC}};
constexpr EFI_GUID kNotifySetupEntry = {0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};
// The firmware's built-in shell application.
constexpr EFI_GUID kBuiltInShellFile = {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}};

constexpr UINT32 kProgressSetupEntry = 0x03050007;
constexpr UINT16 kDefaultTimeout = 10;
constexpr UINT16 kWaitForever = 0xFFFF;
// The largest value still multiplied is 6552, which gives 65520 ticks and fits 16 bits; from 6553
// on the result is held at 0xFFFE.
constexpr UINT16 kLongestTimeout = 6553;
// Timer events count in units of 100 ns, so 1000000 of them make one tick.
constexpr UINT64 kTickUnits = 1000000;     // 0.1 s
constexpr UINTN kSetupBytes = 462;
constexpr UINT32 kVarBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kVarNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT8 kKeyboardStatusPort = 0x64;
constexpr UINT8 kPostCodePort = 0x80;
constexpr UINT64 kOsIndicationBootToFwUi = 0x01;
constexpr UINTN kAskedSetupAnswer = 1;
constexpr UINT64 kAskedSetupStatus = 0x88000001;

// One record per condition; the last one ends the table and is never
// applied. The key-callback record takes its callback from the matcher.
BOOT_FLOW_ENTRY gBootFlowTable[] = {
    {BOOT_FLOW_NORMAL, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, NULL},
    {BOOT_FLOW_UPDATE, 1, 0, 10004, 0, 0, 1, 1, 0, 0, 0, NULL},
    {0xA002, 1, 0, 10004, 0, 0, 1, 1, 0, 0, 0, NULL},
    {1, 0xF00C, 0, 1, 0, 0, 1, 0, 0, 1, 0, NULL},
    {2, 0x40, 0, 1, 0, 0, 1, 1, 0, 1, 0, NULL},
    {9, 0x79, 0, 1, 0, 0, 1, 1, 0, 1, 0, NULL},
    {BOOT_FLOW_FIRMWARE_UI, 1, 0, 10004, 0, 0, 1, 1, 0, 1, 0, NULL},
    {BOOT_FLOW_HOTKEY_IMAGE, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, DrawPlatformHotkeyImage},
    {BOOT_FLOW_BOOT_HOTKEY, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, BootHotkeyOption},
    {BOOT_FLOW_RECOVERY_KEY, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, DispatchRecoveryKey},
    {BOOT_FLOW_BOOT_MENU, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, SetPostHotkeyEnterSetup},
    {BOOT_FLOW_KEY_CALLBACK, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, NULL},
    {5, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, NULL},
    {BOOT_FLOW_SINGLE_OPTION, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, SetBootFlowOnce},
    {BOOT_FLOW_END, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, NULL},
};

// Guards PrepareSetupEntry, which may be reached more than once in a boot.
BOOLEAN gSetupEntryPrepared = FALSE;
// Set by the time-out timer (or at once when the wait is skipped).
UINT8 gSkipWait = 0;
// The first failed attempt of a boot-flow call has been announced.
BOOLEAN gOptionFailureSignalled = FALSE;

// A missing variable, a failed read and one longer than four bytes all give 0. A shorter one fills
// only the low bytes of the zeroed value. Found tells a stored 0 from a failure, and callers that
// don't care pass NULL.
UINT32 ReadU32Variable(const CHAR16 *Name, const EFI_GUID *Guid, BOOLEAN *Found) {
  UINT32 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), NULL, &Size, &Value);
  if (Found != NULL) {
    *Found = !EFI_ERROR(Status);
  }
  return EFI_ERROR(Status) ? 0 : Value;
}

// Writing 0 stores a four-byte zero and does not delete the variable. Without the non-volatile
// attribute the condition is gone after a reset.
EFI_STATUS WriteBootFlow(UINT32 Condition) {
  return gRT->SetVariable(const_cast<CHAR16 *>(u"BootFlow"), const_cast<EFI_GUID *>(&gBootFlowVariableGuid), kVarBs,
                          sizeof(Condition), &Condition);
}

// The condition the records are looked up by: "TPMBootFlow" when it is set,
// else "BootFlow".
UINT32 StoredCondition(VOID) {
  UINT32 Condition = ReadU32Variable(u"BootFlow", &gBootFlowVariableGuid, NULL);
  UINT32 Tpm = ReadU32Variable(u"TPMBootFlow", &kTpmBootFlowGuid, NULL);
  return Tpm != 0 ? Tpm : Condition;
}

// The end test comes before the comparison, so even a search for BOOT_FLOW_END gives NULL. The
// result points into the live table, and changes made through it last.
BOOT_FLOW_ENTRY *FindBootFlowEntry(UINT32 Condition) {
  for (BOOT_FLOW_ENTRY *Entry = gBootFlowTable; Entry->Condition != BOOT_FLOW_END; Entry++) {
    if (Entry->Condition == Condition) {
      return Entry;
    }
  }
  return NULL;
}

// The boot-flow record's message: a box that its own timer closes.
VOID ShowBootFlowMessage(const BOOT_FLOW_ENTRY *Entry) {
  // The box is text output, so the console leaves graphics mode first.
  if (gConsoleControl != NULL) {
    gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenText);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == NULL) {
    return;
  }
  Out->Reset(Out, FALSE);
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (Out->Mode == NULL || EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows))) {
    Columns = 80;
    Rows = 24;
  }
  // The engine's screen size is refreshed before the box is shown, from the current mode or from
  // the 80 x 24 fallback.
  gScreenColumns = Columns;
  gScreenRows = Rows;
  gPostServices.SetPostMessageAttribute(EFI_LIGHTGRAY);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, Entry->MessageId, NULL);
  if (Text != NULL) {
    gPostServices.ShowInfoBox(NULL, Text, Entry->MessageSeconds, NULL);
    FreePool(Text);
  }
}

// The start-failure status of the platform, when it has one: it may ask
// the user whether to enter setup.
VOID RunStartFailureStep(UINT32 StoredBootFlow, const UINT8 *Setup) {
  // Without the status protocol the whole step is skipped, and the evaluator must also be present
  // and answer 0 before the user can be asked.
  START_FAILURE_STATUS_INTERFACE *Status = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gStartFailureStatusGuid, NULL, reinterpret_cast<VOID **>(&Status))) ||
      Status == NULL) {
    return;
  }
  // A single-option boot refreshes the status only when the two setup bytes permit it, and then
  // clears Flags[1] so that an old value does not raise the question.
  if (StoredBootFlow == BOOT_FLOW_SINGLE_OPTION) {
    if (Setup[4] != 0 && Setup[5] != 2) {
      Status->Refresh(Status);
    }
    Status->Flags[1] = 0;
  } else {
    Status->Refresh(Status);
  }
  START_FAILURE_EVALUATOR *Evaluator = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gStartFailureEvaluatorGuid, NULL, reinterpret_cast<VOID **>(&Evaluator))) ||
      Evaluator == NULL || Evaluator->Evaluate(Status) != 0) {
    return;
  }
  // The user is asked when either flag is 1, or when the setup bytes hold the pair 1 and 11;
  // otherwise the step ends without touching the screen.
  if (Status->Flags[1] != 1 && Status->Flags[2] != 1 && !(Setup[368] == 1 && Setup[367] == 11)) {
    return;
  }
  ClearGraphicsScreen();
  ClearBootLogoDisplayed();
  UINT8 Answer = 0;
  UINT64 Asked = Status->AskUser(Status, &Answer);
  // Either the returned status or the answer byte can ask for setup. The stored condition is then
  // cleared, so that the later record lookup does not act on the old "BootFlow" value.
  if (Asked == kAskedSetupStatus || Answer == kAskedSetupAnswer) {
    gSetupRequested = 1;
    gBootFlowCondition = BOOT_FLOW_NORMAL;
    WriteBootFlow(0);
  }
  // The mark in the second byte is cleared once the question was shown, whatever the answer was.
  // The first byte is written back as read.
  UINT8 Flag[2] = {0, 0};
  UINTN Size = sizeof(Flag);
  UINT32 Attributes = 0;
  if (!EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"CMOSfailflag"), const_cast<EFI_GUID *>(&kCmosFailFlagGuid),
                                  &Attributes, &Size, Flag)) &&
      Size == sizeof(Flag) && Flag[1] == 1) {
    Flag[1] = 0;
    gRT->SetVariable(const_cast<CHAR16 *>(u"CMOSfailflag"), const_cast<EFI_GUID *>(&kCmosFailFlagGuid), kVarNvBsRt,
                     sizeof(Flag), Flag);
  }
}

// One second of post keys while the keyboard controller still holds a
// byte: keys typed during the post are not lost to a single-option boot.
VOID WaitForKeyboardController(VOID) {
  // Needed only when a single-option boot is stored and setup was not requested already, so other
  // boots don't pay the extra second.
  if (gSetupRequested != 0 || ReadU32Variable(u"BootFlow", &gBootFlowVariableGuid, NULL) != BOOT_FLOW_SINGLE_OPTION) {
    return;
  }
  UINT8 Status = IoRead8(kKeyboardStatusPort);
  // Bit 0 of the status port says that the controller's output buffer holds a byte.
  if ((Status & 0x01) == 0) {
    return;
  }
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DispatchPollPostKeys, NULL, &Timer))) {
    return;
  }
  // The periodic timer polls about ten times during the one-second stall. The direct call after it
  // picks up what arrived since the last tick, and closing the event stops the polling.
  gBS->SetTimer(Timer, TimerPeriodic, kTickUnits);
  IoWrite8(kPostCodePort, Status);
  gBS->Stall(1000000);
  DispatchPollPostKeys(NULL, NULL);
  gBS->CloseEvent(Timer);
}

// The leading run of "BootOrder": entries from the start whose option
// exists and is active.
UINTN LeadingActiveRun(const UINT16 *Order, UINTN Count) {
  // With active, active, inactive, active the run is 2: the fourth entry is not tried, although it
  // is active. An unknown number ends the run in the same way.
  UINTN Run = 0;
  while (Run < Count) {
    BOOT_OPTION *Option = FindBootOption(Order[Run]);
    if (Option == NULL || (Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      break;
    }
    Run++;
  }
  return Run;
}

// A legacy group option boots only when its stored group is well formed
// and its first device is enabled.
BOOLEAN LegacyGroupBootable(const BOOT_OPTION *Option) {
  // A missing "LegacyDevOrder" makes the group unbootable, as does a group length of 0.
  UINTN Size = 0;
  auto *Order = static_cast<UINT8 *>(ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, NULL, &Size));
  if (Order == NULL) {
    return FALSE;
  }
  BOOLEAN Bootable = FALSE;
  UINTN Length = LegacyGroupLength(Order, Size, Option->LegacyOrderOffset);
  if (Length != 0) {
    UINT16 First = 0;
    // Copied bytewise because the group's offset in the buffer need not be aligned for a 16-bit
    // read.
    CopyMem(&First, Order + Option->LegacyOrderOffset + LEGACY_GROUP_HEADER_SIZE, sizeof(First));
    // A high byte of 0xFF marks a disabled device: 0x0003 can boot, 0xFF03 can't.
    Bootable = (First & 0xFF00) == 0;
  }
  FreePool(Order);
  return Bootable;
}

// Shows STR_NO_BOOT_OPTION and waits for a key: nothing can be booted.
VOID WaitForKeyWithoutOptions(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != NULL) {
    CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_NO_BOOT_OPTION, NULL);
    if (Text != NULL) {
      Out->OutputString(Out, Text);
      FreePool(Text);
    }
  }
  // With a console the call blocks until a key is there. The poll afterwards lets the hot-key code
  // see that key, which is how setup can be requested from this screen.
  if (gST->ConIn != NULL) {
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
  DispatchPollPostKeys(NULL, NULL);
}

// Runs setup once from the boot flow.
VOID RunSetupFromBootFlow(VOID) {
  // Setup covers the logo screen.
  ClearBootLogoDisplayed();
  gPostMessagesAllowed = FALSE;
  gSetupRunning = TRUE;
  // A request for the boot menu keeps its own state, because setup runs for both and the state
  // tells them apart.
  if (gPostState != POST_STATE_BOOT_MENU) {
    gPostState = POST_STATE_SETUP;
  }
  // Drops pending keystrokes, so that keys typed during the post do not act on setup.
  if (gST->ConIn != NULL) {
    gST->ConIn->Reset(gST->ConIn, FALSE);
  }
  RunSetupForSendForm();
  // Setup has answered the request.
  gSetupRequested = 0;
  // Sent while gSetupRunning is still TRUE; post messages are allowed again only after that.
  SignalProtocolEvent(&kNotifySetupExit);
  gSetupRunning = FALSE;
  gPostMessagesAllowed = TRUE;
}

// Reads the time-out and turns it into 0.1-second ticks; *Forever when
// it waits for a key.
UINT32 ReadTimeoutTicks(BOOLEAN *Forever) {
  *Forever = FALSE;
  UINTN Size = 0;
  auto *Stored = static_cast<UINT16 *>(ReadVariableByIndex(ENGINE_VARIABLE_TIMEOUT, &Size));
  UINT16 Seconds = kDefaultTimeout;
  // A missing or too short value is replaced by the default of 10 seconds, both for this boot and
  // in the stored variable.
  if (Stored == NULL || Size < sizeof(UINT16)) {
    WriteVariableByIndex(ENGINE_VARIABLE_TIMEOUT, &Seconds, sizeof(Seconds));
  } else {
    Seconds = *Stored;
  }
  if (Stored != NULL) {
    FreePool(Stored);
  }
  // Forever also returns 0 ticks, so the caller must test *Forever before it takes 0 as "do not
  // wait".
  if (Seconds == kWaitForever) {
    *Forever = TRUE;
    return 0;
  }
  // 5 seconds become 50 ticks, and 0 stays 0, which skips the wait.
  return Seconds >= kLongestTimeout ? 0xFFFE : static_cast<UINT32>(Seconds) * 10;
}

// The boot of "BootNext", the walk of "BootOrder" and what follows when
// nothing boots. Returns when the flow must end (a single-option boot).
BOOLEAN BootFromOptions(EFI_STATUS *Result) {
  UINT16 Next = 0;
  UINTN Size = sizeof(Next);
  if (!EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"BootNext"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                  NULL, &Size, &Next)) &&
      Size == sizeof(Next)) {
    // Gone before it is tried: a "BootNext" that hangs the machine is not
    // tried again after the reset.
    gRT->SetVariable(const_cast<CHAR16 *>(u"BootNext"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kVarNvBsRt,
                     0, NULL);
    // A single-option flow ends here with the condition reset, and the "BootNext" option is not
    // launched.
    if (gBootFlowCondition == BOOT_FLOW_SINGLE_OPTION) {
      *Result = ResetBootFlow();
      return TRUE;
    }
    // Returning from this call means the option did not keep control; the flow goes on with
    // "BootOrder".
    BootWithBootCurrent(Next, NULL, 0);
  }

  UINTN OrderSize = 0;
  auto *Order = static_cast<UINT16 *>(ReadVariableCopy(u"BootOrder", &gEfiGlobalVariableGuid, NULL, &OrderSize));
  // A missing "BootOrder" counts as zero entries and takes the same path as an order whose first
  // entry can't be used.
  UINTN Count = Order != NULL ? OrderSize / sizeof(UINT16) : 0;
  UINTN Run = LeadingActiveRun(Order, Count);
  if (Run == 0) {
    EFI_STATUS Fallback = RunBootFlowFallback();
    // EFI_NOT_STARTED asks for another try, each one after a key press. A setup request or a
    // different answer ends the loop, and FALSE sends the caller back to its own checks.
    while (Fallback == EFI_NOT_STARTED) {
      WaitForKeyWithoutOptions();
      if (gSetupRequested != 0) {
        break;
      }
      Fallback = RunBootFlowFallback();
      gBootFlowCondition = BOOT_FLOW_NORMAL;
    }
    if (Order != NULL) {
      FreePool(Order);
    }
    return FALSE;
  }

  // Repeats the whole run of options until the fallback answers something other than
  // EFI_NOT_STARTED or setup is requested.
  for (;;) {
    for (UINTN J = 0; J < Run; J++) {
      // The record is looked up again for each attempt, so an option that has gone or is no longer
      // active since the first scan is passed over.
      BOOT_OPTION *Option = FindBootOption(Order[J]);
      if (Option == NULL || (Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
        continue;
      }
      if (IsLegacyGroupOption(Option) && !LegacyGroupBootable(Option)) {
        continue;
      }
      // The tail of the full order goes along, not just the active run: with five entries and J =
      // 2, three are passed.
      BootWithBootCurrent(Order[J], Order + J, Count - J);
      // Announced once per boot flow, however many options fail after that.
      if (!gOptionFailureSignalled) {
        gOptionFailureSignalled = TRUE;
        SignalProtocolEvent(&kNotifyOptionFailed);
      }
      if (gBootFlowCondition == BOOT_FLOW_SINGLE_OPTION) {
        FreePool(Order);
        *Result = ResetBootFlow();
        return TRUE;
      }
    }
    if (RunBootFlowFallback() != EFI_NOT_STARTED) {
      break;
    }
    DispatchPollPostKeys(NULL, NULL);
    if (gSetupRequested != 0) {
      break;
    }
  }
  FreePool(Order);
  return FALSE;
}

// NULL covers tables that are not loaded and an index past the formset count, so the match
// functions need no range check.
const FORMSET_ID_RECORD *PageFormset(const PAGE_RECORD *Page) {
  if (gSetupTables.FormsetTable == NULL || gSetupTables.FormsetIds == NULL ||
      Page->FormsetIndex >= gSetupTables.FormsetTable->Count) {
    return NULL;
  }
  return &gSetupTables.FormsetIds[Page->FormsetIndex];
}

// One page of the board's formsets, named by formset GUID and form number, with the HII handle as
// an optional third condition.
struct BOARD_PAGE_ROW {
  EFI_GUID Formset;
  UINT16 FormId;
  UINT64 HiiHandle;  // 0: any
};

constexpr EFI_GUID kBoardMainFormset = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr EFI_GUID kBoardExtraFormset = {0x941BC855, 0xBF7E, 0x4FCB, {0x88, 0x2F, 0x7A, 0xEA, 0xD1, 0x5C, 0x9D, 0x47}};

// Pages that become top-level pages of their own.
constexpr BOARD_PAGE_ROW kDetachedPages[] = {
    {kBoardMainFormset, 10003, 0}, {kBoardMainFormset, 10004, 0}, {kBoardMainFormset, 10010, 0},
    {kBoardMainFormset, 10013, 0}, {kBoardMainFormset, 10015, 0}, {kBoardMainFormset, 10017, 0},
    {kBoardMainFormset, 10018, 0}, {{0, 0, 0, {0}}, 0, 0},
};
// Pages that are no longer shown as dynamic formsets but as sub-pages.
constexpr BOARD_PAGE_ROW kHiddenPages[] = {
    {kBoardMainFormset, 10001, 0},
    {kBoardMainFormset, 10019, 0},
    {kBoardExtraFormset, 0, 0},
    {{0, 0, 0, {0}}, 0, 0},
};

// All three fields must be zero. The kBoardExtraFormset row has form 0 and handle 0 too, but its
// GUID keeps it a real row.
BOOLEAN IsEndRow(const BOARD_PAGE_ROW &Row) {
  static const EFI_GUID kZero = {0, 0, 0, {0}};
  return Row.FormId == 0 && Row.HiiHandle == 0 && CompareGuid(&Row.Formset, &kZero);
}

// The formset is tested first because a page without one can't be compared by GUID.
BOOLEAN PageMatches(const PAGE_RECORD *Page, const BOARD_PAGE_ROW &Row) {
  const FORMSET_ID_RECORD *Formset = PageFormset(Page);
  return Formset != NULL && Page->FormId == Row.FormId && (Row.HiiHandle == 0 || Row.HiiHandle == Page->HiiHandle) &&
         CompareGuid(&Formset->FormsetGuid, &Row.Formset);
}

}  // namespace

// Takes the first mode that is 1024 pixels wide, whatever its height. One failing mode query ends
// the search with EFI_DEVICE_ERROR, and having no such mode gives EFI_NOT_FOUND.
EFI_STATUS SetGraphicsMode1024(VOID) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, NULL, reinterpret_cast<VOID **>(&Gop))) ||
      Gop == NULL || Gop->Mode == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info))) {
      return EFI_DEVICE_ERROR;
    }
    UINT32 Width = Info->HorizontalResolution;
    // QueryMode allocates the information block for the caller, so the width is saved before the
    // block is freed.
    FreePool(Info);
    if (Width == 1024) {
      return Gop->SetMode(Gop, Mode);
    }
  }
  return EFI_NOT_FOUND;
}

// Changes the record in place for the rest of the boot; a condition without a record is ignored.
VOID SetBootFlowCallback(UINT32 Condition, BOOT_FLOW_CALLBACK Callback) {
  BOOT_FLOW_ENTRY *Entry = FindBootFlowEntry(Condition);
  if (Entry != NULL) {
    Entry->Callback = Callback;
  }
}

// The first page that agrees in class, subclass and form wins. Without a match neither the target
// page nor the setup request changes.
VOID SelectBootFlowTargetPage(const BOOT_FLOW_ENTRY *Entry) {
  UINT32 Count = GetPageCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    const FORMSET_ID_RECORD *Formset = Page != NULL ? PageFormset(Page) : NULL;
    if (Formset != NULL && Formset->Class == Entry->Class && Formset->SubClass == Entry->SubClass &&
        Page->FormId == Entry->FormId) {
      gTargetPageIndex = Index;
      gSetupRequested = 1;
      return;
    }
  }
}

// EFI_NOT_STARTED tells the caller to skip the wait, and EFI_UNSUPPORTED that booting is not
// allowed. A callback's own result passes through where the record permits booting, so a callback
// that returns one of these codes has the same effect.
EFI_STATUS ApplyBootFlowEntry(VOID) {
  BOOT_FLOW_ENTRY *Entry = FindBootFlowEntry(StoredCondition());
  if (Entry == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = Entry->Callback != NULL ? Entry->Callback(Entry) : EFI_SUCCESS;
  if (Entry->MessageId != 0) {
    ShowBootFlowMessage(Entry);
  }
  if (Entry->GoToPage != 0 && Entry->Class != 0) {
    SelectBootFlowTargetPage(Entry);
  }
  // Comes after the page selection on purpose of order: it also withdraws a setup request that was
  // made just above.
  if (Entry->SkipWait != 0) {
    gSetupRequested = 0;
    return EFI_NOT_STARTED;
  }
  return Entry->BootAllowed != 0 ? Result : EFI_UNSUPPORTED;
}

// Decides what follows when no option booted. EFI_NOT_STARTED makes BootFromOptions try again
// unless setup was requested; other answers end its loop.
EFI_STATUS RunBootFlowFallback(VOID) {
  BOOT_FLOW_ENTRY *Entry = FindBootFlowEntry(StoredCondition());
  if (Entry == NULL) {
    return EFI_SUCCESS;
  }
  // A record with a class leads to its setup page, so the loaders below are not tried.
  if (Entry->Class != 0) {
    SelectBootFlowTargetPage(Entry);
    return EFI_NOT_STARTED;
  }
  if (Entry->LaunchLoaders != 0) {
    // The removable-media loader goes first and the built-in shell is the last resort; it is
    // reached only if the loader returns.
    BootFilePathOnAnyVolume(REMOVABLE_MEDIA_BOOT_FILE);
    SignalProtocolEvent(&kNotifyShellLaunch);
    BootFirmwareVolumeFile(&kBuiltInShellFile);
  }
  return Entry->FallbackNotStarted != 0 ? EFI_NOT_STARTED : EFI_UNSUPPORTED;
}

EFI_STATUS ResetBootFlow(VOID) {
  gBootFlowCondition = BOOT_FLOW_NORMAL;
  // Undoes the increment made by RunBootFlow, so callers have to leave the flow right after this.
  // The test keeps the unsigned counter from wrapping below 0.
  if (gBootFlowNesting > 0) {
    gBootFlowNesting--;
  }
  return WriteBootFlow(0);
}

VOID PrepareSetupEntry(VOID) {
  // Later calls do nothing, so the mode change and the progress code happen once per boot.
  if (gSetupEntryPrepared) {
    return;
  }
  SignalProtocolEvent(&kNotifySetupEntry);
  gSetupEntryPrepared = TRUE;
  DispatchPrepareSetup();
  // The boot menu state is not in this test and keeps the current graphics mode.
  if (gPostState == POST_STATE_SETUP || gPostState == POST_STATE_GRAPHICAL) {
    SetGraphicsMode1024();
  }
  SignalProtocolEvent(&kNotifySetupEntry);
  ReportEngineStatusCode(EFI_PROGRESS_CODE, kProgressSetupEntry);
}

EFI_STATUS UpdateOsIndications(VOID) {
  UINT64 Supported = kOsIndicationBootToFwUi;
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"),
                                       const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                       EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                       sizeof(Supported), &Supported);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  UINT32 Attributes = 0;
  Status = gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            &Attributes, &Size, &Indications);
  // Creates the variable as zero when it is absent; there can't be a request to handle in that
  // case.
  if (Status == EFI_NOT_FOUND) {
    Indications = 0;
    return gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            kVarNvBsRt, sizeof(Indications), &Indications);
  }
  if (EFI_ERROR(Status) || (Indications & kOsIndicationBootToFwUi) == 0) {
    return EFI_SUCCESS;
  }
  // Turns the operating system's request into a stored flow condition, which ApplyBootFlowEntry
  // looks up later in the same boot.
  WriteBootFlow(BOOT_FLOW_FIRMWARE_UI);
  // Only the handled bit is cleared, so the request works once and others survive: 0x05 becomes
  // 0x04.
  Indications &= ~kOsIndicationBootToFwUi;
  // Uses the attributes just read, because an existing variable can't be rewritten with different
  // ones.
  return gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                          Attributes, Size, &Indications);
}

VOID InitDriverStartDefaults(VOID) {
  // Rows 0 to 24 of 80 columns, nothing written yet.
  gPostMessageWindow.Left = 0;
  gPostMessageWindow.Top = 0;
  gPostMessageWindow.Bottom = 24;
  gPostMessageWindow.RightLimit = 80;
  gPostMessageWindow.CursorColumn = 0;
  gPostMessageWindow.CursorRow = 0;
  // Runs at driver start so that a pending firmware-setup request is already stored when the boot
  // flow looks for it.
  UpdateOsIndications();
}

EFI_STATUS SetPostHotkeyEnterSetup(VOID *Record) {
  // The key is ignored when only a user password exists, or when both exist and the login was made
  // with the user one. The answer is still EFI_SUCCESS, so the boot goes on as usual.
  UINT8 Installed = GetInstalledPasswords();
  BOOLEAN OnlyUser = Installed == PASSWORD_USER_INSTALLED;
  BOOLEAN BothAsUser =
      Installed == (PASSWORD_USER_INSTALLED | PASSWORD_SETUP_INSTALLED) && gLoginLevel == LOGIN_USER;
  if (!OnlyUser && !BothAsUser) {
    gPostState = POST_STATE_BOOT_MENU;
    gSetupRequested = 1;
  }
  return EFI_SUCCESS;
}

VOID HideBoardControls(VOID) {
  UINT32 Count = GetPageCount();
  for (UINT32 Index = 0; Index < Count; Index++) {
    PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page == NULL) {
      continue;
    }
    for (const BOARD_PAGE_ROW &Row : kDetachedPages) {
      if (!IsEndRow(Row) && PageMatches(Page, Row)) {
        // Parent 0 cuts the page loose from its former parent and makes it a top-level page.
        Page->ParentPageId = 0;
      }
    }
    for (const BOARD_PAGE_ROW &Row : kHiddenPages) {
      if (!IsEndRow(Row) && PageMatches(Page, Row)) {
        // The dynamic flag is removed and the not-top-level flag added in one step; the other
        // flags stay as they were.
        Page->Flags = (Page->Flags & ~PAGE_FLAG_DYNAMIC_FORMSET) | PAGE_FLAG_NOT_TOP_LEVEL;
      }
    }
  }
}

EFI_STATUS EFIAPI RunBootFlow(VOID) {
  EFI_STATUS Result = EFI_SUCCESS;
  // Tests the old count while raising it. A nested call skips all preparation, runs setup once in
  // the loop below and returns EFI_UNSUPPORTED.
  BOOLEAN Nested = gBootFlowNesting++ != 0;
  if (Nested) {
    gSetupRequested = 1;
    Result = EFI_UNSUPPORTED;
  } else {
    gOptionFailureSignalled = FALSE;
    UINT8 Update = 0;
    UINTN Size = sizeof(Update);
    if (!EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"EnterLumoUpdate"), const_cast<EFI_GUID *>(&kEnterUpdateGuid),
                                    NULL, &Size, &Update)) &&
        Update == 1) {
      gBootFlowCondition = BOOT_FLOW_UPDATE;
    }
    DispatchBootFlowStart();
    // The post screen starts once; a platform without console control
    // must not get a second post screen and password check here.
    if (!gPostScreenStarted) {
      InitPostScreen();
    }
    if (gCurrentValues.Entries == NULL) {
      ReloadVariableCache(NULL);
    }
    // The flow polls the keys itself from here on, so the post's timer is stopped first.
    StopPostKeyTimerEvent();
    WaitForKeyboardController();

    // The rest runs at TPL_APPLICATION whatever the caller's level.
    gBS->RaiseTPL(TPL_HIGH_LEVEL);
    // RestoreTPL may only lower the level, so the raise before it makes this drop valid from
    // whatever level the caller had.
    gBS->RestoreTPL(TPL_APPLICATION);

    EnumerateLoadOptions();
    BuildLanguageList();
    UpdateSignOnStrings();
    gPostState = POST_STATE_BOOT_FLOW;

    BOOLEAN Forever = FALSE;
    UINT32 Ticks = ReadTimeoutTicks(&Forever);
    BOOLEAN SkipTheWait = !Forever && Ticks == 0;
    DispatchPollPostKeys(NULL, NULL);

    if (gBootFlowCondition != 0 || gSetupRequested != 0) {
      UINT32 Stored = ReadU32Variable(u"BootFlow", &gBootFlowVariableGuid, NULL);
      // A stored single-option boot gives way to a setup request or to another condition: the flow
      // is reset and ends without booting.
      if (Stored == BOOT_FLOW_SINGLE_OPTION) {
        if (gBootFlowCondition != BOOT_FLOW_SINGLE_OPTION || gSetupRequested != 0) {
          ResetBootFlow();
          return EFI_UNSUPPORTED;
        }
        gBootFlowCondition = BOOT_FLOW_NORMAL;
      } else if (Stored == 0) {
        WriteBootFlow(gBootFlowCondition);
      } else {
        gBootFlowCondition = BOOT_FLOW_NORMAL;
      }
    }

    // "Setup" is read once, zero-filled: a shorter or missing one reads as
    // zeros in every step that looks at it.
    UINT8 Setup[kSetupBytes];
    ZeroMem(Setup, sizeof(Setup));
    UINTN SetupSize = 0;
    auto *StoredSetup = static_cast<UINT8 *>(ReadVariableCopy(u"Setup", &kSetupGuid, NULL, &SetupSize));
    if (StoredSetup != NULL) {
      // Copies at most the array's size, so a longer variable can't run past it.
      CopyMem(Setup, StoredSetup, SetupSize < sizeof(Setup) ? SetupSize : sizeof(Setup));
      FreePool(StoredSetup);
    }
    UINT8 CmosFail[2] = {0, 0};
    UINTN CmosSize = sizeof(CmosFail);
    gRT->GetVariable(const_cast<CHAR16 *>(u"CMOSfailflag"), const_cast<EFI_GUID *>(&kCmosFailFlagGuid), NULL,
                     &CmosSize, CmosFail);
    SignalProtocolEvent(&kNotifyBootFlowStart);
    RunStartFailureStep(ReadU32Variable(u"BootFlow", &gBootFlowVariableGuid, NULL), Setup);

    EFI_STATUS Applied = ApplyBootFlowEntry();
    // Without permission to boot there is no time-out either: the flow waits for a key or a
    // request and then stays with setup.
    if (Applied == EFI_UNSUPPORTED) {
      gBootNotAllowed = TRUE;
      Forever = TRUE;
      SkipTheWait = FALSE;
    } else if (Applied == EFI_NOT_STARTED) {
      SkipTheWait = TRUE;
    }

    if (gBootFlowCondition == BOOT_FLOW_SINGLE_OPTION) {
      // With a user password installed, a single-option boot is refused until somebody has logged
      // in.
      if (gLoginLevel == LOGIN_NOBODY && (GetInstalledPasswords() & PASSWORD_USER_INSTALLED) != 0) {
        ResetBootFlow();
        return EFI_UNSUPPORTED;
      }
    } else {
      gBootFlowCondition = BOOT_FLOW_NORMAL;
    }

    gSkipWait = SkipTheWait ? 1 : 0;
    gBootTimeoutEvent = NULL;
    if (!Forever && !SkipTheWait &&
        !EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetBootTimeoutFlag, &gSkipWait,
                                    &gBootTimeoutEvent))) {
      // A 10-second time-out is 100 ticks, thus 100000000 units of 100 ns.
      gBS->SetTimer(gBootTimeoutEvent, TimerRelative, static_cast<UINT64>(Ticks) * kTickUnits);
    }
    SignalProtocolEvent(&kNotifyWaitStart);
    // Ends through the timer, a setup request or a flow condition; the polling inside is what lets
    // a key set the last two.
    while (gSkipWait == 0) {
      if (gSetupRequested != 0 || gBootFlowCondition != 0) {
        gSkipWait = 1;
        break;
      }
      DispatchPollPostKeys(NULL, NULL);
      DispatchIdle();
    }
    SignalProtocolEvent(&kNotifyWaitEnd);
    // Closed after the wait in all cases where it was created, because a key may have ended the
    // wait before the timer fired.
    if (gBootTimeoutEvent != NULL) {
      gBS->CloseEvent(gBootTimeoutEvent);
      gBootTimeoutEvent = NULL;
    }

    // A key pressed during the wait brings its own condition. It has to be stored first, since
    // ApplyBootFlowEntry reads the variable and not the global.
    if (!gBootNotAllowed && gBootFlowCondition != 0) {
      WriteBootFlow(gBootFlowCondition);
      ApplyBootFlowEntry();
    }
  }

  for (;;) {
    // A login at user level can't enter setup from here, so the request is dropped before it is
    // tested.
    if (gLoginLevel == LOGIN_USER) {
      gSetupRequested = 0;
    }
    if (gSetupRequested != 0) {
      RunSetupFromBootFlow();
    }
    // A nested call ends after its turn in setup; only the outermost one goes on to boot.
    if (gBootFlowNesting != 1) {
      gBootFlowNesting--;
      return Result;
    }
    if (gBootNotAllowed) {
      gSetupRequested = 1;
      continue;
    }
    UINTN RecordSize = 0;
    // Only the record's size matters here, and the contents are released at once with
    // FreePoolSecure. A missing or short record means the engine's setup variable is created anew
    // and the engine shut down.
    VOID *Record = ReadVariableByIndex(ENGINE_VARIABLE_PASSWORDS, &RecordSize);
    if (Record != NULL) {
      FreePoolSecure(&Record, RecordSize);
    }
    if (RecordSize < PASSWORD_RECORD_SIZE) {
      CreateEngineSetupVariable();
      TeardownEngine(EFI_SUCCESS);
    }
    gPostState = POST_STATE_BOOTING;
    DispatchProceedToBoot();

    // TRUE comes only after ResetBootFlow, which has already lowered the nesting count, so it must
    // not be lowered again here.
    if (BootFromOptions(&Result)) {
      return Result;
    }
    if (gSetupRequested != 0) {
      continue;
    }
    // Setup is closed to this login, so the legacy boot is tried where the protocol exists, and
    // then the options are walked again.
    if (gLoginLevel == LOGIN_USER) {
      EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
      if (!EFI_ERROR(LocateLegacyBios(&LegacyBios)) && LegacyBios != NULL) {
        LegacyBios->LegacyBoot(LegacyBios, NULL, 0, NULL);
      }
      continue;
    }
    // Nothing booted and nobody asked for setup, so the next round opens it instead of repeating
    // the same attempts.
    gSetupRequested = 1;
  }
}
