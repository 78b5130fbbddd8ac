// The driver entry, the start of the post screen once the console has
// arrived, and the teardown of the engine's state.
#pragma once

#include "platform/Protocol/ConsoleControl.h"
#include "platform/Protocol/HiiPackages.h"
#include "resources/DriverStringIds.h"

// The post state: the phase of the boot as the engine sees it.
constexpr UINT64 POST_STATE_STARTING = 0;
constexpr UINT64 POST_STATE_TEXT_SCREEN = 1;
constexpr UINT64 POST_STATE_QUIET_LOGO = 2;
constexpr UINT64 POST_STATE_BOOT_FLOW = 3;
constexpr UINT64 POST_STATE_SETUP = 4;
constexpr UINT64 POST_STATE_GRAPHICAL = 5;
constexpr UINT64 POST_STATE_BOOT_MENU = 6;
constexpr UINT64 POST_STATE_BOOTING = 7;

extern UINT64 gPostState;

// Console arrival bits: the first instance of each protocol was taken.
constexpr UINT32 CONSOLE_ARRIVED_GRAPHICS = 0x01;
constexpr UINT32 CONSOLE_ARRIVED_CONTROL = 0x02;
constexpr UINT32 CONSOLE_ARRIVED_TEXT_IN = 0x04;
constexpr UINT32 CONSOLE_ARRIVED_TEXT_OUT = 0x08;
constexpr UINT32 CONSOLE_ARRIVED_POINTER = 0x10;
constexpr UINT32 CONSOLE_ARRIVED_POST_SCREEN = CONSOLE_ARRIVED_GRAPHICS | CONSOLE_ARRIVED_CONTROL |
                                               CONSOLE_ARRIVED_TEXT_IN | CONSOLE_ARRIVED_TEXT_OUT;

// One watched console protocol.
struct CONSOLE_NOTIFY_ENTRY {
  EFI_HANDLE Handle;  // carries the taken instance
  EFI_EVENT Event;
  UINT32 ArrivalBit;
  const EFI_GUID *Protocol;
  BOOLEAN NeedsDevicePath;
  VOID *Registration;
  VOID *Interface;
  VOID **Output;  // where the interface is also stored, or NULL
};

extern UINT32 gConsoleArrivalBits;
extern BOOLEAN gPostScreenStarted;
extern BOOLEAN gQuietBoot;
extern EFI_CONSOLE_CONTROL_PROTOCOL *gConsoleControl;

EFI_STATUS EngineDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The update client's part of the driver entry: it lives above the engine
// and is linked into the driver image only.
EFI_STATUS UpdateClientDriverEntry(EFI_HANDLE ImageHandle);
// The front end's part, likewise above the engine: it registers the front
// end before the engine's entry can call into it.
EFI_STATUS FrontEndDriverEntry(EFI_HANDLE ImageHandle);
EFI_STATUS TeardownEngine(EFI_STATUS Status);
EFI_STATUS RegisterConsoleNotifications(VOID);
VOID EFIAPI OnConsoleProtocolArrival(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnGraphicsOutputArrival(EFI_EVENT Event, VOID *Context);
VOID InitPostScreen(VOID);
VOID FinishPostInit(VOID);
VOID DrawPostScreen(VOID);

