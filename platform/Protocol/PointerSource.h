// The platform's pointer source (an outside interface): the absolute
// pointer the graphical setup reads, in screen pixels. Its operations are
// called by their place in the table; places the setup never calls are
// reserved. The post screen start only watches for its arrival.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gPointerSourceInterfaceGuid = {
    0xC7A7030C, 0xC3D8, 0x45EE, {0xBE, 0xD9, 0x5D, 0x9E, 0x76, 0x76, 0x29, 0x53}};

// What the state code operation reports; any other code is no button.
constexpr UINT32 POINTER_SOURCE_STATE_RIGHT = 1;
constexpr UINT32 POINTER_SOURCE_STATE_MIDDLE = 4;
constexpr UINT32 POINTER_SOURCE_STATE_LEFT = 6;
constexpr UINT32 POINTER_SOURCE_STATE_WHEEL_UP = 7;
constexpr UINT32 POINTER_SOURCE_STATE_WHEEL_DOWN = 10;

// The buttons the position operation reports with x and y.
constexpr UINT32 POINTER_SOURCE_BUTTON_LEFT = 0x1;
constexpr UINT32 POINTER_SOURCE_BUTTON_RIGHT = 0x2;
constexpr UINT32 POINTER_SOURCE_BUTTON_MIDDLE = 0x4;

struct POINTER_SOURCE_INTERFACE;

// Before each read: takes the pointer's next report. Record is the
// caller's state record; the source does not write it.
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_BEGIN_READ)(IN POINTER_SOURCE_INTERFACE *This, IN VOID *Record);
// Positions are kept within Left <= x < Right and Top <= y < Bottom.
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_SET_RANGE)(IN POINTER_SOURCE_INTERFACE *This, IN INT32 Left, IN INT32 Top,
                                                     IN INT32 Right, IN INT32 Bottom);
// The position of the report taken, with the buttons held.
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_GET_POSITION)(IN POINTER_SOURCE_INTERFACE *This, OUT INT32 *X,
                                                        OUT INT32 *Y, OUT UINT32 *Buttons);
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_SET_VALUE)(IN POINTER_SOURCE_INTERFACE *This, IN UINTN Value);
// The state code of the report taken (POINTER_SOURCE_STATE_*, 0: none).
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_GET_STATE_CODE)(IN POINTER_SOURCE_INTERFACE *This, OUT UINT32 *Code);
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_STOP)(IN POINTER_SOURCE_INTERFACE *This);
// Once per pass of the toolkit's loop, with the front end's pointer
// source object; the result is not used.
typedef EFI_STATUS(EFIAPI *POINTER_SOURCE_UPDATE)(IN POINTER_SOURCE_INTERFACE *This, IN VOID *Source);

struct POINTER_SOURCE_INTERFACE {
  VOID *Reserved0;                              // 0
  POINTER_SOURCE_BEGIN_READ BeginRead;          // 1
  POINTER_SOURCE_SET_RANGE SetRange;            // 2
  VOID *Reserved3[3];                           // 3-5
  POINTER_SOURCE_GET_POSITION GetPosition;      // 6
  VOID *Reserved7;                              // 7
  POINTER_SOURCE_SET_VALUE Configure;           // 8: the front end passes 3
  POINTER_SOURCE_GET_STATE_CODE GetStateCode;   // 9
  VOID *Reserved10[2];                          // 10-11
  POINTER_SOURCE_STOP Stop;                     // 12: drops the reports not yet taken
  VOID *Reserved13[3];                          // 13-15
  POINTER_SOURCE_SET_VALUE SetMode;             // 16: 0 off; the front end passes 2 (on)
  VOID *Reserved17[3];                          // 17-19
  POINTER_SOURCE_UPDATE Update;                 // 20
};
static_assert(OFFSET_OF(POINTER_SOURCE_INTERFACE, GetPosition) == 6 * sizeof(VOID *), "operation 6");
static_assert(OFFSET_OF(POINTER_SOURCE_INTERFACE, GetStateCode) == 9 * sizeof(VOID *), "operation 9");
static_assert(OFFSET_OF(POINTER_SOURCE_INTERFACE, Stop) == 12 * sizeof(VOID *), "operation 12");
static_assert(OFFSET_OF(POINTER_SOURCE_INTERFACE, SetMode) == 16 * sizeof(VOID *), "operation 16");
static_assert(sizeof(POINTER_SOURCE_INTERFACE) == 21 * sizeof(VOID *), "twenty-one places");
