// The front end's pointer source: the object the toolkit's application
// reads once per pass, over the platform's pointer-source interface.
//
//   POINTER_SOURCE_WRAPPER *Source = CreatePointerSource(Width, Height);
//   if (Source != NULL) {
//     RegisterPointerSource(Source);   // the application reads it from now on
//   }
//   ...
//   ReleasePointerSource(Source);      // stops the interface, unregisters
#pragma once

#include "platform/Protocol/PointerSource.h"
#include "platform/Uefi.h"
#include "toolkit/Application.h"

struct POINTER_SOURCE_WRAPPER {
  POINTER_SOURCE_INTERFACE *Interface;  // null: no pointer (every read fails)
  INT32 LastX;
  INT32 LastY;
  UINT32 LastStateCode;
  INT32 ScreenWidth;
  INT32 ScreenHeight;
  // Its address goes to the interface's state code operation at start-up.
  UINT32 StateSlot;
};

// Locates the platform's interface, keeps it to (0, 0, Width, Height),
// switches it on and takes the start position. Null when there is no
// interface or no memory.
POINTER_SOURCE_WRAPPER *CreatePointerSource(INT32 Width, INT32 Height);

// Makes it the application's pointer source (null: none).
VOID RegisterPointerSource(POINTER_SOURCE_WRAPPER *Source);

// Stops the interface, unregisters the source when it is the
// application's and frees it.
VOID ReleasePointerSource(POINTER_SOURCE_WRAPPER *Source);

// The application's read: x, y and exactly one button byte by the state
// code. EFI_NOT_READY when position and state are those of the last read;
// EFI_NOT_FOUND without an interface.
EFI_STATUS ReadPointerState(VOID *Source, POINTER_STATE *State);

// Once per pass of the loop: the interface's update with the source.
VOID UpdatePointerSource(VOID *Source);
