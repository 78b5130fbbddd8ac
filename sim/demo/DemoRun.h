// A scene of the toolkit demo run on the display, shared by the
// simulator's module (ToolkitDemo.cpp) and the UEFI application that
// boots on real firmware, so both show the same scene.
//
//   if (!EFI_ERROR(SetDemoMode(Gop, 1024, kDemoAnyHeight))) {
//     RunDemoScene(FindDemoScene(u"views"), Gop);   // until Esc
//   }
#pragma once

#include "platform/Protocol/GraphicsOutput.h"
#include "platform/Uefi.h"
#include "sim/demo/DemoScene.h"

constexpr UINT32 kDemoAnyHeight = 0;

// The first mode of that width (and height, unless kDemoAnyHeight);
// EFI_NOT_FOUND when there is none.
EFI_STATUS SetDemoMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Width, UINT32 Height);

// FreeType as the 2D layer's rasterizer and the PNG decoder, registered
// once for the image's life (later calls do nothing).
VOID RegisterDemoGraphics(VOID);

// In the display's current mode: the demo's graphics registered, Console
// Control (where there is one) in graphics mode, the toolkit set up on the screen, a pointer source, the
// demo's key listener and end-of-pass observer, the scene built, and the
// application's loop until Esc; then all of it taken down. The log says
// "scene shown" once the first pass has presented the scene.
EFI_STATUS RunDemoScene(const DEMO_SCENE *Scene, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);
