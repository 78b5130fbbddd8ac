/*
 * Supplies the engine's shared low-level helpers over runtime services, boot services and pool
 * memory. New buffers belong to the caller, who releases them with FreePool. The two hex readers
 * share one step that counts digits and checks the output size, while the hex writers draw on two
 * digit tables. No state is kept between calls, so the routines depend only on their arguments and
 * on the services tables.
 */
#include "engine/core/util/EngineUtil.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

// Asks for the size first and then reads into a buffer made for it. A value that grows between the
// two reads makes the second fail, and the caller sees the same NULL as for an absent variable.
VOID *ReadVariableCopy(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, NULL, Size, NULL);
  // With a zero size, an existing value answers EFI_BUFFER_TOO_SMALL and fills in its length. With
  // another status there is nothing to copy.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    *Size = 0;
    return NULL;
  }
  // One byte more, cleared, so text values are always terminated.
  VOID *Buffer = AllocateZeroPool(*Size + 1);
  if (Buffer == NULL) {
    *Size = 0;
    return NULL;
  }
  UINT32 ReadAttributes = 0;
  Status = gRT->GetVariable(Name, Guid, &ReadAttributes, Size, Buffer);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    *Size = 0;
    return NULL;
  }
  // Written only on success: after a NULL result the caller's attributes are unchanged.
  if (Attributes != NULL) {
    *Attributes = ReadAttributes;
  }
  return Buffer;
}

EFI_STATUS SignalProtocolEvent(const EFI_GUID *Guid) {
  EFI_HANDLE Handle = NULL;
  // A NULL handle asks for a new one. Removing its only protocol destroys it again, so nothing
  // stays behind in the handle database.
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, NULL);
  if (!EFI_ERROR(Status)) {
    gBS->UninstallProtocolInterface(Handle, Guid, NULL);
  }
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second) {
  return AppendDevicePath(First, Second);
}

EFI_DEVICE_PATH_PROTOCOL *BuildFilePathOnHandle(EFI_HANDLE Handle, const CHAR16 *FilePath) {
  UINTN PathSize = StrSize(FilePath);
  // A node holds its length in 16 bits, so a longer path cannot be described. The size counts the
  // terminator: a path of two characters takes 6 bytes behind the 4-byte node header, 10 in all.
  if (SIZE_OF_FILEPATH_DEVICE_PATH + PathSize > MAX_UINT16) {
    return NULL;
  }
  // The node, then an end node.
  UINTN NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + PathSize;
  UINT8 *Node = static_cast<UINT8 *>(AllocateZeroPool(NodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (Node == NULL) {
    return NULL;
  }
  auto *File = reinterpret_cast<FILEPATH_DEVICE_PATH *>(Node);
  File->Header.Type = MEDIA_DEVICE_PATH;
  File->Header.SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(File, NodeLength);
  CopyMem(File->PathName, FilePath, PathSize);
  SetDevicePathEndNode(Node + NodeLength);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  if (Handle == NULL) {
    return Path;
  }
  // The join allocates a path of its own, so the lone node is freed whether or not it worked. A
  // handle without a device path gives a NULL first part, and the result is then a copy of the
  // node.
  EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(DevicePathFromHandle(Handle), Path);
  FreePool(Node);
  return Joined;
}

// Checks no bound: the destination must be terminated and have room for both texts and one
// terminator.
VOID AppendWideString(CHAR16 *Destination, const CHAR16 *Source) {
  while (*Destination != 0) {
    Destination++;
  }
  while (*Source != 0) {
    *Destination++ = *Source++;
  }
  *Destination = 0;
}

// "ab" against "abc" gives 0 for N = 2, but minus the code of 'c' for N = 3, since the end of A is
// then compared with B's next character.
INTN CompareWideStringN(const CHAR16 *A, const CHAR16 *B, UINTN N) {
  while (*A != 0 && N != 0) {
    if (*A != *B) {
      return (INTN)*A - (INTN)*B;
    }
    A++;
    B++;
    N--;
  }
  return N == 0 ? 0 : (INTN)*A - (INTN)*B;
}

CHAR16 *FindWideSubstring(const CHAR16 *Text, const CHAR16 *Pattern) {
  for (const CHAR16 *Start = Text;; Start++) {
    const CHAR16 *T = Start;
    const CHAR16 *P = Pattern;
    // The text's terminator never equals a pattern character that is not 0, so this loop cannot
    // run past the end of the text.
    while (*P != 0 && *T == *P) {
      T++;
      P++;
    }
    if (*P == 0) {
      return const_cast<CHAR16 *>(Start);
    }
    // Tested after the match, so that an empty pattern is found even in an empty text.
    if (*Start == 0) {
      return NULL;
    }
  }
}

namespace {

// The leading run of hex digits of a text, with the size its value needs.
UINTN CountHexDigits(const CHAR16 *Text) {
  UINTN Digits = 0;
  while (IsHexDigitChar(Text[Digits])) {
    Digits++;
  }
  return Digits;
}

// Upper case serves the values, lower case the names and raw buffers.
constexpr CHAR16 kUpperDigits[] = u"0123456789ABCDEF";
constexpr CHAR16 kLowerDigits[] = u"0123456789abcdef";

// The common start of both conversions: counts the digits and sizes the
// output. FALSE when the call is answered already (nothing to convert, or
// the buffer too small), with *Status its answer.
BOOLEAN StartHexConversion(UINT8 *Bytes, UINTN *Size, const CHAR16 *Text, UINTN *DigitCount, UINTN *Digits,
                           EFI_STATUS *Status) {
  *Digits = CountHexDigits(Text);
  if (DigitCount != NULL) {
    *DigitCount = *Digits;
  }
  // An odd digit still takes a byte: 3 digits need 2 bytes.
  UINTN Needed = (*Digits + 1) / 2;
  if (*Digits == 0) {
    *Size = 0;
    *Status = EFI_SUCCESS;
    return FALSE;
  }
  if (*Size < Needed) {
    *Size = Needed;
    *Status = EFI_BUFFER_TOO_SMALL;
    return FALSE;
  }
  // Both conversions OR their digits in, so the bytes must start at 0. Bytes beyond Needed keep
  // what the caller had there.
  ZeroMem(Bytes, Needed);
  *Size = Needed;
  return TRUE;
}

}  // namespace

// Reads the text as one number and stores it low byte first: "123" becomes 23 01, the odd leading
// digit filling only a low nibble.
EFI_STATUS HexTextToBytes(UINT8 *Bytes, UINTN *Size, const CHAR16 *Text, UINTN *DigitCount) {
  UINTN Digits;
  EFI_STATUS Status;
  if (!StartHexConversion(Bytes, Size, Text, DigitCount, &Digits, &Status)) {
    return Status;
  }
  // Digit k from the end fills byte k / 2: the low nibble for even k.
  for (UINTN K = 0; K < Digits; K++) {
    UINT8 Value = static_cast<UINT8>(HexCharValue(Text[Digits - 1 - K]));
    Bytes[K / 2] |= (K % 2 == 0) ? Value : static_cast<UINT8>(Value << 4);
  }
  return EFI_SUCCESS;
}

// Reads the text as UCS-2 characters, each written high byte first but stored low byte first:
// "00410042" becomes 41 00 42 00.
EFI_STATUS HexTextToWideChars(UINT8 *Bytes, UINTN *Size, const CHAR16 *Text, UINTN *DigitCount) {
  UINTN Digits;
  EFI_STATUS Status;
  if (!StartHexConversion(Bytes, Size, Text, DigitCount, &Digits, &Status)) {
    return Status;
  }
  UINTN Needed = *Size;
  // Four digits per character: the last two are its low byte.
  for (UINTN Group = 0; Group * 4 < Digits; Group++) {
    for (UINTN K = 0; K < 4 && Group * 4 + K < Digits; K++) {
      UINT8 Value = static_cast<UINT8>(HexCharValue(Text[Group * 4 + K]));
      UINTN Byte = Group * 2 + (K < 2 ? 1 : 0);
      // A last group of fewer than four digits can aim past the output: two digits need 1 byte,
      // yet both belong to byte 1.
      if (Byte >= Needed) {
        continue;
      }
      Bytes[Byte] |= (K % 2 == 0) ? static_cast<UINT8>(Value << 4) : Value;
    }
  }
  return EFI_SUCCESS;
}

// Fills backwards from EndIndex, so the first byte ends up as the last two digits: 34 12 with
// EndIndex 4 gives "1234". The text needs EndIndex + 1 characters, and *Size counts characters
// here, not bytes.
VOID BytesToHexTextReversed(CHAR16 *Text, UINTN *Size, const UINT8 *Bytes, UINTN Count, UINTN EndIndex) {
  Text[EndIndex] = 0;
  *Size = EndIndex + 1;
  CHAR16 *Out = Text + EndIndex;
  for (UINTN K = 0; K < Count && Out - 2 >= Text; K++) {
    *--Out = kUpperDigits[Bytes[K] & 0x0F];
    *--Out = kUpperDigits[Bytes[K] >> 4];
  }
}

EFI_STATUS ValueToConfigHex(CHAR16 **Text, UINTN *Size, const UINT8 *Value, UINTN Length) {
  *Text = NULL;
  *Size = 0;
  if (Length > 8) {
    // Longer values are strings: four digits per character.
    UINTN MaxChars = Length / sizeof(CHAR16);
    // The extra zero character ends a value that fills its whole length without a terminator.
    CHAR16 *String = static_cast<CHAR16 *>(AllocateZeroPool((MaxChars + 1) * sizeof(CHAR16)));
    if (String == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(String, Value, MaxChars * sizeof(CHAR16));
    // Only the characters before the first 0 are written: 10 bytes holding "AB" and zeros give
    // "00410042", with *Size 18.
    UINTN Chars = StrLen(String);
    CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool((Chars * 4 + 1) * sizeof(CHAR16)));
    if (Out == NULL) {
      FreePool(String);
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN K = 0; K < Chars; K++) {
      for (UINTN D = 0; D < 4; D++) {
        Out[K * 4 + D] = kUpperDigits[(String[K] >> (12 - 4 * D)) & 0xF];
      }
    }
    FreePool(String);
    *Text = Out;
    *Size = (Chars * 4 + 1) * sizeof(CHAR16);
    return EFI_SUCCESS;
  }
  // A number: most significant byte first.
  CHAR16 *Out = static_cast<CHAR16 *>(AllocateZeroPool((Length * 2 + 1) * sizeof(CHAR16)));
  if (Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The value is little-endian, so it is read from its end: 34 12 becomes "1234", with *Size 10.
  for (UINTN K = 0; K < Length; K++) {
    UINT8 Byte = Value[Length - 1 - K];
    Out[K * 2] = kUpperDigits[Byte >> 4];
    Out[K * 2 + 1] = kUpperDigits[Byte & 0xF];
  }
  *Text = Out;
  *Size = (Length * 2 + 1) * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS WideStringToConfigHex(CHAR16 *Text, UINTN *Size, const CHAR16 *String) {
  UINTN Chars = StrLen(String);
  // In bytes: four digits of two bytes for each character, then the terminator. "AB" needs 18.
  UINTN Needed = Chars * 8 + 2;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN K = 0; K < Chars; K++) {
    for (UINTN D = 0; D < 4; D++) {
      Text[K * 4 + D] = kLowerDigits[(String[K] >> (12 - 4 * D)) & 0xF];
    }
  }
  Text[Chars * 4] = 0;
  *Size = Needed;
  return EFI_SUCCESS;
}

// Takes no capacity: the text must have room for 2 * Length + 1 characters.
EFI_STATUS BufferToConfigHex(CHAR16 *Text, const UINT8 *Buffer, UINTN Length) {
  // Memory order, two lower-case digits per byte.
  for (UINTN K = 0; K < Length; K++) {
    Text[K * 2] = kLowerDigits[Buffer[K] >> 4];
    Text[K * 2 + 1] = kLowerDigits[Buffer[K] & 0xF];
  }
  Text[Length * 2] = 0;
  return EFI_SUCCESS;
}

VOID EFIAPI SetBootTimeoutFlag(EFI_EVENT Event, VOID *Context) {
  if (Context != NULL) {
    *static_cast<UINT8 *>(Context) = 1;
  }
}

UINTN GetDayOfWeek(const EFI_TIME *Date) {
  // Zeller's congruence with March as the first month.
  INTN Month = (INTN)Date->Month - 2;
  INTN Year = Date->Year;
  // January and February count as months 11 and 12 of the year before, which puts the leap day at
  // the end of the year.
  if (Month <= 0) {
    Month += 12;
    Year -= 1;
  }
  INTN Century = Year / 100;
  INTN YearOfCentury = Year - 100 * Century;
  // 5 * Century stands for the usual -2 * Century, equal modulo 7, and keeps the sum positive.
  // Year 2024, month 1, day 1 becomes month 11 of 2023: 1 + 28 + 23 + 5 + 5 + 100 = 162, and 162 %
  // 7 = 1, a Monday.
  INTN Day = Date->Day + (13 * Month - 1) / 5 + YearOfCentury + YearOfCentury / 4 + Century / 4 + 5 * Century;
  return static_cast<UINTN>(((Day % 7) + 7) % 7);
}

//
// Copies of strings.
//

CHAR16 *DuplicateWideString(const CHAR16 *Text) {
  return Text != NULL ? static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text)) : NULL;
}

CHAR8 *DuplicateAsciiString(const CHAR8 *Text) {
  return Text != NULL ? static_cast<CHAR8 *>(AllocateCopyPool(AsciiStrSize(Text), Text)) : NULL;
}

CHAR16 *AsciiToWideDup(const CHAR8 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  UINTN Length = AsciiStrLen(Text);
  CHAR16 *Wide = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  for (UINTN Index = 0; Wide != NULL && Index < Length; Index++) {
    // The cast stops sign extension where CHAR8 is signed: byte E9 becomes 00E9, not FFE9.
    Wide[Index] = static_cast<UINT8>(Text[Index]);
  }
  return Wide;
}

CHAR8 *WideToAsciiDup(const CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Text);
  CHAR8 *Ascii = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
  for (UINTN Index = 0; Ascii != NULL && Index < Length; Index++) {
    Ascii[Index] = static_cast<CHAR8>(Text[Index] & 0xFF);
  }
  return Ascii;
}

//
// Timers.
//

EFI_STATUS CreateTimerEvent(EFI_EVENT *Event, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_TIMER_DELAY Kind,
                            UINT64 Time, EFI_TPL Tpl) {
  if (Event == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a notify function the event is a plain timer, which the caller can wait for or check.
  UINT32 Type = EVT_TIMER | (Notify != NULL ? EVT_NOTIFY_SIGNAL : 0);
  EFI_STATUS Status = gBS->CreateEvent(Type, Tpl, Notify, Context, Event);
  if (EFI_ERROR(Status)) {
    *Event = NULL;
    return Status;
  }
  Status = gBS->SetTimer(*Event, Kind, Time);
  if (EFI_ERROR(Status)) {
    CloseTimerEvent(Event);
  }
  return Status;
}

// Clearing the holder makes a second call harmless, and a holder left NULL by a failed creation
// may be passed too.
VOID CloseTimerEvent(EFI_EVENT *Event) {
  if (Event == NULL || *Event == NULL) {
    return;
  }
  gBS->CloseEvent(*Event);
  *Event = NULL;
}
