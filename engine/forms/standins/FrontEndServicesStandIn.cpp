/*
 * Edits a caller's text through a one-field popup, and lists the removable file-system volumes so
 * that the first can be named in a message box. For the list, each Simple File System handle is
 * tested through its Block I/O media and then has its label read into a pool string.
 * EnumerateRemovableVolumes leaves the array and the labels to the caller, who may show them with
 * ShowUserProfile and releases them with FreeVolumeList. Nothing is kept between calls, and both
 * dialogs go through gPostServices pointers that are tested first.
 */
#include "engine/forms/standins/FrontEndServicesStandIn.h"

#include "engine/core/post/PostServices.h"
#include "engine/core/util/EngineUtil.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/SimpleFileSystem.h"

namespace {

// The popup's field length is a byte.
constexpr UINTN kMaxEntryLength = 255;
constexpr UINT8 kOkBox = 1;
// Longest label kept, without the terminator. ReadVolumeLabel cuts at this length and
// ShowUserProfile sizes its text by it, so both depend on the same value.
constexpr UINTN kMaxLabelChars = 64;

// A handle without Block I/O or without media information counts as not removable and so stays out
// of the list.
BOOLEAN IsRemovable(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL || BlockIo->Media == NULL) {
    return FALSE;
  }
  return BlockIo->Media->RemovableMedia;
}

// The volume's label, or an empty string when the volume tells none.
CHAR16 *ReadVolumeLabel(EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  CHAR16 *Label = static_cast<CHAR16 *>(AllocateZeroPool((kMaxLabelChars + 1) * sizeof(CHAR16)));
  if (Label == NULL) {
    return NULL;
  }
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid,
                                    reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return Label;
  }
  UINTN Size = 0;
  // Asking with a size of 0 makes GetInfo report the bytes it needs. A record no longer than its
  // fixed part carries no label.
  if (Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, NULL) == EFI_BUFFER_TOO_SMALL &&
      Size > SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    EFI_FILE_SYSTEM_INFO *Info = static_cast<EFI_FILE_SYSTEM_INFO *>(AllocateZeroPool(Size));
    if (Info != NULL && !EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info))) {
      // Never past the record, whatever its label claims.
      UINTN Room = (Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16);
      const CHAR16 *Source = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(Info) +
                                                              SIZE_OF_EFI_FILE_SYSTEM_INFO);
      // Label was zeroed with one character more than this loop can write, so it ends terminated
      // whichever test stops the copy. With 16 bytes behind the fixed part, Room is 8.
      for (UINTN Index = 0; Index < Room && Index < kMaxLabelChars && Source[Index] != 0; Index++) {
        Label[Index] = Source[Index];
      }
    }
    FreePool(Info);
  }
  Root->Close(Root);
  return Label;
}

}  // namespace

EFI_STATUS RunEditBox(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID TitleId, EFI_STRING_ID PromptId, CHAR16 *Text,
                      UINTN MaxLength) {
  if (Text == NULL || gPostServices.ShowTextEntryPopup == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The clamp keeps the cast to UINT8 below lossless: a MaxLength of 300 gives a field of 255
  // characters.
  UINTN Length = MaxLength < kMaxEntryLength ? MaxLength : kMaxEntryLength;
  CHAR16 *Entry = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length && Text[Index] != 0; Index++) {
    Entry[Index] = Text[Index];
  }
  TEXT_ENTRY_ITEM Item = {PromptId, (UINT8)Length, 0, 0, Entry};
  EFI_STATUS Status = gPostServices.ShowTextEntryPopup(HiiHandle, TitleId, &Item, 1, NULL);
  if (!EFI_ERROR(Status)) {
    UINTN Index = 0;
    for (; Index < MaxLength && Index < Length && Entry[Index] != 0; Index++) {
      Text[Index] = Entry[Index];
    }
    Text[Index] = 0;
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Entry), (Length + 1) * sizeof(CHAR16));
  return Status;
}

EFI_STATUS EnumerateRemovableVolumes(REMOVABLE_VOLUME_LIST *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The old contents are overwritten, not freed, so a list that was already built must go through
  // FreeVolumeList first.
  List->Volumes = NULL;
  List->Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &HandleCount,
                                        &Handles)) ||
      HandleCount == 0) {
    FreePool(Handles);
    return EFI_NOT_FOUND;
  }
  List->Volumes = static_cast<REMOVABLE_VOLUME *>(AllocateZeroPool(HandleCount * sizeof(REMOVABLE_VOLUME)));
  if (List->Volumes == NULL) {
    FreePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    if (!IsRemovable(Handles[Index])) {
      continue;
    }
    CHAR16 *Label = ReadVolumeLabel(Handles[Index]);
    // A volume whose label buffer could not be allocated is skipped, which keeps the rule that a
    // listed label is never NULL.
    if (Label == NULL) {
      continue;
    }
    List->Volumes[List->Count].Handle = Handles[Index];
    List->Volumes[List->Count].Label = Label;
    List->Count++;
  }
  FreePool(Handles);
  // The array was sized for all handles and stays allocated even when no volume qualified, so
  // FreeVolumeList is due after this EFI_NOT_FOUND too.
  return List->Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

VOID FreeVolumeList(REMOVABLE_VOLUME_LIST *List) {
  if (List == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < List->Count; Index++) {
    FreePool(List->Volumes[Index].Label);
  }
  FreeAndClear(&List->Volumes);
  List->Count = 0;
}

VOID ShowUserProfile(const REMOVABLE_VOLUME_LIST *List) {
  if (List == NULL || List->Count == 0 || gPostServices.ShowMessageBox == NULL) {
    return;
  }
  static const CHAR16 kPrefix[] = u"Profiles on ";
  // The prefix takes 13 characters with its terminator and the label at most 64, so 77 of the 79
  // characters allocated can be used.
  UINTN Size = sizeof(kPrefix) + (kMaxLabelChars + 2) * sizeof(CHAR16);
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Size));
  if (Text == NULL) {
    return;
  }
  AppendWideString(Text, kPrefix);
  AppendWideString(Text, List->Volumes[0].Label[0] != 0 ? List->Volumes[0].Label : u"the USB drive");
  UINT8 Answer = 0;
  gPostServices.ShowMessageBox(u"User Profile", Text, kOkBox, &Answer);
  FreePool(Text);
}
