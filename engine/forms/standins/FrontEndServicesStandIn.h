// The graphical front end's edit box, removable-volume list and User
// Profile page, as the engine access interface reaches them. Until that
// front end exists these stand in: the edit box is the post services'
// text entry popup, the volume list is real, and the profile page is a
// message box that names the first volume.
#pragma once

#include "platform/Protocol/HiiPackages.h"

// One removable volume: its Simple File System handle and volume label.
struct REMOVABLE_VOLUME {
  EFI_HANDLE Handle;
  CHAR16 *Label;  // pool string, never NULL in a built list
};

struct REMOVABLE_VOLUME_LIST {
  REMOVABLE_VOLUME *Volumes;  // pool array
  UINTN Count;
};

// The text entry popup with the title and one field with the prompt. The
// text holds MaxLength characters and the terminator; the confirmed text
// is copied into it, cut at MaxLength. EFI_ABORTED when the user
// cancelled (the text stays as it was).
EFI_STATUS RunEditBox(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleId, EFI_STRING_ID PromptId, CHAR16 *Text,
                      UINTN MaxLength);

// Every Simple File System volume whose Block I/O media is removable;
// EFI_NOT_FOUND (with an empty list) when there is none.
EFI_STATUS EnumerateRemovableVolumes(REMOVABLE_VOLUME_LIST *List);
VOID FreeVolumeList(REMOVABLE_VOLUME_LIST *List);

// The profile page over the volumes, run until the user closes it.
VOID ShowUserProfile(const REMOVABLE_VOLUME_LIST *List);
