// Setting up the toolkit on the screen, for the front end's start of the
// graphical setup (and the demo), and taking it down again so that setup
// can be entered again in the same boot.
//
//   GetScreen()->SetGraphicsOutput(Gop, 1024, 768);
//   if (!EFI_ERROR(SetUpScreen())) {
//     ... build pages under GetRootComponent()->ContentView() ...
//     GetApplication()->Run();
//     TearDownScreen();
//   }
#pragma once

#include "platform/Uefi.h"

// In this order: the root component with the root view of the screen's
// size, the window manager's root view and screen rectangle, the
// backbuffer with its canvas, the window manager's render (kind 1,
// parameter 0) and composite (kind 2, parameter 1) handlers, the tooltip
// and cursor views, the cursor at the centre of the screen, and the
// pointer dispatcher's hit-test root: the content view. On failure
// nothing of it is left.
EFI_STATUS SetUpScreen(VOID);

// Destroys the root tree, the root component and the backbuffer; no
// toolkit pointer into the tree is left.
VOID TearDownScreen(VOID);
