/*
 * Implements part of a table of post services and gathers the rest, such as the message boxes and
 * the boot flow, from other modules. A message passes a common gate, then a task priority guard,
 * and is written into the shared message window, whose cursor and attribute other services here
 * read and set. The progress bar calls go to an alternate post interface when one is found and
 * work on the engine's own bar state otherwise. That bar must be initialised before it can be
 * stepped. Text drawn as an image needs the quiet-boot logo to be up, and switching to the text
 * screen ends that state.
 */
#include "engine/core/post/PostServices.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/popups/PostDialogs.h"
#include "engine/core/post/AlternatePostUi.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

PROGRESS_BAR_STATE *gProgressBar = NULL;
BOOLEAN gPostMessagesAllowed = TRUE;
UINT16 gAlternatePostUiValue = 0;

namespace {

// Set only by LocateAlternatePostUi; NULL until a provider has been found, then kept for later
// calls.
ALTERNATE_POST_UI_INTERFACE *gAlternatePostUi = NULL;

// The progress bar's colours: black inside, light grey bar and border.
constexpr UINT32 kProgressBackground = 0x000000;
constexpr UINT32 kProgressGrey = 0xC0C0C0;
// Text drawn as an image is one line of the HII font.
constexpr UINTN kTextImageHeight = 19;

// Post messages can come from the platform at TPL_APPLICATION while the
// post key timer (TPL_CALLBACK) draws too: the screen images are updated
// at TPL_CALLBACK at least, never lowered below the caller's level.
class ScreenTplGuard {
 public:
  // RaiseTPL returns the level it replaces, so going to the top level first is a way to learn the
  // caller's level without ever raising to a lower one, which UEFI forbids. A caller at
  // TPL_APPLICATION (4) goes to 31 and then down to TPL_CALLBACK (8); one at TPL_NOTIFY (16) ends
  // at 16 again.
  ScreenTplGuard() : m_old(gBS->RaiseTPL(TPL_HIGH_LEVEL)) {
    gBS->RestoreTPL(m_old < TPL_CALLBACK ? TPL_CALLBACK : m_old);
  }
  // A caller already at TPL_CALLBACK or above was left at its own level, so there is nothing to
  // undo.
  ~ScreenTplGuard() {
    if (m_old < TPL_CALLBACK) {
      gBS->RestoreTPL(m_old);
    }
  }
  // A copy would restore the old level a second time, possibly while the original still needs the
  // raised one.
  ScreenTplGuard(const ScreenTplGuard &) = delete;
  ScreenTplGuard &operator=(const ScreenTplGuard &) = delete;

 private:
  EFI_TPL m_old;
};

// The order decides which error a caller sees: with messages switched off even a NULL text gives
// EFI_UNSUPPORTED. An empty string passes.
EFI_STATUS PostMessageGate(const CHAR16 *Text) {
  if (!gPostMessagesAllowed) {
    return EFI_UNSUPPORTED;
  }
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  return Text == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowPostMessage(const CHAR16 *Text) {
  EFI_STATUS Status = PostMessageGate(Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Taken after the gate, so a refused call never touches the priority level; held until the
  // function returns.
  ScreenTplGuard Guard;
  WritePostMessage(Text, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowPostMessageEx(const CHAR16 *Text, UINT64 Mode) {
  EFI_STATUS Status = PostMessageGate(Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mode != 1) {
    return EFI_UNSUPPORTED;
  }
  ScreenTplGuard Guard;
  // Outside line mode the text starts at the post cursor and leaves it behind the last character,
  // so the next call continues the same line.
  WritePostMessage(Text, FALSE);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI DrawTextAsImage(const CHAR16 *Text, UINTN X, UINTN Y, UINTN Placement, UINT32 Foreground,
                                  UINT32 Background) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  UINT64 Width = 0;
  UINT64 Height = 0;
  // The resolution is fetched only to prove that a graphics mode answers; the two sizes are not
  // used further.
  if (gHiiFont == NULL || gGraphicsOutput == NULL || EFI_ERROR(GetScreenResolution(&Width, &Height)) ||
      !gQuietBoot) {
    return EFI_UNSUPPORTED;
  }
  if (Text == NULL || Text[0] == 0) {
    return EFI_SUCCESS;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap = NULL;
  UINTN LineWidth = 0;
  UINTN LineHeight = 0;
  EFI_STATUS Status = GetGlyphBitmap(Text, Foreground, Background, &Bitmap, &LineWidth, &LineHeight);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A line of the HII font is 19 pixels high; never read past the bitmap.
  UINTN Rows = LineHeight < kTextImageHeight ? LineHeight : kTextImageHeight;
  // The line width is passed twice, as the width to draw and as the row length of the bitmap. Rows
  // beyond the height limit are cut off at the bottom.
  PlaceImage(Bitmap, Placement, LineWidth, Rows, X, Y, LineWidth);
  FreePool(Bitmap);
  return EFI_SUCCESS;
}

namespace {

// Works once per quiet boot: the flag is cleared here, so a second call returns EFI_UNSUPPORTED.
EFI_STATUS EFIAPI SwitchToTextPostScreen(VOID) {
  if (!gPostMessagesAllowed || !gQuietBoot || gGraphicsOutput == NULL) {
    return EFI_UNSUPPORTED;
  }
  gQuietBoot = FALSE;
  ClearGraphicsScreen();
  ClearBootLogoDisplayed();
  MarkAllRowsDirty();
  FlushScreenBuffer();
  DrawPostScreen();
  return EFI_SUCCESS;
}

// Positions count from zero and both are checked before either is stored, so a refused call leaves
// the cursor alone. With 100 columns, 99 is accepted and 100 is not.
EFI_STATUS EFIAPI SetPostCursor(UINT64 Column, UINT64 Row) {
  if (Column >= gScreenColumns || Row >= gScreenRows) {
    return EFI_UNSUPPORTED;
  }
  gPostMessageWindow.CursorColumn = Column;
  gPostMessageWindow.CursorRow = Row;
  return EFI_SUCCESS;
}

// The stored cursor can lie one row past the screen after a message in line mode. With 31 rows a
// stored row of 31 is reported as 30; the stored value itself stays unchanged.
EFI_STATUS EFIAPI GetPostCursor(UINT64 *Column, UINT64 *Row) {
  if (Column == NULL || Row == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN LastColumn = gScreenColumns > 0 ? gScreenColumns - 1 : 0;
  UINTN LastRow = gScreenRows > 0 ? gScreenRows - 1 : 0;
  *Column = gPostMessageWindow.CursorColumn < LastColumn ? gPostMessageWindow.CursorColumn : LastColumn;
  *Row = gPostMessageWindow.CursorRow < LastRow ? gPostMessageWindow.CursorRow : LastRow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitProgressBar(UINT64 X, UINT64 Y, UINT64 Width, UINT64 Height, UINT64 Steps) {
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return gAlternatePostUi->InitProgressBar(X, Y, Width, Height, Steps);
  }
  // No steps would divide by zero.
  if (Steps == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (gProgressBar == NULL) {
    return EFI_NOT_READY;
  }
  gProgressBar->BackgroundColor = kProgressBackground;
  gProgressBar->BorderColor = kProgressGrey;
  gProgressBar->BarColor = kProgressGrey;
  gProgressBar->X = X;
  gProgressBar->Y = Y;
  gProgressBar->Height = Height;
  // Whole pixels per step, with the width cut to a multiple of it so that the last step ends
  // exactly at the border. A width of 500 in 60 steps gives 8 pixels per step and a bar of 480.
  gProgressBar->StepWidth = Width / Steps;
  gProgressBar->Width = Steps * gProgressBar->StepWidth;
  gProgressBar->Fill = 0;
  gProgressBar->Shown = FALSE;
  gProgressBar->SetUp = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StepProgressBar(VOID) {
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return gAlternatePostUi->StepProgressBar();
  }
  if (gProgressBar == NULL || !gProgressBar->SetUp) {
    return EFI_UNSUPPORTED;
  }
  DrawProgressBar();
  return EFI_SUCCESS;
}

UINT32 EFIAPI GetPostState(VOID) { return static_cast<UINT32>(gPostState); }

EFI_STATUS EFIAPI SetPostMessageAttribute(UINT8 Attribute) {
  gPostMessageWindow.Attribute = Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPostMessageAttribute(UINT8 *Attribute) {
  if (Attribute != NULL) {
    *Attribute = gPostMessageWindow.Attribute;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The entries are matched to the interface by position alone. Swapping two with the same
// signature, such as SwitchToTextPostScreen and StepProgressBar, would still compile and call the
// wrong service.
POST_SERVICES_INTERFACE gPostServices = {
    RunBootFlow,
    ShowPostMessage,
    ShowPostMessageEx,
    DrawTextAsImage,
    ShowMessageBox,
    SwitchToTextPostScreen,
    SetPostCursor,
    GetPostCursor,
    InitProgressBar,
    StepProgressBar,
    GetPostState,
    ShowInfoBox,
    SetPostMessageAttribute,
    ShowSelectionPopup,
    ShowMessageBoxEx,
    ShowProgressBox,
    GetPostMessageAttribute,
    ShowTextEntryPopup,
};

// A failed search is not remembered, so a provider installed later is found by a later call. The
// result is the status of the boot graphics key item; the statuses of the other items are dropped.
EFI_STATUS LocateAlternatePostUi(VOID) {
  if (gAlternatePostUi == NULL) {
    EFI_STATUS Status =
        gBS->LocateProtocol(&gAlternatePostUiInterfaceGuid, NULL, reinterpret_cast<VOID **>(&gAlternatePostUi));
    if (EFI_ERROR(Status) || gAlternatePostUi == NULL) {
      gAlternatePostUi = NULL;
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
  }
  // The provider gets the engine's state afresh before every call.
  ALTERNATE_POST_UI_INTERFACE *Ui = gAlternatePostUi;
  Ui->SetEngineItem(ALTERNATE_ITEM_HII_HANDLE, 1, gDriverHiiHandle, NULL);
  Ui->SetEngineItem(ALTERNATE_ITEM_LANGUAGES, 1, gSetupTables.Languages, &gSetupTables.LanguageCount);
  Ui->SetEngineItem(ALTERNATE_ITEM_GRAPHICS_OUTPUT, 1, gGraphicsOutput, NULL);
  Ui->SetEngineItem(ALTERNATE_ITEM_POST_STATE, 1, NULL, &gPostState);
  Ui->SetEngineItem(ALTERNATE_ITEM_QUIET_LOGO, 1, NULL, &gQuietBoot);
  Ui->SetEngineItem(ALTERNATE_ITEM_PROVIDER_VALUE, 1, NULL, &gAlternatePostUiValue);
  Ui->SetEngineItem(ALTERNATE_ITEM_BOOT_OPTION_COUNT, 1, NULL, &gBootOptionCount);
  Ui->SetEngineItem(ALTERNATE_ITEM_DRIVER_OPTION_COUNT, 1, NULL, &gDriverOptionCount);
  Ui->SetEngineItem(ALTERNATE_ITEM_BOOT_GRAPHICS_TABLE, 1, NULL, &gBootGraphicsTable);
  EFI_STATUS Status = Ui->SetEngineItem(ALTERNATE_ITEM_BOOT_GRAPHICS_KEY, 1, NULL, &gBootGraphicsTableKey);
  Ui->SetImageHandle(gImageHandle, gST);
  return Status;
}

// Does no search itself: NULL until LocateAlternatePostUi has found a provider.
ALTERNATE_POST_UI_INTERFACE *AlternatePostUi(VOID) { return gAlternatePostUi; }

VOID ShowProgressBarOnGraphics(VOID) {
  if (gProgressBar == NULL) {
    return;
  }
  // Set even when the bar has not been initialised, but a later InitProgressBar clears it again.
  gProgressBar->Shown = TRUE;
  if (gProgressBar->SetUp) {
    DrawProgressBar();
  }
}
