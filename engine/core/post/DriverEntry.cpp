/*
 * Brings the driver up in two stages. The entry point loads strings, screen buffers and setup
 * data, installs the driver's interfaces and then asks to be told of console protocols. Each
 * arrival sets a bit in a shared mask; once the bits of the post screen are complete and the
 * system table has console input, the post screen starts, once, as a quiet logo or as text, and
 * the key timer and boot hot keys follow. The post state is shared by these steps and decides what
 * an arrival or a redraw may still do. A failed entry undoes its work through one common path.
 */
#include "engine/core/post/DriverEntry.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/SignOn.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/security/DriveSecurity.h"
#include "engine/core/security/Passwords.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DriverHealth.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/FormBrowser.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "platform/Library/FirmwareFileLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BootLogoInterface.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Protocol/HiiDatabase.h"
#include "platform/Protocol/PointerSource.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/SimpleTextOut.h"

// Compared by order as well as by value (>= POST_STATE_SETUP, <= POST_STATE_GRAPHICAL), so a new
// state has to get a number that fits its place in the sequence.
UINT64 gPostState = POST_STATE_STARTING;
UINT32 gConsoleArrivalBits = 0;
BOOLEAN gPostScreenStarted = FALSE;
BOOLEAN gQuietBoot = FALSE;
EFI_CONSOLE_CONTROL_PROTOCOL *gConsoleControl = NULL;

namespace {

// The post-screen logo's firmware file.
inline constexpr EFI_GUID kPostScreenLogoFileGuid = {
    0x63819805, 0x67BB, 0x46EF, {0xAA, 0x8D, 0x15, 0x24, 0xA1, 0x9A, 0x01, 0xE4}};

// Size of a text cell in pixels, used to turn columns and rows into screen positions and the
// logo's height into rows.
constexpr UINTN kCellWidth = 8;
constexpr UINTN kCellHeight = 19;
constexpr UINT8 kClearedAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK;

// The order of the rows matters: InitPostScreen takes the console control interface from index 1.
// Only the graphics row insists on a device path and also stores its interface in a global.
CONSOLE_NOTIFY_ENTRY gConsoleEntries[] = {
    {NULL, NULL, CONSOLE_ARRIVED_GRAPHICS, &gEfiGraphicsOutputProtocolGuid, TRUE, NULL, NULL,
     reinterpret_cast<VOID **>(&gGraphicsOutput)},
    {NULL, NULL, CONSOLE_ARRIVED_CONTROL, &gEfiConsoleControlProtocolGuid, FALSE, NULL, NULL, NULL},
    {NULL, NULL, CONSOLE_ARRIVED_TEXT_IN, &gEfiSimpleTextInProtocolGuid, FALSE, NULL, NULL, NULL},
    {NULL, NULL, CONSOLE_ARRIVED_TEXT_OUT, &gEfiSimpleTextOutProtocolGuid, FALSE, NULL, NULL, NULL},
    {NULL, NULL, CONSOLE_ARRIVED_POINTER, &gPointerSourceInterfaceGuid, FALSE, NULL, NULL, NULL},
};
// A second event for graphics output, apart from the table row: the row ignores arrivals once its
// bit is set, while this one runs LocateGraphicsOutput for later instances too.
EFI_EVENT gGraphicsOutputEvent = NULL;
VOID *gGraphicsOutputRegistration = NULL;

EFI_HANDLE gPostHandle = NULL;
BOOLEAN gPostServicesInstalled = FALSE;
BOOLEAN gFormBrowserInstalled = FALSE;
BOOLEAN gBootLogoInstalled = FALSE;

EFI_STATUS EFIAPI InvalidateBootLogo(VOID) {
  ClearBootLogoDisplayed();
  return EFI_SUCCESS;
}

BOOT_LOGO_INTERFACE gBootLogoInterface = {InvalidateBootLogo};

VOID RegisterDriverPackageList(EFI_HANDLE ImageHandle) {
  EFI_HII_PACKAGE_LIST_HEADER *PackageList = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ImageHandle, &gEfiHiiPackageListProtocolGuid,
                                        reinterpret_cast<VOID **>(&PackageList), ImageHandle, NULL,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status) || PackageList == NULL) {
    return;
  }
  EFI_HII_DATABASE_PROTOCOL *Database = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&Database)))) {
    return;
  }
  // Not fatal: without the package the engine's strings come from nowhere.
  EFI_HII_HANDLE Handle = NULL;
  // The global is set only on success, so RemoveDriverPackageList can take a non-null handle as a
  // list to remove.
  if (!EFI_ERROR(Database->NewPackageList(Database, PackageList, NULL, &Handle))) {
    gDriverHiiHandle = Handle;
  }
}

VOID RemoveDriverPackageList(VOID) {
  EFI_HII_DATABASE_PROTOCOL *Database = NULL;
  if (gDriverHiiHandle != NULL &&
      !EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, NULL, reinterpret_cast<VOID **>(&Database)))) {
    Database->RemovePackageList(Database, gDriverHiiHandle);
  }
  gDriverHiiHandle = NULL;
}

VOID CloseConsoleNotifications(VOID) {
  for (CONSOLE_NOTIFY_ENTRY &Entry : gConsoleEntries) {
    // Registration may have stopped halfway, so rows without an event are passed over. Closing an
    // event also ends its protocol notification.
    if (Entry.Event != NULL) {
      gBS->CloseEvent(Entry.Event);
      Entry.Event = NULL;
      Entry.Registration = NULL;
    }
  }
  if (gGraphicsOutputEvent != NULL) {
    gBS->CloseEvent(gGraphicsOutputEvent);
    gGraphicsOutputEvent = NULL;
    gGraphicsOutputRegistration = NULL;
  }
}

EFI_STATUS InstallPostHandleInterfaces(VOID) {
  // gPostHandle is NULL here, so the first install creates the handle and the next two join it. A
  // flag is set after each success, so that a failure halfway uninstalls just what went in.
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&gPostHandle, &gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE, &gPostServices);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gPostServicesInstalled = TRUE;
  RemoveExistingFormBrowser();
  Status = gBS->InstallProtocolInterface(&gPostHandle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &gFormBrowser2);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gFormBrowserInstalled = TRUE;
  Status = gBS->InstallProtocolInterface(&gPostHandle, &gBootLogoInterfaceGuid, EFI_NATIVE_INTERFACE,
                                         &gBootLogoInterface);
  if (!EFI_ERROR(Status)) {
    gBootLogoInstalled = TRUE;
  }
  return Status;
}

VOID UninstallPostHandleInterfaces(VOID) {
  if (gBootLogoInstalled) {
    gBS->UninstallProtocolInterface(gPostHandle, &gBootLogoInterfaceGuid, &gBootLogoInterface);
    gBootLogoInstalled = FALSE;
  }
  if (gFormBrowserInstalled) {
    gBS->UninstallProtocolInterface(gPostHandle, &gEfiFormBrowser2ProtocolGuid, &gFormBrowser2);
    gFormBrowserInstalled = FALSE;
  }
  if (gPostServicesInstalled) {
    gBS->UninstallProtocolInterface(gPostHandle, &gPostServicesInterfaceGuid, &gPostServices);
    gPostServicesInstalled = FALSE;
  }
  // A handle ceases to exist with its last interface, so the old value must not be used for
  // another install.
  gPostHandle = NULL;
}

// A failed entry leaves nothing of the driver behind: an event or an
// interface that outlives the image would point into unloaded code.
EFI_STATUS AbandonDriverEntry(EFI_STATUS Status) {
  // Events and the key timer are stopped before anything else, so that no callback runs into
  // structures that are already freed.
  CloseConsoleNotifications();
  StopPostKeyTimerEvent();
  UninstallPostKeyInterface();
  UninstallPostHandleInterfaces();
  TeardownEngine(Status);
  FreeScreenImages();
  FreeLanguageList();
  FreeAndClear(&gProgressBar);
  RemoveDriverPackageList();
  return Status;
}

// Clears the console behind the screen buffer's flush, which must then
// know the console as blank again.
VOID ClearConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  Out->ClearScreen(Out);
  // Without this the flush would compare against text that is no longer on the console and could
  // leave out cells that need drawing.
  InitScreenImage(gShownScreen);
}

BOOLEAN HasDevicePath(EFI_HANDLE Handle) {
  VOID *Path = NULL;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path)) && Path != NULL;
}

// The system table changed: its CRC follows.
VOID UpdateSystemTableCrc(VOID) {
  // The CRC field lies inside the header it covers and has to be zero during the calculation. If
  // that fails, it stays zero.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc))) {
    gST->Hdr.CRC32 = Crc;
  }
}

// The quiet-boot byte of the password record; off when the record is
// missing or too short to hold it.
BOOLEAN ReadQuietBootFlag(VOID) {
  UINTN Size = 0;
  UINT8 *Record = static_cast<UINT8 *>(ReadVariableCopy(u"ZORVLOSetup", &gPasswordRecordGuid, NULL, &Size));
  // The size is tested before the byte is read, and the result is kept in Quiet because the record
  // is freed on the next line.
  BOOLEAN Quiet = Record != NULL && Size >= PASSWORD_RECORD_SIZE && Record[PASSWORD_QUIET_BOOT_OFFSET] != 0;
  FreePoolSecure(reinterpret_cast<VOID **>(&Record), Size);
  return Quiet;
}

// Selects the wanted text mode when the current one is larger, or adopts
// a smaller current mode; with no mode to read, 80 x 24.
VOID AdjustTextMode(BOOLEAN AllowModeChange, BOOLEAN AdoptSmaller) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (Out == NULL || Out->Mode == NULL ||
      EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows))) {
    gScreenColumns = 80;
    gScreenRows = 24;
    return;
  }
  // Both dimensions must be smaller, or both larger, for anything to change. With 100 x 31 wanted,
  // a current 80 x 25 can be adopted and a current 128 x 40 can be switched away from, but 80 x 40
  // is left alone and the wanted size stays in the globals.
  if (AdoptSmaller && Columns < gScreenColumns && Rows < gScreenRows) {
    // Called while gScreenColumns still holds the old width; the new one is passed in.
    RepackMessageRows(Columns);
    gScreenColumns = Columns;
    gScreenRows = Rows;
  } else if (AllowModeChange && Columns > gScreenColumns && Rows > gScreenRows) {
    SetDesiredTextMode();
  }
}

}  // namespace

EFI_STATUS EngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Comes first so that the string package is there for the later steps; it returns no status, and
  // the entry goes on without it.
  RegisterDriverPackageList(ImageHandle);

  EFI_STATUS Status = LocateHiiProtocols();
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  Status = AllocateScreenImages();
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  Status = FindSetupData(ImageHandle);
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  // The header parse hands back the progress bar, and a NULL is reported as lack of memory.
  // TitleRecord is written only after this check.
  gProgressBar = ParseSetupDataHeader();
  if (gProgressBar == NULL) {
    return AbandonDriverEntry(EFI_OUT_OF_RESOURCES);
  }
  gSetupTables.TitleRecord->TitleStringId = STR_SETUP_TITLE;
  gSetupTables.TitleRecord->VersionStringId = STR_VERSION_LINE;

  Status = ReloadVariableCache(NULL);
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  DispatchDriverStart();
  gPostState = POST_STATE_STARTING;

  Status = InstallPostHandleInterfaces();
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  // Last, because signalling an event can run its callback at once: if the consoles are already
  // there, the whole post screen may run inside this call. Setup data, variable cache and
  // interfaces must be ready by then.
  Status = RegisterConsoleNotifications();
  if (EFI_ERROR(Status)) {
    return AbandonDriverEntry(Status);
  }
  return EFI_SUCCESS;
}

// On an error the events created so far stay open; the caller closes them through
// AbandonDriverEntry.
EFI_STATUS RegisterConsoleNotifications(VOID) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (CONSOLE_NOTIFY_ENTRY &Entry : gConsoleEntries) {
    // The table row is the event's context, so one callback serves all rows.
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnConsoleProtocolArrival, &Entry, &Entry.Event);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = gBS->RegisterProtocolNotify(Entry.Protocol, Entry.Event, &Entry.Registration);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Instances that are there already are taken at once.
    gBS->SignalEvent(Entry.Event);
  }
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputArrival, NULL, &gGraphicsOutputEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, gGraphicsOutputEvent,
                                       &gGraphicsOutputRegistration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Signalled by hand for graphics output that was installed before the registration.
  gBS->SignalEvent(gGraphicsOutputEvent);
  return Status;
}

VOID EFIAPI OnGraphicsOutputArrival(EFI_EVENT Event, VOID *Context) { LocateGraphicsOutput(); }

VOID EFIAPI OnConsoleProtocolArrival(EFI_EVENT Event, VOID *Context) {
  auto *Entry = static_cast<CONSOLE_NOTIFY_ENTRY *>(Context);
  // From setup on, a newly connected console must not start the post screen or replace an
  // interface in use.
  if (Entry == NULL || gPostState >= POST_STATE_SETUP) {
    return;
  }
  // A search by registration returns one new handle at a time, so each pass takes the next one. A
  // handle without the wanted device path or interface is skipped; when none is left the callback
  // returns without setting the bit.
  for (;;) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByRegisterNotify, Entry->Protocol, Entry->Registration, &Count, &Handles)) ||
        Count == 0) {
      return;
    }
    EFI_HANDLE Handle = Handles[0];
    FreePool(Handles);
    if (Entry->NeedsDevicePath && !HasDevicePath(Handle)) {
      continue;
    }
    // The first instance stays taken; later arrivals change nothing.
    if ((gConsoleArrivalBits & Entry->ArrivalBit) != 0) {
      return;
    }
    VOID *Interface = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, Entry->Protocol, &Interface))) {
      continue;
    }
    // Kept in the row because InitPostScreen reads the interface from there later.
    Entry->Handle = Handle;
    Entry->Interface = Interface;
    if (Entry->Output != NULL) {
      *Entry->Output = Interface;
    }
    break;
  }

  if (Entry->ArrivalBit == CONSOLE_ARRIVED_TEXT_IN) {
    // Console input counts only once the system table has it; keys are
    // then read from the console-output handle, which carries both.
    if (gST->ConIn == NULL) {
      return;
    }
    gST->ConsoleInHandle = gST->ConsoleOutHandle;
    UpdateSystemTableCrc();
  }
  gConsoleArrivalBits |= Entry->ArrivalBit;

  // The masked bits must equal the whole mask; one missing bit holds the post screen back. ConIn
  // is tested again because it may have been cleared since its bit was set.
  if ((gConsoleArrivalBits & CONSOLE_ARRIVED_POST_SCREEN) == CONSOLE_ARRIVED_POST_SCREEN && gST->ConIn != NULL &&
      !gPostScreenStarted) {
    // Set first: the post screen waits for keys at a lowered TPL, and
    // another arrival must not start it a second time meanwhile.
    gPostScreenStarted = TRUE;
    InitPostScreen();
    FinishPostInit();
  }
}

VOID InitPostScreen(VOID) {
  // NULL when console control has not arrived, which is why each SetMode call is guarded.
  gConsoleControl = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL *>(gConsoleEntries[1].Interface);
  BuildLanguageList();
  gQuietBoot = ReadQuietBootFlag();
  // In quiet boot a larger text mode is kept, so no mode switch disturbs the screen before the
  // logo; a smaller one is adopted in both cases.
  AdjustTextMode(!gQuietBoot, TRUE);

  RunPasswordCheckHooks();

  BOOLEAN QuietLogo = gGraphicsOutput != NULL && gQuietBoot;
  if (QuietLogo) {
    // Set before the draw hook is dispatched, so that whatever runs under it already sees the
    // quiet logo state.
    gPostState = POST_STATE_QUIET_LOGO;
    if (gConsoleControl != NULL) {
      gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenGraphics);
    }
    DispatchDrawPostLogo();
    ShowProgressBarOnGraphics();
  }
  if (gST->ConOut != NULL) {
    // Quiet boot without graphics output has nowhere to show a logo and gets the text screen as
    // well. With both present this block is skipped and the logo stays up.
    if (!gQuietBoot || gGraphicsOutput == NULL) {
      ClearGraphicsScreen();
      ClearBootLogoDisplayed();
      DrawPostScreen();
    }
    // Dispatched after the logo as well as after the text screen, but only when there is console
    // output.
    DispatchPostScreenReady();
  }
  StartPostKeyTimer();
}

// Runs after InitPostScreen has returned, so the post key timer is already started when the boot
// hot keys are loaded.
VOID FinishPostInit(VOID) { LoadBootHotkeys(); }

VOID DrawPostScreen(VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out == NULL) {
    return;
  }
  // Remembered because the next lines may overwrite the state with the text screen state.
  UINT64 StateOnEntry = gPostState;
  if (gPostState <= POST_STATE_GRAPHICAL) {
    gPostState = POST_STATE_TEXT_SCREEN;
  }
  if (gConsoleControl != NULL) {
    gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenText);
  }
  // The opposite of the quiet case in InitPostScreen: a larger mode may now be switched, but a
  // smaller one is not adopted.
  AdjustTextMode(TRUE, FALSE);
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, kClearedAttribute);
  ClearConsole(Out);

  // Both stay zero without a readable graphics mode, which puts the logo at the top left corner.
  UINTN Width = 0;
  UINTN Height = 0;
  if (gGraphicsOutput != NULL && gGraphicsOutput->Mode != NULL && gGraphicsOutput->Mode->Info != NULL) {
    Width = gGraphicsOutput->Mode->Info->HorizontalResolution;
    Height = gGraphicsOutput->Mode->Info->VerticalResolution;
  }
  // The boot menu and a running boot want only an empty text screen: no logo is drawn, the message
  // window is not placed and the drawn hook is not dispatched.
  if (gPostState == POST_STATE_BOOT_MENU || gPostState == POST_STATE_BOOTING) {
    ClearBootLogoDisplayed();
    return;
  }

  if (StateOnEntry == POST_STATE_BOOTING) {
    gPostState = POST_STATE_BOOTING;
  }
  ClearConsole(Out);
  Out->EnableCursor(Out, FALSE);
  // The logo goes on the cleared screen: a console clears its whole text
  // area, the logo's corner with it.
  UINTN LogoRows = 0;
  if (gGraphicsOutput != NULL) {
    UINTN Columns = gScreenColumns;
    UINTN Rows = gScreenRows;
    UINTN HandleCount = 0;
    EFI_HANDLE *Handles = NULL;
    VOID *Logo = NULL;
    UINTN LogoSize = 0;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount,
                                           &Handles)) &&
        !EFI_ERROR(ReadFirmwareFileRawSection(&kPostScreenLogoFileGuid, &Logo, &LogoSize, HandleCount, Handles))) {
      // The logo's corner is the corner of the centred text area.
      UINTN X = Width > Columns * kCellWidth ? (Width - Columns * kCellWidth) / 2 : 0;
      // Worked out for 100 x 31 cells on 1024 x 768: X is (1024 - 800) / 2 = 112 and Y is (768 -
      // 589) / 2 = 89. The comparison keeps the unsigned subtraction from wrapping when the text
      // area is larger than the screen.
      UINTN Y = Height > Rows * kCellHeight ? (Height - Rows * kCellHeight) / 2 : 0;
      UINTN DrawnWidth = 0;
      UINTN DrawnHeight = 0;
      DrawImage(Logo, LogoSize, 0, X, Y, FALSE, &DrawnWidth, &DrawnHeight);
      FreePool(Logo);
      ClearBootLogoDisplayed();
      // Rounded up so that no message row overlaps the logo: 95 pixels take 5 rows, 100 pixels
      // take 6. Without a logo the count stays 0.
      LogoRows = (DrawnHeight + kCellHeight - 1) / kCellHeight;
    }
  }
  // Messages written so far move below the logo and show from now on.
  PlaceMessageWindow(LogoRows);
  DispatchPostScreenDrawn();
}

EFI_STATUS TeardownEngine(EFI_STATUS Status) {
  // Options deleted in setup and not saved by now stay.
  ForgetDeletedLoadOptions();
  CloseRefreshEvents();
  // Runs before the caches and setup tables are freed, so the control callbacks still find them in
  // place.
  CallAllControlCallbacks(ENGINE_ACTION_FORM_CLOSE);
  FreeAllVariableCaches();
  WipeDrivePasswords();
  FreeSetupTables();
  FreeStringWidthCache();
  FreeSpecialItemCaches();
  FreeDriverHealthList();
  // A failed entry can get here before any console is connected, so missing console output is
  // normal.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST != NULL ? gST->ConOut : NULL;
  if (Out != NULL) {
    Out->Reset(Out, FALSE);
    ClearConsole(Out);
    Out->EnableCursor(Out, FALSE);
  }
  // Passed through unchanged; the teardown does not report a result of its own.
  return Status;
}
