// The toolkit demo: a module the simulated board loads in place of the
// setup driver (kova-sim --toolkit-demo SCENE). Its boot flow sets up the
// toolkit on the screen, builds the scene its load options name and runs
// the application's loop until Esc.
#include "frontend/PointerSource.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoScene.h"
#include "sim/drivers/PostServicesBootFlow.h"
#include "toolkit/Application.h"
#include "toolkit/Listeners.h"
#include "toolkit/RootComponent.h"
#include "toolkit/Screen.h"
#include "toolkit/ScreenSetup.h"

namespace {

constexpr UINTN kSceneNameLength = 32;

CHAR16 mSceneName[kSceneNameLength] = {};
const DEMO_SCENE *mScene = NULL;

// Every key the application dispatches: logged, then the scene's.
class CDemoKeys : public CKeyListener {
 public:
  VOID OnKey(UINT32 Action) override {
    DemoLog("action %u", Action);
    const KEY_RECORD &Key = GetApplication()->CurrentKey();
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
}

// The first mode 1024 pixels wide, as the front end chooses it.
EFI_STATUS SetFirstMode1024(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  for (UINT32 Mode = 0; Gop->Mode != NULL && Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, &Info))) {
      return EFI_DEVICE_ERROR;
    }
    UINT32 Width = Info->HorizontalResolution;
    FreePool(Info);
    if (Width == 1024) {
      return Gop->SetMode(Gop, Mode);
    }
  }
  return EFI_NOT_FOUND;
}

VOID SetGraphicsConsole(VOID) {
  EFI_CONSOLE_CONTROL_PROTOCOL *ConsoleControl = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiConsoleControlProtocolGuid, NULL,
                                     reinterpret_cast<VOID **>(&ConsoleControl)))) {
    ConsoleControl->SetMode(ConsoleControl, EfiConsoleControlScreenGraphics);
  }
}

EFI_STATUS EFIAPI DemoBootFlow(VOID) {
  if (mScene == NULL) {
    DemoLog("no scene");
    return EFI_NOT_FOUND;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, NULL, reinterpret_cast<VOID **>(&Gop))) ||
      EFI_ERROR(SetFirstMode1024(Gop))) {
    DemoLog("no 1024-wide mode");
    return EFI_UNSUPPORTED;
  }
  SetGraphicsConsole();
  UINT32 Width = Gop->Mode->Info->HorizontalResolution;
  UINT32 Height = Gop->Mode->Info->VerticalResolution;
  GetScreen()->SetGraphicsOutput(Gop, Width, Height);
  EFI_STATUS Status = SetUpScreen();
  if (EFI_ERROR(Status)) {
    DemoLog("no screen");
    return Status;
  }
  POINTER_SOURCE_WRAPPER *Pointer = CreatePointerSource((INT32)Width, (INT32)Height);
  RegisterPointerSource(Pointer);
  CApplication *App = GetApplication();
  INTN KeySlot = App->TakeKeyListenerSlot(&mKeys);
  App->SetEndOfPassObserver(EndOfPass, NULL);
  if (mScene->Build(GetRootComponent()->ContentView())) {
    App->Run();
  } else {
    DemoLog("scene not built");
    Status = EFI_OUT_OF_RESOURCES;
  }
  App->SetEndOfPassObserver(NULL, NULL);
  if (KeySlot >= 0) {
    App->ClearListenerSlot((UINTN)KeySlot);
  }
  ReleasePointerSource(Pointer);
  TearDownScreen();
  return Status;
}

// The boot flow is the only slot offered; the others decline.
sim::POST_SERVICES_TABLE mPostServices = sim::PostServicesWithBootFlowOnly(DemoBootFlow);

// The scene's name from the image's load options (UCS-2, maybe without
// a terminator).
VOID ReadSceneName(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image == NULL || Image->LoadOptions == NULL) {
    return;
  }
  const CHAR16 *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  UINTN Length = Image->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Length && Index + 1 < kSceneNameLength && Options[Index] != 0; Index++) {
    mSceneName[Index] = Options[Index];
  }
}

}  // namespace

const DEMO_SCENE *FindDemoScene(const CHAR16 *Name) {
  static const DEMO_SCENE *const kScenes[] = {&gViewsScene};
  for (const DEMO_SCENE *Scene : kScenes) {
    if (StrCmp(Scene->Name, Name) == 0) {
      return Scene;
    }
  }
  return NULL;
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle,
                                                                                  EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!StartDemoLog()) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReadSceneName(ImageHandle);
  mScene = FindDemoScene(mSceneName);
  EFI_HANDLE Handle = NULL;
  return gBS->InstallProtocolInterface(&Handle, &sim::gPostServicesInterfaceGuid, EFI_NATIVE_INTERFACE,
                                       &mPostServices);
}
