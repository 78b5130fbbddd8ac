/*
 * Turns a small text into the UEFI variables a scenario starts from. ReadVolumeFile returns a file
 * as a pool buffer with a known size, which is the form ApplyScenario takes. ApplyScenario first
 * deletes the boot variables already present and then hands the text line by line to ApplyLine,
 * which picks the setting by the line's first word. The deletion has to come first, or it would
 * take away the scenario's own options. The first bad line ends the run, and the settings made
 * before it stay.
 */
#include "tests/qemu/platform/ScenarioSetup.h"

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINT32 kLoadOptionActive = 0x00000001;
constexpr UINT32 kBootVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kReadChunk = 0x10000;
constexpr UINTN kLineMax = 160;
// The most numbers one order line can store; words after the thirty-second number are not read.
constexpr UINTN kMaxOrder = 32;
constexpr UINTN kNameMax = 128;
constexpr UINTN kMaxRemoved = 64;

// "Boot0001", "Key0003", "Driver0002": a prefix and four hex digits.
BOOLEAN IsNumberedName(const CHAR16 *Name, const CHAR16 *Prefix) {
  UINTN Length = StrLen(Prefix);
  // The exact length is checked before the digits, so the loop below stays within the name.
  // "Boot0001" has 4 + 4 characters and passes; "BootOrder" has nine and fails here.
  if (StrnCmp(Name, Prefix, Length) != 0 || StrLen(Name) != Length + 4) {
    return FALSE;
  }
  for (UINTN K = Length; K < Length + 4; K++) {
    if (!IsHexDigitChar(Name[K])) {
      return FALSE;
    }
  }
  return TRUE;
}

// "BootNext" is as long as a numbered name, but its N is no hex digit, so it needs a comparison of
// its own, like the order lists and the time-out.
BOOLEAN IsPlatformBootVariable(const CHAR16 *Name) {
  return IsNumberedName(Name, u"Boot") || IsNumberedName(Name, u"Key") || IsNumberedName(Name, u"Driver") ||
         StrCmp(Name, u"BootOrder") == 0 || StrCmp(Name, u"BootNext") == 0 || StrCmp(Name, u"DriverOrder") == 0 ||
         StrCmp(Name, u"Timeout") == 0;
}

// Names are collected first: deleting while walking would lose the walk's place.
VOID RemoveFirmwareBootVariables(VOID) {
  CHAR16 Removed[kMaxRemoved][kNameMax / 2];
  UINTN Count = 0;
  // An empty name asks GetNextVariableName for the first variable; after that, name and GUID
  // together hold the walk's place.
  CHAR16 Name[kNameMax / 2] = {0};
  EFI_GUID Guid = {};
  for (;;) {
    // Size counts bytes, 128 for 64 characters, and is set again for each call because the service
    // overwrites it.
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(gRT->GetNextVariableName(&Size, Name, &Guid))) {
      break;
    }
    // The GUID has to match too: another vendor's variable may carry a name such as "Boot0001" and
    // must stay.
    if (CompareGuid(&Guid, &gEfiGlobalVariableGuid) && IsPlatformBootVariable(Name) && Count < kMaxRemoved) {
      StrCpyS(Removed[Count++], kNameMax / 2, Name);
    }
  }
  for (UINTN K = 0; K < Count; K++) {
    // No attributes and no data is the UEFI form of a deletion. The result is not looked at, so a
    // variable that cannot be deleted does not stop the scenario.
    gRT->SetVariable(Removed[K], &gEfiGlobalVariableGuid, 0, 0, NULL);
  }
}

const CHAR8 *SkipSpaces(const CHAR8 *P) {
  while (*P == ' ') {
    P++;
  }
  return P;
}

// A word of the line into Word (cut to its size); returns what follows.
const CHAR8 *NextWord(const CHAR8 *P, CHAR8 *Word, UINTN WordSize) {
  P = SkipSpaces(P);
  UINTN K = 0;
  for (; *P != '\0' && *P != ' '; P++) {
    // Characters that do not fit are dropped, but P still moves past them, so the next call starts
    // at the next word and not in the middle of this one. At the end of the line Word comes back
    // empty, which callers use as the sign that nothing is left.
    if (K + 1 < WordSize) {
      Word[K++] = *P;
    }
  }
  Word[K] = '\0';
  return P;
}

// Four hex digits reach 0xFFFF at most, so the cast to 16 bits loses nothing. The end pointer must
// stand on the terminator: "00G1" stops at the G and is refused.
BOOLEAN ParseOptionNumber(const CHAR8 *Word, UINT16 *Number) {
  UINT64 Value = 0;
  CHAR8 *End = NULL;
  if (AsciiStrLen(Word) != 4 || EFI_ERROR(AsciiStrHexToUint64S(Word, &End, &Value)) || *End != '\0') {
    return FALSE;
  }
  *Number = static_cast<UINT16>(Value);
  return TRUE;
}

constexpr EFI_GUID kPasswordRecordGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr UINTN kPasswordRecordSize = 81;
constexpr UINTN kQuietBootOffset = 80;

EFI_STATUS SetNumberVariable(const CHAR16 *Name, const UINT16 *Numbers, UINTN Count) {
  // The size is in bytes: three numbers make a variable of six.
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, kBootVariableAttributes, Count * sizeof(UINT16),
                          Numbers);
}

// Boot####: attributes, path list length, description, the file's full path.
EFI_STATUS SetBootOption(EFI_HANDLE Volume, UINT16 Number, const CHAR8 *File, const CHAR8 *Description) {
  CHAR16 FilePath[kLineMax];
  CHAR16 Text[kLineMax];
  SPrint(FilePath, kLineMax, u"\\EFI\\KOVA\\%a", File);
  SPrint(Text, kLineMax, u"%a", Description);
  EFI_DEVICE_PATH_PROTOCOL *Path = FileDevicePath(Volume, FilePath);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  // The packed layout is four bytes of attributes, two of path length, the description with its
  // terminator, then the path. The description "Kova" takes 10 bytes in UTF-16, so its path starts
  // at byte 16.
  UINTN PathSize = GetDevicePathSize(Path);
  UINTN TextSize = StrSize(Text);
  UINTN Size = sizeof(UINT32) + sizeof(UINT16) + TextSize + PathSize;
  UINT8 *Option = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Option == NULL) {
    FreePool(Path);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Attributes = kLoadOptionActive;
  UINT16 PathLength = static_cast<UINT16>(PathSize);
  // The fields are copied as bytes because the layout has no padding, and the path may start at an
  // unaligned address.
  CopyMem(Option, &Attributes, sizeof(Attributes));
  CopyMem(Option + 4, &PathLength, sizeof(PathLength));
  CopyMem(Option + 6, Text, TextSize);
  CopyMem(Option + 6 + TextSize, Path, PathSize);
  CHAR16 Name[16];
  // UEFI names boot options with four upper-case hex digits, so number 0x1A becomes "Boot001A".
  SPrint(Name, 16, u"Boot%04X", Number);
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, kBootVariableAttributes, Size, Option);
  FreePool(Option);
  FreePool(Path);
  return Status;
}

// Applies one setting. Blank lines and lines starting with # succeed without doing anything; an
// unknown first word is an invalid parameter, so a misspelt setting does not pass unnoticed.
EFI_STATUS ApplyLine(EFI_HANDLE Volume, const CHAR8 *Line) {
  // As large as the longest line ApplyScenario builds, so no word of it is cut here.
  CHAR8 Word[kLineMax];
  const CHAR8 *Rest = NextWord(Line, Word, sizeof(Word));
  if (Word[0] == '\0' || Word[0] == '#') {
    return EFI_SUCCESS;
  }
  UINT16 Numbers[kMaxOrder];
  UINTN Count = 0;
  if (AsciiStrCmp(Word, "option") == 0) {
    CHAR8 File[kLineMax];
    Rest = NextWord(Rest, Word, sizeof(Word));
    Rest = NextWord(Rest, File, sizeof(File));
    if (!ParseOptionNumber(Word, &Numbers[0]) || File[0] == '\0') {
      return EFI_INVALID_PARAMETER;
    }
    // The file is a single word and so cannot contain blanks. The description is the whole rest of
    // the line, inner blanks included.
    return SetBootOption(Volume, Numbers[0], File, SkipSpaces(Rest));
  }
  if (AsciiStrCmp(Word, "order") == 0 || AsciiStrCmp(Word, "next") == 0) {
    BOOLEAN Order = Word[0] == 'o';
    // A buffer apart from Word, which keeps the setting's name while the numbers are read.
    CHAR8 Number[kLineMax];
    for (Rest = NextWord(Rest, Number, sizeof(Number)); Number[0] != '\0' && Count < kMaxOrder;
         Rest = NextWord(Rest, Number, sizeof(Number))) {
      if (!ParseOptionNumber(Number, &Numbers[Count++])) {
        return EFI_INVALID_PARAMETER;
      }
    }
    // An order needs at least one number, BootNext exactly one: "next 0001 0002" is refused.
    if (Count == 0 || (!Order && Count != 1)) {
      return EFI_INVALID_PARAMETER;
    }
    return SetNumberVariable(Order ? u"BootOrder" : u"BootNext", Numbers, Count);
  }
  if (AsciiStrCmp(Word, "quiet-boot") == 0) {
    // Byte 80 of the password record; both password fields empty.
    NextWord(Rest, Word, sizeof(Word));
    // Exactly one digit from 0 to 2: "3", "01" and an empty word all fail.
    if (Word[0] < '0' || Word[0] > '2' || Word[1] != '\0') {
      return EFI_INVALID_PARAMETER;
    }
    UINT8 Record[kPasswordRecordSize];
    ZeroMem(Record, sizeof(Record));
    Record[kQuietBootOffset] = static_cast<UINT8>(Word[0] - '0');
    return gRT->SetVariable(u"ZORVLOSetup", &kPasswordRecordGuid, kBootVariableAttributes, sizeof(Record), Record);
  }
  if (AsciiStrCmp(Word, "timeout") == 0) {
    NextWord(Rest, Word, sizeof(Word));
    UINT64 Seconds = 0;
    CHAR8 *End = NULL;
    // The UEFI time-out variable holds 16 bits, so 65535 is the largest value accepted and 65536
    // is refused rather than wrapped.
    if (EFI_ERROR(AsciiStrDecimalToUint64S(Word, &End, &Seconds)) || *End != '\0' || Seconds > 0xFFFF) {
      return EFI_INVALID_PARAMETER;
    }
    Numbers[0] = static_cast<UINT16>(Seconds);
    return SetNumberVariable(u"Timeout", Numbers, 1);
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace

// On success the caller owns the pool buffer and has to free it. On failure neither Data nor Size
// is written.
EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, UINT8 **Data, UINTN *Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  // An open file does not depend on the directory handle it was opened from, so the root is closed
  // at once, whether or not the open succeeded.
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Buffer = NULL;
  UINTN Length = 0;
  for (;;) {
    // Grows by one chunk plus a byte for the terminator, and the new part is zeroed. If reads come
    // back full, a file of 70000 bytes gives 65536, then 4464, then 0.
    UINT8 *Grown = static_cast<UINT8 *>(ReallocatePoolZeroed(Buffer, Length, Length + kReadChunk + 1));
    if (Grown == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Buffer = Grown;
    UINTN Read = kReadChunk;
    Status = File->Read(File, &Read, Buffer + Length);
    // A read of zero bytes is the end of the file. A short read is not, so the loop goes on after
    // one.
    if (EFI_ERROR(Status) || Read == 0) {
      break;
    }
    Length += Read;
  }
  File->Close(File);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  // One zero byte follows the data, so text can be read as a string.
  *Data = Buffer;
  *Size = Length;
  return EFI_SUCCESS;
}

EFI_STATUS ApplyScenario(EFI_HANDLE Volume, const CHAR8 *Text, UINTN Size) {
  RemoveFirmwareBootVariables();
  CHAR8 Line[kLineMax];
  for (UINTN Offset = 0; Offset < Size;) {
    UINTN K = 0;
    // Size bounds the scan, so the text needs no terminator, and a last line without a line feed
    // is still applied. Carriage returns are dropped, which makes both line-end styles equal; a
    // line is cut at 159 characters.
    for (; Offset < Size && Text[Offset] != '\n'; Offset++) {
      if (Text[Offset] != '\r' && K + 1 < kLineMax) {
        Line[K++] = Text[Offset];
      }
    }
    // Steps over the line feed. At the end of the text Offset becomes Size + 1, which also ends
    // the outer loop.
    Offset++;
    Line[K] = '\0';
    EFI_STATUS Status = ApplyLine(Volume, Line);
    if (EFI_ERROR(Status)) {
      DebugTrace("event=scenario-error line=\"%a\" status=%r", Line, Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}
