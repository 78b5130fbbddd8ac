// The toolkit demo as a UEFI application the firmware boots: the views
// scene, built and drawn by the simulator's demo code, in the 1024 x 768
// mode, until Esc ends it with power-off. The demo's log and each step go
// to the trace. First it decodes the demo's PNG cut short, which fails
// through libpng's error jump, and the whole PNG after it, which shows
// the decoder and the pool sound after the jump.
#include "gfx/Bitmap.h"
#include "gfx/ImageDecoder.h"
#include "gfx/Stream.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/GraphicsOutput.h"
#include "sim/demo/DemoRun.h"
#include "sim/demo/TestImage.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINT32 kDemoWidth = 1024;
constexpr UINT32 kDemoHeight = 768;
constexpr const CHAR16 *kSceneName = u"views";

// "kova event=png-decode file=NAME bytes=N decoded=yes size=WxH" or
// "... decoded=no".
VOID DecodePng(const CHAR8 *Name, UINTN Bytes) {
  gfx::MemoryStream *File = gfx::MemoryStream::Create(gDemoTestImagePng, Bytes);
  gfx::ImageDecoder *Decoder = File != NULL ? gfx::FindImageDecoder(File) : NULL;
  gfx::Bitmap *Image = Decoder != NULL ? Decoder->Decode(File) : NULL;
  if (Image != NULL) {
    DebugTrace("event=png-decode file=%a bytes=%lu decoded=yes size=%dx%d", Name, (UINT64)Bytes, Image->Width(),
               Image->Height());
    Image->Release();
  } else {
    DebugTrace("event=png-decode file=%a bytes=%lu decoded=no decoder=%a", Name, (UINT64)Bytes,
               Decoder != NULL ? "png" : "none");
  }
  if (Decoder != NULL) {
    Decoder->Release();
  }
  if (File != NULL) {
    File->Release();
  }
}

[[noreturn]] VOID Fail(const CHAR8 *Step, EFI_STATUS Status) {
  DebugTrace("event=demo-error step=%a status=%r", Step, Status);
  PowerOff();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DebugTrace("event=demo-start");
  // The boot manager's watchdog would reset the machine while someone
  // looks at the scene.
  gBS->SetWatchdogTimer(0, 0, 0, NULL);
  RegisterDemoGraphics();
  // Half the file: its header is whole, its image data ends early.
  DecodePng("truncated", gDemoTestImagePngSize / 2);
  DecodePng("whole", gDemoTestImagePngSize);

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  Status = gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, NULL, reinterpret_cast<VOID **>(&Gop));
  if (EFI_ERROR(Status)) {
    Fail("graphics-output", Status);
  }
  Status = SetDemoMode(Gop, kDemoWidth, kDemoHeight);
  if (EFI_ERROR(Status)) {
    Fail("mode", Status);
  }
  DebugTrace("event=demo-mode width=%u height=%u", Gop->Mode->Info->HorizontalResolution,
             Gop->Mode->Info->VerticalResolution);
  Status = RunDemoScene(FindDemoScene(kSceneName), Gop);
  DebugTrace("event=demo-end status=%r", Status);
  PowerOff();
}
