/*
 * Picks a display mode, finds a scene by name and drives it through the toolkit's application
 * loop. RunDemoScene keeps the scene in mScene, which the key listener and the end-of-pass
 * observer read to forward keys and passes to its callbacks. Both are hooked up before the scene
 * is built and unhooked before the screen is torn down. A caller that wants a particular
 * resolution sets it first, since the run takes its size from the current mode.
 */
#include "sim/demo/DemoRun.h"

#include "frontend/PointerSource.h"
#include "gfx/FreeTypeRasterizer.h"
#include "gfx/PngDecoder.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ConsoleControl.h"
#include "sim/demo/DemoLog.h"
#include "toolkit/Application.h"
#include "toolkit/Listeners.h"
#include "toolkit/RootComponent.h"
#include "toolkit/Screen.h"
#include "toolkit/ScreenSetup.h"

namespace {

const DEMO_SCENE *mScene = NULL;
// The image ends with the run, so the rasterizer stays registered for the
// image's life.
gfx::FreeTypeRasterizer *mShapes = NULL;

// Every key the application dispatches: logged, then the scene's.
class CDemoKeys : public CKeyListener {
 public:
  VOID OnKey(UINT32 Action) override {
    DemoLog("action %u", Action);
    const KEY_RECORD &Key = GetApplication()->CurrentKey();
    // Esc is logged like other keys but ends the loop here, so a scene's OnKey never sees it.
    if (Key.ScanCode == SCAN_ESC) {
      GetApplication()->Quit();
      return;
    }
    if (mScene != NULL && mScene->OnKey != NULL) {
      mScene->OnKey(Action, Key.ScanCode, Key.UnicodeChar);
    }
  }
};
CDemoKeys mKeys;

// Says once when the first pass (the first composite) is over.
BOOLEAN mSceneShown = FALSE;
VOID EndOfPass(VOID *) {
  if (!mSceneShown) {
    mSceneShown = TRUE;
    DemoLog("scene shown");
  }
  if (mScene != NULL && mScene->OnPass != NULL) {
    mScene->OnPass();
  }
}

VOID SetGraphicsConsole(VOID) {
  EFI_CONSOLE_CONTROL_PROTOCOL *ConsoleControl = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiConsoleControlProtocolGuid, NULL,
                                     reinterpret_cast<VOID **>(&ConsoleControl)))) {
    ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenGraphics);
  }
}

}  // namespace

const DEMO_SCENE *FindDemoScene(const CHAR16 *Name) {
  static const DEMO_SCENE *const kScenes[] = {&gViewsScene, &gInputScene, &gRowsScene, &gControlsScene};
  for (const DEMO_SCENE *Scene : kScenes) {
    if (StrCmp(Scene->Name, Name) == 0) {
      return Scene;
    }
  }
  return NULL;
}

EFI_STATUS SetDemoMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Width, UINT32 Height) {
  for (UINT32 Mode = 0; Gop != NULL && Gop->Mode != NULL && Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info))) {
      return EFI_DEVICE_ERROR;
    }
    // For 1024 and kDemoAnyHeight, an 800 x 600 mode is passed over and a 1024 x 768 one fits.
    BOOLEAN Fits = Info->HorizontalResolution == Width &&
                   (Height == kDemoAnyHeight || Info->VerticalResolution == Height);
    // QueryMode allocates Info for the caller, so it is freed on each turn, after Fits has been
    // worked out from it.
    FreePool(Info);
    if (Fits) {
      return Gop->SetMode(Gop, Mode);
    }
  }
  return EFI_NOT_FOUND;
}

VOID RegisterDemoGraphics(VOID) {
  if (mShapes == NULL) {
    mShapes = gfx::FreeTypeRasterizer::Create();
    gfx::RegisterRasterizer(mShapes);
  }
  gfx::RegisterPngDecoder();
}

EFI_STATUS RunDemoScene(const DEMO_SCENE *Scene, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  if (Scene == NULL) {
    DemoLog("no scene");
    return EFI_NOT_FOUND;
  }
  mScene = Scene;
  RegisterDemoGraphics();
  SetGraphicsConsole();
  UINT32 Width = Gop->Mode->Info->HorizontalResolution;
  UINT32 Height = Gop->Mode->Info->VerticalResolution;
  GetScreen()->SetGraphicsOutput(Gop, Width, Height);
  EFI_STATUS Status = SetUpScreen();
  // No pointer source, listener or observer is in place yet and Build has not run, so the scene's
  // TearDown is skipped.
  if (EFI_ERROR(Status)) {
    DemoLog("no screen");
    return Status;
  }
  POINTER_SOURCE_WRAPPER *Pointer = CreatePointerSource((INT32)Width, (INT32)Height);
  RegisterPointerSource(Pointer);
  CApplication *App = GetApplication();
  INTN KeySlot = App->TakeKeyListenerSlot(&mKeys);
  App->SetEndOfPassObserver(EndOfPass, NULL);
  if (Scene->Build(GetRootComponent()->ContentView())) {
    App->Run();
  } else {
    DemoLog("scene not built");
    Status = EFI_OUT_OF_RESOURCES;
  }
  App->SetEndOfPassObserver(NULL, NULL);
  // A negative slot means the listener was not placed, so there is nothing to clear.
  if (KeySlot >= 0) {
    App->ClearListenerSlot((UINTN)KeySlot);
  }
  ReleasePointerSource(Pointer);
  TearDownScreen();
  // Reached after a failed Build too, so a scene's TearDown must cope with a partly built scene.
  if (Scene->TearDown != NULL) {
    Scene->TearDown();
  }
  return Status;
}
