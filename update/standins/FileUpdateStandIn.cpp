// A stand-in for the update page's storage road: delete this file when the
// page exists. It lists the files in the root folder of every file-system
// volume and takes the chosen one from the read question to the flash and
// the reset, as the page does from there on.
#include "update/standins/FileUpdateStandIn.h"

#include "engine/core/popups/MessageBox.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/standins/TextSetup.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/PostServicesInterface.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "resources/DriverStringIds.h"
#include "update/FirmwareImageValidation.h"

namespace {

// Bounds gFiles, the line buffer and the pointer array in RunItem alike, so an index below it is
// valid in each of them.
constexpr UINTN kMaxFiles = 32;
constexpr UINTN kNameChars = 64;
constexpr UINTN kLineChars = 96;
constexpr UINTN kQuestionChars = 512;
// A directory record: the fixed part and a name of up to 255 characters.
constexpr UINTN kDirectoryRecordBytes = sizeof(EFI_FILE_INFO) + 256 * sizeof(CHAR16);
// ShowBox presets its answer to 0xFF, which differs from this value, so a question that could not
// be shown counts as not confirmed.
constexpr UINT8 kAnswerYes = 0;

// What is needed to find the file again after the listing: the volume's handle rather than an open
// file, because ListFiles closes each root folder before the choice is made. Size is the length at
// listing time; ReadWholeFile allocates by it and checks the read against it.
struct FILE_CHOICE {
  EFI_HANDLE Volume;
  CHAR16 Name[kNameChars];
  UINT64 Size;
};

// Valid only while RunItem runs, which allocates and frees it. ListFiles fills it so that entry N
// belongs to text line N.
FILE_CHOICE *gFiles;

POST_SERVICES_INTERFACE *PostServices() {
  POST_SERVICES_INTERFACE *Post = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Post)))) {
    return nullptr;
  }
  return Post;
}

// Null strings are replaced by empty ones, so callers can pass the result of GetHiiString
// unchecked. Without the service or its box function, nothing is shown and 0xFF comes back.
UINT8 ShowBox(const CHAR16 *Title, const CHAR16 *Text, UINT8 Kind) {
  POST_SERVICES_INTERFACE *Post = PostServices();
  UINT8 Answer = 0xFF;
  if (Post != nullptr && Post->ShowMessageBox != nullptr) {
    Post->ShowMessageBox(Title != nullptr ? Title : u"", Text != nullptr ? Text : u"", Kind, &Answer);
  }
  return Answer;
}

// A box whose title and text are strings of the driver's package.
UINT8 ShowStringBox(EFI_STRING_ID TitleId, EFI_STRING_ID TextId, UINT8 Kind) {
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, TitleId, nullptr);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, TextId, nullptr);
  // The strings must live until the box has returned its answer, so they are freed after this
  // call.
  UINT8 Answer = ShowBox(Title, Text, Kind);
  FreePool(Title);
  FreePool(Text);
  return Answer;
}

VOID ShowNotice(EFI_STRING_ID TextId) { ShowStringBox(STR_FLASH_TITLE, TextId, BUTTON_KIND_OK); }

// The files (not folders) of each volume's root folder, up to kMaxFiles;
// the lines show label, name and size.
UINTN ListFiles(CHAR16 (*Lines)[kLineChars]) {
  UINTN Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &HandleCount,
                                        &Handles))) {
    return 0;
  }
  auto *Record = static_cast<EFI_FILE_INFO *>(AllocateZeroPool(kDirectoryRecordBytes));
  // The volume label follows the fixed part just as a file name does in a directory record, so
  // sizeof alone would leave no room for it.
  auto *Volume = static_cast<EFI_FILE_SYSTEM_INFO *>(AllocateZeroPool(kDirectoryRecordBytes));
  // A failed allocation is caught in the loop condition: no volume is visited, and control still
  // reaches the frees below with a count of 0.
  for (UINTN K = 0; K < HandleCount && Count < kMaxFiles && Record != nullptr && Volume != nullptr; K++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[K], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs))) ||
        EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
      // A volume that cannot be opened is passed over, so one bad medium does not hide the files
      // of the others.
      continue;
    }
    UINTN Bytes = kDirectoryRecordBytes;
    const CHAR16 *Label = u"";
    if (!EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Bytes, Volume))) {
      Label = Volume->VolumeLabel;
    }
    for (;;) {
      // Read takes the buffer size in Bytes and returns the record's size there. Without this
      // reset, a short record would make the next, longer one fail as too large for the buffer.
      Bytes = kDirectoryRecordBytes;
      // Reading a directory yields one record per call and 0 bytes at its end. The count is tested
      // before anything is stored: with 32 files listed, the next record is read but dropped, so
      // index 31 is the last one written.
      if (EFI_ERROR(Root->Read(Root, &Bytes, Record)) || Bytes == 0 || Count >= kMaxFiles) {
        break;
      }
      if ((Record->Attribute & EFI_FILE_DIRECTORY) != 0) {
        // Skipped before Count moves, so folders leave no gaps in the list.
        continue;
      }
      FILE_CHOICE &File = gFiles[Count];
      File.Volume = Handles[K];
      StrnCpyS(File.Name, kNameChars, Record->FileName, kNameChars - 1);
      File.Size = Record->FileSize;
      // For example, label "USB", name "A.ROM" and size 4096 give "USB  A.ROM  4096".
      SPrint(Lines[Count], kLineChars, u"%s  %s  %lu", Label, File.Name, File.Size);
      Count++;
    }
    Root->Close(Root);
  }
  FreePool(Record);
  FreePool(Volume);
  gBS->FreePool(Handles);
  return Count;
}

// The whole file in pool memory, or NULL.
VOID *ReadWholeFile(const FILE_CHOICE &Choice, UINTN *Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Choice.Volume, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs))) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return nullptr;
  }
  VOID *Data = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (!EFI_ERROR(Root->Open(Root, &File, Choice.Name, EFI_FILE_MODE_READ, 0))) {
    UINTN Length = static_cast<UINTN>(Choice.Size);
    Data = Length != 0 ? AllocateZeroPool(Length) : nullptr;
    // A read can succeed with fewer bytes than asked for. If 4096 bytes were listed and 4000
    // arrive, the buffer is dropped rather than passing on a partial image.
    if (Data != nullptr && (EFI_ERROR(File->Read(File, &Length, Data)) || Length != Choice.Size)) {
      FreePool(Data);
      Data = nullptr;
    }
    *Size = Length;
    File->Close(File);
  }
  Root->Close(Root);
  return Data;
}

const CHAR8 *Shown(const CHAR8 *Text) { return Text != nullptr ? Text : ""; }

// The second question with the new driver's information block.
BOOLEAN ConfirmUpdate(BOARD_FLASH_PROTOCOL *Flash) {
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_FLASH_TITLE, nullptr);
  CHAR16 *Question = GetHiiString(gDriverHiiHandle, STR_FLASH_CONFIRM_UPDATE, nullptr);
  const BOARD_FLASH_INFORMATION *Info = Flash->Information;
  CHAR16 Text[kQuestionChars];
  SPrint(Text, kQuestionChars, u"%s\n  Model: %a\n  Ver. %a%a\n  Date: %a", Question != nullptr ? Question : u"",
         Shown(Info != nullptr ? Info->Model : nullptr), Shown(Info != nullptr ? Info->VersionMajor : nullptr),
         Shown(Info != nullptr ? Info->VersionMinor : nullptr), Shown(Info != nullptr ? Info->Date : nullptr));
  UINT8 Answer = ShowBox(Title, Text, BUTTON_KIND_YES_NO);
  FreePool(Title);
  FreePool(Question);
  return Answer == kAnswerYes;
}

// Flashing is reached only after a yes to both questions and two passed checks; each earlier exit
// frees the image if it was read.
VOID UpdateFromFile(const FILE_CHOICE &Choice) {
  if (ShowStringBox(STR_FLASH_TITLE, STR_FLASH_READ_FILE, BUTTON_KIND_YES_NO) != kAnswerYes) {
    return;
  }
  UINTN Size = 0;
  VOID *Image = ReadWholeFile(Choice, &Size);
  if (Image == nullptr) {
    ShowNotice(STR_FLASH_READING_FAILED);
    return;
  }
  // This is the one check that gets the size; the later calls receive only the image pointer, so
  // it has to come first.
  if (EFI_ERROR(ValidateFirmwareImage(Image, Size))) {
    ShowNotice(STR_FLASH_NOT_UEFI_BIOS);
    FreePool(Image);
    return;
  }
  BOARD_FLASH_PROTOCOL *Flash = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gBoardFlashProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Flash));
  // A missing flash protocol and a failed precheck end in the same box. Passing this gate also
  // guarantees that ConfirmUpdate gets a located protocol.
  if (!EFI_ERROR(Status)) {
    Status = PrecheckFirmwareImage(Image, Status, Flash);
  }
  if (EFI_ERROR(Status)) {
    CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_FLASH_TITLE, nullptr);
    ShowBox(Title, u"Selected file is not a proper BIOS!", BUTTON_KIND_OK);
    FreePool(Title);
    FreePool(Image);
    return;
  }
  if (!ConfirmUpdate(Flash)) {
    FreePool(Image);
    return;
  }
  CHAR16 FailureText[FLASH_FAILURE_TEXT_LENGTH];
  // Keeps the failure box's text a valid empty string if the call fails without writing one.
  FailureText[0] = 0;
  if (EFI_ERROR(FlashFirmwareImage(Image, FailureText))) {
    ShowBox(u"BIOS update failed!", FailureText, BUTTON_KIND_OK);
    FreePool(Image);
    return;
  }
  FreePool(Image);
  // A failed flash has already returned above, so the reset sequence never follows one.
  RunFlashAndResetSequence();
}

VOID RunItem(UINTN Item) {
  (VOID)Item;
  CHAR16 (*Lines)[kLineChars] = static_cast<CHAR16 (*)[kLineChars]>(AllocateZeroPool(kMaxFiles * kLineChars * sizeof(CHAR16)));
  gFiles = static_cast<FILE_CHOICE *>(AllocateZeroPool(kMaxFiles * sizeof(FILE_CHOICE)));
  if (Lines != nullptr && gFiles != nullptr) {
    UINTN Count = ListFiles(Lines);
    // These point into Lines, which therefore has to stay allocated until the choice is made.
    const CHAR16 *Texts[kMaxFiles] = {};
    for (UINTN Index = 0; Index < Count; Index++) {
      Texts[Index] = Lines[Index];
    }
    UINTN Chosen = 0;
    // With no files found, the item ends without showing a list. Chosen is used only when a choice
    // was reported.
    if (Count > 0 && TextSetupChoose(u"Update firmware from a file", Texts, Count, &Chosen)) {
      UpdateFromFile(gFiles[Chosen]);
    }
  }
  FreePool(Lines);
  FreePool(gFiles);
  gFiles = nullptr;
}

const CHAR16 *const ITEM_TITLES[] = {u"Update firmware from a file"};
// The leading 1 has to match the number of entries in ITEM_TITLES. With a single item, RunItem can
// ignore its argument.
const TEXT_SETUP_EXTENSION EXTENSION = {1, ITEM_TITLES, RunItem, nullptr};

}  // namespace

VOID RegisterFileUpdateStandIn(VOID) { RegisterTextSetupExtension(&EXTENSION); }
