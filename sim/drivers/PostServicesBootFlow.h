// What the platform knows of the setup driver's post services interface:
// its GUID and its eighteen slots, of which the platform calls the boot
// flow (slot 0), the post messages and the popups. The boot flow loops
// until a boot option takes the machine over; if it returns, the platform
// has nothing left to do. (Firmware code: no library headers.)
#pragma once

#include "platform/Protocol/PostServicesInterface.h"

namespace sim {

// The table and its records as platform/Protocol declares them.
using ::gPostServicesInterfaceGuid;
using ::POST_HOT_KEY;
using ::SELECTION_ITEM;
using ::SELECTION_ITEM_NORMAL;
using ::TEXT_ENTRY_ITEM;
using POST_SERVICES_TABLE = ::POST_SERVICES_INTERFACE;

// A message box's answer when no box was shown.
constexpr UINT8 POST_NO_ANSWER = 255;

// The slots of a table that offers the boot flow only: every other slot is
// there, as the interface's GUID promises, and declines.
namespace declined {
inline EFI_STATUS EFIAPI Message(const CHAR16 *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI MessageEx(const CHAR16 *, UINT64) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI TextImage(const CHAR16 *, UINTN, UINTN, UINTN, UINT32, UINT32) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI MessageBox(const CHAR16 *, const CHAR16 *, UINT8, UINT8 *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI Call(VOID) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI SetCursor(UINT64, UINT64) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI GetCursor(UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI ProgressBar(UINT64, UINT64, UINT64, UINT64, UINT64) { return EFI_UNSUPPORTED; }
// Post state 0: such a module has no post screen of its own.
inline UINT32 EFIAPI PostState(VOID) { return 0; }
inline EFI_STATUS EFIAPI InfoBox(const CHAR16 *, const CHAR16 *, UINTN, EFI_EVENT *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI SetAttribute(UINT8) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI Selection(EFI_HII_HANDLE, EFI_STRING_ID, EFI_STRING_ID, SELECTION_ITEM *, UINT16, UINT16 *) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI MessageBoxEx(const CHAR16 *, const CHAR16 *, const CHAR16 *, UINT32, UINT8, const UINT16 *,
                                      UINT16, const POST_HOT_KEY *, UINT16, UINT8 *, POST_HOT_KEY *) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI ProgressBox(UINT8, const CHAR16 *, const CHAR16 *, const CHAR16 *, UINTN, VOID **,
                                     POST_HOT_KEY *) {
  return EFI_UNSUPPORTED;
}
inline EFI_STATUS EFIAPI GetAttribute(UINT8 *) { return EFI_UNSUPPORTED; }
inline EFI_STATUS EFIAPI TextEntry(EFI_HII_HANDLE, EFI_STRING_ID, TEXT_ENTRY_ITEM *, UINT16,
                                   UINT8(EFIAPI *)(UINT16, CHAR16, const CHAR16 *)) {
  return EFI_UNSUPPORTED;
}
}  // namespace declined

// The table of a module that offers only BootFlow (constant: a global
// initialised with it needs no constructor).
constexpr POST_SERVICES_TABLE PostServicesWithBootFlowOnly(EFI_STATUS(EFIAPI *BootFlow)(VOID)) {
  return {
      BootFlow,                 declined::Message,      declined::MessageEx,    declined::TextImage,
      declined::MessageBox,     declined::Call,         declined::SetCursor,    declined::GetCursor,
      declined::ProgressBar,    declined::Call,         declined::PostState,    declined::InfoBox,
      declined::SetAttribute,   declined::Selection,    declined::MessageBoxEx, declined::ProgressBox,
      declined::GetAttribute,   declined::TextEntry,
  };
}

}  // namespace sim
