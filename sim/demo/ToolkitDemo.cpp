// The toolkit demo: a module the simulated board loads in place of the
// setup driver (kova-sim --toolkit-demo SCENE). Its boot flow runs the
// scene its load options name until Esc (DemoRun.h).
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Protocol/LoadedImage.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoRun.h"
#include "sim/demo/DemoScene.h"
#include "sim/drivers/PostServicesBootFlow.h"

namespace {

constexpr UINTN kSceneNameLength = 32;
constexpr UINT32 kDemoWidth = 1024;

CHAR16 mSceneName[kSceneNameLength] = {};
const DEMO_SCENE *mScene = NULL;

// In the first mode 1024 pixels wide, as the front end chooses it.
EFI_STATUS EFIAPI DemoBootFlow(VOID) {
  if (mScene == NULL) {
    DemoLog("no scene");
    return EFI_NOT_FOUND;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, NULL, reinterpret_cast<VOID **>(&Gop))) ||
      EFI_ERROR(SetDemoMode(Gop, kDemoWidth, kDemoAnyHeight))) {
    DemoLog("no 1024-wide mode");
    return EFI_UNSUPPORTED;
  }
  return RunDemoScene(mScene, Gop);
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
