// The engine access interface: the table of functions through which
// feature code and outside modules reach the setup engine's variable cache
// and a few engine services. Each function is called directly with its own
// arguments (no interface pointer). Buffers handed out belong to the
// engine; callers read and write them in place.
#pragma once

#include "platform/Protocol/HiiPackages.h"

inline constexpr EFI_GUID gEngineAccessInterfaceGuid = {
    0x451175CF, 0x377B, 0x4BBC, {0xB0, 0xC3, 0xF5, 0x92, 0xC4, 0x92, 0x08, 0x71}};
// Announced once the interface is installed.
inline constexpr EFI_GUID gNotifyEngineAccessReadyGuid = {
    0x56A12F31, 0x1AE8, 0x47E8, {0xAB, 0x28, 0x4A, 0xAF, 0x6B, 0xDA, 0xA8, 0x34}};

// Slot 3's message record.
struct ENGINE_ACCESS_MESSAGE {
  UINT16 Unused;
  UINT16 TitleStringId;
  EFI_HII_HANDLE HiiHandle;
  UINT16 MessageStringId;
};

// Slot 0's out record: the current value cache and the variable table.
struct ENGINE_ACCESS_TABLES {
  VOID *CurrentValues;
  VOID *VariableTable;
};

// Slot 8's profile callback belongs to the outside profile module.
typedef VOID(EFIAPI *ENGINE_ACCESS_PROFILE_CALLBACK)(VOID);

// Slot 5's edit-state word: set while a graphical edit box commits its
// value in answer to engine action 10 or 11.
constexpr UINT64 EDIT_STATE_COMMIT_ACTION_10 = 1u << 0;
constexpr UINT64 EDIT_STATE_COMMIT_ACTION_11 = 1u << 1;

// Slot 3's answer when the box could not be shown.
constexpr UINT8 ENGINE_ACCESS_MESSAGE_FAILED = 255;

struct ENGINE_ACCESS_INTERFACE {
  EFI_STATUS(EFIAPI *GetTables)(ENGINE_ACCESS_TABLES *Tables);  // 0
  // 1: stores the variable and reloads its cache entry; 2: a pool copy of
  // the stored value the caller frees (NULL with *Size 0 when there is
  // none). An index not below the variable count is refused
  // (EFI_INVALID_PARAMETER, or NULL).
  EFI_STATUS(EFIAPI *WriteVariableByIndex)(UINT32 Index, VOID *Buffer, UINTN Size);
  VOID *(EFIAPI *ReadVariableByIndex)(UINT32 Index, UINTN *Size);
  UINT8(EFIAPI *MessageBox)(ENGINE_ACCESS_MESSAGE *Message, UINT8 BoxType);  // 3
  // 4: the current cache buffer and size of the variable with that name
  // and GUID; EFI_NOT_FOUND when there is none.
  EFI_STATUS(EFIAPI *FindVariable)(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size);
  UINT64(EFIAPI *GetStateValue)(VOID);  // 5
  UINT64(EFIAPI *Reserved)(VOID);       // 6: always 0
  // 7: the text holds MaxLength characters and the terminator.
  EFI_STATUS(EFIAPI *EditBox)(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 PromptStringId,
                              CHAR16 *Text, UINTN MaxLength);
  // 8: EFI_LOAD_ERROR when no removable volume is present.
  EFI_STATUS(EFIAPI *LaunchUserProfile)(ENGINE_ACCESS_PROFILE_CALLBACK Callback);
  EFI_STATUS(EFIAPI *LoadDefaults)(VOID);  // 9: the standard defaults
};
