/*
 * Adapts the platform's pointer interface to the reads the toolkit's application makes. Creation
 * sets the interface up and records a starting position and state code; registration hands the
 * application the wrapper together with the read and update callbacks. Each read is compared with
 * the values kept in the wrapper, so only changes are reported. mRegistered remembers which
 * wrapper the application was given, so that releasing it also withdraws it.
 */
#include "frontend/PointerSource.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

// What the front end sets on the interface when it takes it over.
constexpr UINTN kPointerConfiguration = 3;
constexpr UINTN kPointerModeOn = 2;

// The source the application reads, when it is one of ours.
POINTER_SOURCE_WRAPPER *mRegistered = NULL;

}  // namespace

POINTER_SOURCE_WRAPPER *CreatePointerSource(INT32 Width, INT32 Height) {
  POINTER_SOURCE_INTERFACE *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPointerSourceInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Interface))) ||
      Interface == NULL) {
    return NULL;
  }
  Interface->SetRange(Interface, 0, 0, Width, Height);
  Interface->Configure(Interface, kPointerConfiguration);
  Interface->SetMode(Interface, kPointerModeOn);
  auto *Source = static_cast<POINTER_SOURCE_WRAPPER *>(AllocateZeroPool(sizeof(POINTER_SOURCE_WRAPPER)));
  if (Source == NULL) {
    return NULL;
  }
  Source->Interface = Interface;
  Source->ScreenWidth = Width;
  Source->ScreenHeight = Height;
  Interface->BeginRead(Interface, Source);
  UINT32 Buttons = 0;
  // The start values count as already read: the first ReadPointerState gives EFI_NOT_READY unless
  // the pointer has moved or its state code has changed since.
  Interface->GetPosition(Interface, &Source->LastX, &Source->LastY, &Buttons);
  Interface->GetStateCode(Interface, &Source->StateSlot);
  Source->LastStateCode = Source->StateSlot;
  return Source;
}

VOID RegisterPointerSource(POINTER_SOURCE_WRAPPER *Source) {
  mRegistered = Source;
  if (Source == NULL) {
    GetApplication()->SetPointerSource(NULL, NULL, NULL);
  } else {
    GetApplication()->SetPointerSource(Source, ReadPointerState, UpdatePointerSource);
  }
}

VOID ReleasePointerSource(POINTER_SOURCE_WRAPPER *Source) {
  if (Source == NULL) {
    return;
  }
  if (Source->Interface != NULL) {
    Source->Interface->Stop(Source->Interface);
  }
  // Withdraw before freeing, or the application would go on calling back with a freed wrapper. A
  // different registered source stays in place.
  if (mRegistered == Source) {
    RegisterPointerSource(NULL);
  }
  FreePool(Source);
}

EFI_STATUS ReadPointerState(VOID *Source, POINTER_STATE *State) {
  auto *Wrapper = static_cast<POINTER_SOURCE_WRAPPER *>(Source);
  if (Wrapper == NULL || Wrapper->Interface == NULL) {
    return EFI_NOT_FOUND;
  }
  POINTER_SOURCE_INTERFACE *Interface = Wrapper->Interface;
  Interface->BeginRead(Interface, State);
  INT32 X = 0;
  INT32 Y = 0;
  UINT32 Buttons = 0;
  Interface->GetPosition(Interface, &X, &Y, &Buttons);
  UINT32 Code = 0;
  Interface->GetStateCode(Interface, &Code);
  // All three must match. A button press without movement changes only the code and still counts
  // as news.
  if (X == Wrapper->LastX && Y == Wrapper->LastY && Code == Wrapper->LastStateCode) {
    return EFI_NOT_READY;
  }
  Wrapper->LastX = X;
  Wrapper->LastY = Y;
  Wrapper->LastStateCode = Code;
  // Clearing here means that at most one button field ends up set. A code outside the cases below
  // reports the position alone.
  ZeroMem(State, sizeof(*State));
  State->X = X;
  State->Y = Y;
  switch (Code) {
    case POINTER_SOURCE_STATE_LEFT: State->Left = 1; break;
    case POINTER_SOURCE_STATE_RIGHT: State->Right = 1; break;
    case POINTER_SOURCE_STATE_MIDDLE: State->Middle = 1; break;
    case POINTER_SOURCE_STATE_WHEEL_UP: State->WheelUp = 1; break;
    case POINTER_SOURCE_STATE_WHEEL_DOWN: State->WheelDown = 1; break;
    default: break;
  }
  return EFI_SUCCESS;
}

VOID UpdatePointerSource(VOID *Source) {
  auto *Wrapper = static_cast<POINTER_SOURCE_WRAPPER *>(Source);
  if (Wrapper != NULL && Wrapper->Interface != NULL) {
    Wrapper->Interface->Update(Wrapper->Interface, Wrapper);
  }
}
