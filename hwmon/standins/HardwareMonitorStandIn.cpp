// A stand-in for the hardware-monitor pages until the graphical front end
// has them: delete this file when LUMO Mode, Advanced Mode's monitor panel
// and the fan page exist. It does at the setup entry what the front end's
// entry will, publishes the monitor's report, and adds "Hardware Monitor",
// "Turvo Fan Control" and "System Tuning" to the text setup's menu.
#include "engine/core/hooks/HardwareMonitorHook.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/standins/TextSetup.h"
#include "hwmon/BoardDescriptor.h"
#include "hwmon/CurrentValueTexts.h"
#include "hwmon/FanRegisters.h"
#include "hwmon/FanTables.h"
#include "hwmon/StorageTexts.h"
#include "hwmon/TuningMode.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/HardwareMonitorReport.h"
#include "resources/DriverStringIds.h"

namespace {

constexpr CHAR16 ESCAPE = 0x1B;
constexpr UINTN LINE_CHARS = 80;

// Shown on the list: everything but the three indexes without a text.
constexpr UINTN INFO_INDEXES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21};

// At namespace scope because the installed protocol hands out its address, which must stay valid
// after PrepareHardwareMonitor returns.
HARDWARE_MONITOR_REPORT_INTERFACE mReport;
BOOLEAN mReportInstalled = FALSE;
// One pointer per slot, kept between calls and handed back to GetDimmText each time; unlike the
// info texts, nothing here frees them.
CHAR16 *mDimmTexts[HWMON_REPORT_DIMM_SLOTS];

// A NULL source becomes an empty text. The limit of Chars - 1 leaves room for the terminator, so a
// long text is cut: with Chars = 80, at most 79 characters arrive.
VOID CopyText(const CHAR16 *From, CHAR16 *Text, UINTN Chars) {
  if (Text == NULL || Chars == 0) {
    return;
  }
  StrnCpyS(Text, Chars, From != NULL ? From : u"", Chars - 1);
}

// GetSystemInfoText allocates the text, so it is copied to the caller's buffer and freed here. An
// index without a text leaves Made at NULL and the buffer untouched.
EFI_STATUS EFIAPI ReportInfoText(UINTN Index, CHAR16 *Text, UINTN Chars) {
  CHAR16 *Made = NULL;
  GetSystemInfoText(Index, &Made, NULL);
  if (Made == NULL) {
    return EFI_NOT_FOUND;
  }
  CopyText(Made, Text, Chars);
  FreePool(Made);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReportDimmText(UINTN Slot, CHAR16 *Text, UINTN Chars) {
  if (Slot >= HWMON_REPORT_DIMM_SLOTS) {
    return EFI_NOT_FOUND;
  }
  GetDimmText(Slot, &mDimmTexts[Slot]);
  CopyText(mDimmTexts[Slot], Text, Chars);
  return EFI_SUCCESS;
}

// The text belongs to the monitor, so it is copied but not freed. On an error the caller's buffer
// stays as it was.
EFI_STATUS EFIAPI ReportStorageText(UINTN Entry, CHAR16 *Text, UINTN Chars) {
  CHAR16 *Kept = NULL;
  EFI_STATUS Status = GetStorageText(Entry, &Kept);
  if (!EFI_ERROR(Status)) {
    CopyText(Kept, Text, Chars);
  }
  return Status;
}

EFI_STATUS EFIAPI ReportCurrentValueText(UINT16 QuestionId, UINT8 Type, CHAR16 *Text, UINTN Chars) {
  CHAR16 *Made = NULL;
  EFI_STATUS Status = GetCurrentValueText(QuestionId, Type, &Made);
  CopyText(Made, Text, Chars);
  FreePool(Made);
  return Status;
}

// Does nothing, but an EVT_NOTIFY_SIGNAL event cannot be created without a notify function.
VOID EFIAPI NoNotify(EFI_EVENT Event, VOID *Context) {}

// Tells the listeners through an event group: a short-lived event is created in the group, and
// signalling it signals the group's other events as well. Before the protocol is installed there
// is no report to read, so nothing happens.
VOID SignalReport(UINT32 Reason) {
  if (!mReportInstalled) {
    return;
  }
  // Reason and counter are set before the signal, so that a listener finds the values of this
  // report.
  mReport.Reason = Reason;
  mReport.Reports++;
  EFI_EVENT Event = NULL;
  if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, NULL, &gHardwareMonitorReportedGuid,
                                    &Event))) {
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
}

// Removes the colour escapes (ESC, '[', up to and with 'm').
VOID StripColorSequences(CHAR16 *Text) {
  UINTN Out = 0;
  for (UINTN In = 0; Text[In] != 0; In++) {
    if (Text[In] == ESCAPE) {
      // Stops on the 'm', which the outer loop then steps over: for ESC "[;42;m" followed by
      // "Hot", In goes from 0 to 6 and copying resumes at 7. Without an 'm' it stops on the last
      // character, so the outer loop still meets the terminator.
      while (Text[In + 1] != 0 && Text[In] != u'm') {
        In++;
      }
      continue;
    }
    Text[Out++] = Text[In];
  }
  Text[Out] = 0;
}

// A line of the list: the text without its escapes, "!" in front of a
// warning, line breaks as blanks.
VOID ListLine(const CHAR16 *Text, CHAR16 *Line) {
  // Worked on as a copy because the source may be a text the monitor keeps; anything past 127
  // characters is dropped.
  CHAR16 Copy[STORAGE_TEXT_CHARS];
  CopyText(Text, Copy, STORAGE_TEXT_CHARS);
  BOOLEAN Warning = FALSE;
  for (UINTN Index = 0; Copy[Index] != 0; Index++) {
    // Has to be looked for before StripColorSequences, which removes the sequence that marks a
    // warning.
    if (Copy[Index] == ESCAPE && StrnCmp(&Copy[Index + 1], u"[;42;m", 6) == 0) {
      Warning = TRUE;
    }
    if (Copy[Index] == u'\n') {
      Copy[Index] = u' ';
    }
  }
  StripColorSequences(Copy);
  SPrint(Line, LINE_CHARS, Warning ? u"!%s" : u"%s", Copy);
}

VOID ShowHardwareMonitor(VOID) {
  // The 19 info texts, the memory slots and the five storage entries; both arrays need one place
  // for each line added below, so a new group of lines must be counted here.
  constexpr UINTN LINES = sizeof(INFO_INDEXES) / sizeof(INFO_INDEXES[0]) + HWMON_REPORT_DIMM_SLOTS + STORAGE_ENTRY_COUNT;
  CHAR16 Texts[LINES][LINE_CHARS];
  const CHAR16 *Lines[LINES];
  UINTN Count = 0;
  for (UINTN Index : INFO_INDEXES) {
    CHAR16 *Made = NULL;
    GetSystemInfoText(Index, &Made, NULL);
    ListLine(Made, Texts[Count]);
    FreePool(Made);
    // Lines only points into Texts, so both must live until the menu is left.
    Lines[Count] = Texts[Count];
    Count++;
  }
  for (UINTN Slot = 0; Slot < HWMON_REPORT_DIMM_SLOTS; Slot++) {
    GetDimmText(Slot, &mDimmTexts[Slot]);
    ListLine(mDimmTexts[Slot], Texts[Count]);
    Lines[Count] = Texts[Count];
    Count++;
  }
  for (UINTN Entry = 0; Entry < STORAGE_ENTRY_COUNT; Entry++) {
    CHAR16 *Kept = NULL;
    GetStorageText(Entry, &Kept);
    ListLine(Kept, Texts[Count]);
    Lines[Count] = Texts[Count];
    Count++;
  }
  UINTN Chosen = 0;
  // Choosing a line has no effect: the same list is shown again until the user leaves it. The
  // texts are made once, before the loop, and do not change while it is open.
  while (TextSetupChoose(u"Hardware Monitor", Lines, Count, &Chosen)) {
  }
}

// Copies the string into the caller's buffer and frees the allocated one. Returning Buffer lets
// ShowFanControl use the call directly in its list of names.
const CHAR16 *StringOf(EFI_STRING_ID Id, CHAR16 *Buffer, UINTN Chars) {
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, Id, NULL);
  CopyText(Text, Buffer, Chars);
  FreePool(Text);
  return Buffer;
}

struct PROFILE_CHOICE {
  EFI_STRING_ID Name;
  UINT32 Profile;
};
// The order is that of the menu, and the chosen line is the index into this table.
constexpr PROFILE_CHOICE PROFILES[] = {
    {STR_FAN_PROFILE_STANDARD, TURVO_PROFILE_STANDARD}, {STR_FAN_PROFILE_SILENT, TURVO_PROFILE_SILENT},
    {STR_FAN_PROFILE_TURBO, TURVO_PROFILE_TURBO},       {STR_FAN_PROFILE_FULL_SPEED, TURVO_PROFILE_FULL_SPEED},
    {STR_FAN_PROFILE_MANUAL, TURVO_PROFILE_MANUAL},
};
constexpr UINTN PROFILE_COUNT = sizeof(PROFILES) / sizeof(PROFILES[0]);

// Asks for the fan, then the profile, then for the chassis fan PWM or DC. Leaving any of these
// menus returns before a mode is selected or a profile applied.
VOID ShowFanControl(VOID) {
  CHAR16 Names[2][LINE_CHARS];
  const CHAR16 *Fans[] = {StringOf(STR_FAN_CPU, Names[0], LINE_CHARS), StringOf(STR_FAN_CHASSIS, Names[1], LINE_CHARS)};
  UINTN Fan = 0;
  if (!TextSetupChoose(u"Turvo Fan Control", Fans, 2, &Fan)) {
    return;
  }
  BOOLEAN Cpu = Fan == 0;
  TURVO_FAN_TABLE *Live = &LiveFanTables()[Cpu ? 0 : 1];
  CHAR16 Texts[PROFILE_COUNT][LINE_CHARS];
  const CHAR16 *Lines[PROFILE_COUNT];
  for (UINTN Index = 0; Index < PROFILE_COUNT; Index++) {
    StringOf(PROFILES[Index].Name, Texts[Index], LINE_CHARS);
    if (PROFILES[Index].Profile == TURVO_PROFILE_MANUAL) {
      // The Manual curve as the live table holds it.
      CHAR16 Name[LINE_CHARS];
      // The name is moved aside because SPrint writes to the buffer it would otherwise be reading
      // from.
      CopyText(Texts[Index], Name, LINE_CHARS);
      const TURVO_FAN_CURVE &M = Live->Manual;
      SPrint(Texts[Index], LINE_CHARS, u"%s %d/%d %d/%d %d/%d %d/%d", Name, M.Temperature[0], M.Duty[0],
             M.Temperature[1], M.Duty[1], M.Temperature[2], M.Duty[2], M.Temperature[3], M.Duty[3]);
    }
    Lines[Index] = Texts[Index];
  }
  UINTN Choice = 0;
  if (!TextSetupChoose(Fans[Fan], Lines, PROFILE_COUNT, &Choice)) {
    return;
  }
  UINT32 ControlType = TURVO_MODE_FIXED;
  if (!Cpu) {
    const CHAR16 *Drives[] = {u"PWM", u"DC"};
    UINTN Drive = 0;
    if (!TextSetupChoose(Fans[Fan], Drives, 2, &Drive)) {
      return;
    }
    ControlType = Drive == 0 ? TURVO_MODE_PWM : TURVO_MODE_DC;
    SelectFanControlMode(TURVO_FAN_ID_CHASSIS, ControlType);
    // Looked up after the mode is selected, so that the Manual curve and FanOff passed on below
    // are those the table holds from then on.
    Live = &LiveFanTables()[1];
  }
  // A copy, so that the curve passed to ApplyTurvoProfile does not point into the live table.
  TURVO_FAN_CURVE Manual = Live->Manual;
  ApplyTurvoProfile(Cpu ? TURVO_FAN_ID_CPU : TURVO_FAN_ID_CHASSIS, PROFILES[Choice].Profile, &Manual, ControlType,
                    Live->FanOff);
  SignalReport(HWMON_REPORT_PROFILE_APPLIED);
}

VOID ShowSystemTuning(VOID) {
  UINT8 Mode = 0, Count = 0;
  if (EFI_ERROR(GetSystemTuningMode(&Mode, &Count))) {
    return;
  }
  CHAR16 Texts[TUNING_MODE_COUNT][LINE_CHARS];
  const CHAR16 *Lines[TUNING_MODE_COUNT];
  for (UINTN Index = 0; Index < TUNING_MODE_COUNT; Index++) {
    // The current mode gets a star: with mode 1 set, the lines are "Mode 0", "Mode 1 *", "Mode 2"
    // and "Mode 3 (custom)". The cast is there because %d takes a 32-bit value and UINTN has 64
    // bits.
    SPrint(Texts[Index], LINE_CHARS, Index == TUNING_MODE_CUSTOM ? u"Mode %d (custom)%s" : u"Mode %d%s",
           (UINT32)Index, Index == Mode ? u" *" : u"");
    Lines[Index] = Texts[Index];
  }
  UINTN Chosen = 0;
  if (TextSetupChoose(u"System Tuning", Lines, TUNING_MODE_COUNT, &Chosen)) {
    // The line number is the mode itself, since the lines were made in the order of the modes.
    SetSystemTuningMode((UINT8)Chosen);
  }
}

// Item is the position in ITEM_TITLES, so the cases must follow the order of the titles; the last
// title falls to the default.
VOID RunItem(UINTN Item) {
  switch (Item) {
    case 0:
      ShowHardwareMonitor();
      break;
    case 1:
      ShowFanControl();
      break;
    default:
      ShowSystemTuning();
      break;
  }
}

VOID SetupEnding(VOID) { SignalReport(HWMON_REPORT_SETUP_ENDING); }

const CHAR16 *const ITEM_TITLES[] = {u"Hardware Monitor", u"Turvo Fan Control", u"System Tuning"};
// The 3 is the number of titles and has to change together with ITEM_TITLES and RunItem.
const TEXT_SETUP_EXTENSION EXTENSION = {3, ITEM_TITLES, RunItem, SetupEnding};

}  // namespace

// The storage texts and fan tables are filled first, because the signal at the end invites
// listeners to read them.
VOID PrepareHardwareMonitor(VOID) {
  BuildStorageTexts();
  InitTurvoFanTables();
  // The protocol is installed once, with its functions already filled in. If that fails the flag
  // stays FALSE, so SignalReport keeps quiet and the next call tries again.
  if (!mReportInstalled) {
    mReport.GetInfoText = ReportInfoText;
    mReport.GetDimmText = ReportDimmText;
    mReport.GetStorageText = ReportStorageText;
    mReport.HasCurrentValueText = HasCurrentValueText;
    mReport.GetCurrentValueText = ReportCurrentValueText;
    EFI_HANDLE Handle = NULL;
    mReportInstalled = !EFI_ERROR(
        gBS->InstallProtocolInterface(&Handle, &gHardwareMonitorReportGuid, EFI_NATIVE_INTERFACE, &mReport));
  }
  RegisterTextSetupExtension(&EXTENSION);
  SignalReport(HWMON_REPORT_SETUP_ENTERED);
}
