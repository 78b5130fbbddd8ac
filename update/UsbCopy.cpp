// The downloaded image (or archive) on every USB drive.
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "update/UpdateImage.h"

namespace {

// ACPI, PCI, USB: the first three nodes of a USB drive's path.
BOOLEAN IsUsbPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 Expected[3][2] = {{ACPI_DEVICE_PATH, ACPI_DP}, {HARDWARE_DEVICE_PATH, HW_PCI_DP},
                                {MESSAGING_DEVICE_PATH, MSG_USB_DP}};
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  for (const auto &E : Expected) {
    // The length is little-endian in bytes 2 and 3 and is read bytewise, since nodes need not be
    // aligned: 0x0C, 0x00 gives 12.
    UINTN Length = Node[2] | (Node[3] << 8);
    // A length below the node header's own size could not lead to a next node, so the path is
    // refused.
    if (Node[0] != E[0] || Node[1] != E[1] || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    Node += Length;
  }
  return TRUE;
}

}  // namespace

EFI_STATUS CopyFileToUSB(HTTP_CONTEXT *Context, UINT8 Unzipped) {
  if (Context == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Data and Size hang on the same flag and must stay a pair, or the write would use one buffer
  // with the other's length.
  VOID *Data = Unzipped != 0 ? Context->Image : Context->Download;
  UINT64 Size = Unzipped != 0 ? Context->RomSize : Context->zipRomSize;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN K = 0; K < Count; K++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = NULL;
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    Status = gBS->HandleProtocol(Handles[K], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs));
    // A handle that fails is passed over, so the drives after it still get their file.
    if (EFI_ERROR(Status)) {
      continue;
    }
    Status = gBS->HandleProtocol(Handles[K], &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path));
    if (EFI_ERROR(Status) || !IsUsbPath(Path)) {
      continue;
    }
    EFI_FILE_PROTOCOL *Root = NULL;
    Status = Fs->OpenVolume(Fs, &Root);
    if (EFI_ERROR(Status)) {
      continue;
    }
    // A file of that name ends up holding exactly the new bytes: the old
    // one goes first.
    EFI_FILE_PROTOCOL *File = NULL;
    // Opened without EFI_FILE_MODE_CREATE, so this succeeds only when the file already exists.
    if (!EFI_ERROR(Root->Open(Root, &File, gNetShared.OutputFileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      // Delete closes the handle whatever its outcome, so File is cleared and not closed again.
      File->Delete(File);
      File = NULL;
    }
    Status = Root->Open(Root, &File, gNetShared.OutputFileName,
                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    if (!EFI_ERROR(Status)) {
      UINTN Length = static_cast<UINTN>(Size);
      Status = File->Write(File, &Length, Data);
      EFI_STATUS Closed = File->Close(File);
      // An error from the write is kept; the close status counts only when the write succeeded.
      if (!EFI_ERROR(Status)) {
        Status = Closed;
      }
    }
    Root->Close(Root);
  }
  gBS->FreePool(Handles);
  return Status;
}
