/*
 * Translates between the engine's variable records and the configuration strings of the HII
 * protocols. A read builds a header from the record, adds a request, calls the driver or the
 * routing protocol, and decodes the response into a new buffer; a write turns the data into hex
 * behind the same header and routes it. Name/value stores are addressed by the record's name,
 * buffer stores by offset and width. Buffer blocks can also be turned into responses, and the form
 * browser's live data replaced. Calls into drivers run with gCallbackInProgress set, and the
 * earlier value is put back afterwards.
 */
#include "engine/forms/ConfigStrings.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FormBrowser2.h"
#include "platform/Protocol/HiiConfigAccess.h"

namespace {

// The first label has no '&' because it opens the string. The others include it, so a search
// matches only where an element starts.
constexpr CHAR16 kGuidLabel[] = u"GUID=";
constexpr CHAR16 kNameLabel[] = u"&NAME=";
constexpr CHAR16 kPathLabel[] = u"&PATH=";
constexpr CHAR16 kOffsetLabel[] = u"&OFFSET=";
constexpr CHAR16 kWidthLabel[] = u"&WIDTH=";
constexpr CHAR16 kValueLabel[] = u"&VALUE=";
// Where the alternative configurations of a response begin.
constexpr CHAR16 kNextConfigLabel[] = u"&GUID=";

// The header SetBrowserData puts before the browser's blocks: BlockToConfig
// wants one, and it never routes.
constexpr CHAR16 kBrowserDataTemplate[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&";
// The count leaves out the terminator: 5 + 32 for the GUID, 6 + 4 for the name, 6 + 2 for the path
// and 1 for the last '&' make 56. That '&' joins the header to the browser's first block.
constexpr UINTN kBrowserDataTemplateChars = sizeof(kBrowserDataTemplate) / sizeof(CHAR16) - 1;
static_assert(kBrowserDataTemplateChars == 56, "browser data template");

// Values up to this many bytes are numbers; longer ones are strings.
constexpr UINTN kMaxNumberWidth = 8;
// The most digits that fit a UINTN, two for each of its bytes, so that parsing cannot shift digits
// out.
constexpr UINTN kMaxNumberDigits = 2 * sizeof(UINTN);

// Takes the length from the array type, less the terminator: "&PATH=" gives 6.
template <UINTN N>
constexpr UINTN LabelLength(const CHAR16 (&)[N]) {
  return N - 1;
}

UINTN HexRunLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (IsHexDigitChar(Text[Length])) {
    Length++;
  }
  return Length;
}

BOOLEAN EndsElement(CHAR16 Char) { return Char == u'&' || Char == 0; }

// Behind the first Label at or after Text; NULL when absent (or Text NULL).
const CHAR16 *After(const CHAR16 *Text, const CHAR16 *Label) {
  // Passing NULL through lets searches be chained, with one test at the end for a label missing
  // anywhere in the chain.
  if (Text == NULL) {
    return NULL;
  }
  const CHAR16 *Found = StrStr(Text, Label);
  return Found == NULL ? NULL : Found + StrLen(Label);
}

// A number of a configuration string: 1 to 16 hex digits, ended by '&' or
// the end.
BOOLEAN ParseConfigNumber(const CHAR16 *Text, UINTN *Value) {
  // "1a&" gives 26. An empty number, one with too many digits (leading zeros count) or one
  // followed by something other than an element's end is refused, and *Value is left alone.
  UINTN Digits = HexRunLength(Text);
  if (Digits == 0 || Digits > kMaxNumberDigits || !EndsElement(Text[Digits])) {
    return FALSE;
  }
  UINTN Result = 0;
  for (UINTN K = 0; K < Digits; K++) {
    Result = (Result << 4) | static_cast<UINTN>(HexCharValue(Text[K]));
  }
  *Value = Result;
  return TRUE;
}

// The hex digits of a value element: how many there are, when they are a
// whole number of bytes and nothing but the element's end follows.
BOOLEAN ValueDigits(const CHAR16 *Text, UINTN *Digits) {
  // An odd count is refused because it would leave half a byte: "0a1&" fails, "0a01&" gives 4
  // digits.
  UINTN Count = HexRunLength(Text);
  if (Count == 0 || Count % 2 != 0 || !EndsElement(Text[Count])) {
    return FALSE;
  }
  *Digits = Count;
  return TRUE;
}

// Behind the "&PATH=" of a response that begins with "GUID=" and carries
// "&NAME=" and "&PATH=" in this order; NULL otherwise.
const CHAR16 *SkipResponseHeader(const CHAR16 *Response) {
  // The result points at the first hex digit of the path, not behind the path, so callers still
  // have to pass over those digits.
  if (StrnCmp(Response, kGuidLabel, LabelLength(kGuidLabel)) != 0) {
    return NULL;
  }
  return After(After(Response + LabelLength(kGuidLabel), kNameLabel), kPathLabel);
}

// The stored name is a fixed field: it is read only up to its size.
VOID CopyRecordName(const VARIABLE_RECORD *Record, CHAR16 (&Name)[VARIABLE_NAME_CHARS + 1]) {
  // The field may be full and have no terminator. The local copy has one character more, so it can
  // be ended in that case too.
  UINTN Length = StrnLenS(Record->Name, VARIABLE_NAME_CHARS);
  CopyMem(Name, Record->Name, Length * sizeof(CHAR16));
  Name[Length] = 0;
}

BOOLEAN IsNameValueStore(const VARIABLE_RECORD *Record) { return (Record->Kind & VARIABLE_KIND_NAME_VALUE) != 0; }

BOOLEAN IsUndiNvData(const VARIABLE_RECORD *Record) {
  CHAR16 Name[VARIABLE_NAME_CHARS + 1];
  CopyRecordName(Record, Name);
  return CompareGuid(&Record->Guid, &gUndiNvDataGuid) && StrCmp(Name, kUndiNvDataName) == 0;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL *ConfigRouting() {
  // The outcome is judged by the pointer alone: when the protocols cannot be located, callers get
  // NULL and must test for it.
  if (gHiiConfigRouting == NULL) {
    LocateHiiProtocols();
  }
  return gHiiConfigRouting;
}

// The driver handle that registered the record's package list.
EFI_STATUS GetOwnerDriverHandle(const VARIABLE_RECORD *Record, EFI_HANDLE *Driver) {
  *Driver = NULL;
  // The record keeps the HII handle as a number, and 0 is refused before it is turned into a
  // handle.
  if (Record->HiiHandle == 0) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = LocateHiiProtocols();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gHiiDatabase->GetPackageListHandle(
      gHiiDatabase, reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle)), Driver);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return *Driver == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Writes no terminator: the caller relies on a zeroed buffer or on the next piece to end the text.
VOID AppendText(CHAR16 **Cursor, const CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  CopyMem(*Cursor, Text, Length * sizeof(CHAR16));
  *Cursor += Length;
}

// Width bytes of a buffer varstore from the first block of the response.
EFI_STATUS DecodeBlockResponse(const CHAR16 *Response, UINTN Width, UINTN VariableSize, UINT8 **Buffer) {
  // Each search starts where the last one ended, so offset, width and value are taken in this
  // order. If one is missing, ValueText is NULL and is tested before the others are parsed.
  const CHAR16 *OffsetText = After(SkipResponseHeader(Response), kOffsetLabel);
  const CHAR16 *WidthText = After(OffsetText, kWidthLabel);
  const CHAR16 *ValueText = After(WidthText, kValueLabel);
  UINTN BlockOffset = 0;
  UINTN BlockWidth = 0;
  UINTN Digits = 0;
  if (ValueText == NULL || !ParseConfigNumber(OffsetText, &BlockOffset) || !ParseConfigNumber(WidthText, &BlockWidth) ||
      !ValueDigits(ValueText, &Digits)) {
    return EFI_NOT_FOUND;
  }
  // Comparing the width first keeps the subtraction from wrapping. In a store of 16 bytes a block
  // of 4 may start at 12 but not at 13. The value may be shorter than the block, but must fit the
  // caller's width.
  if (BlockWidth > VariableSize || BlockOffset > VariableSize - BlockWidth || Digits / 2 > BlockWidth ||
      Digits / 2 > Width) {
    return EFI_NOT_FOUND;
  }
  UINT8 *Value = static_cast<UINT8 *>(AllocateZeroPool(Width));
  if (Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = Width;
  // Cannot run out of room, since the digits were checked against Width. A shorter value is
  // extended with zeros: "1234" at width 4 gives 34 12 00 00.
  HexTextToBytes(Value, &Size, ValueText, NULL);
  *Buffer = Value;
  return EFI_SUCCESS;
}

// The value of the element "&<Name>=" of the response's first
// configuration. Only the whole element counts: the name must not be
// found inside the header's hex or inside a longer name.
EFI_STATUS DecodeNameValueResponse(const CHAR16 *Response, const CHAR16 *Name, UINTN Width, UINT8 **Buffer) {
  const CHAR16 *Body = SkipResponseHeader(Response);
  if (Body == NULL) {
    return EFI_NOT_FOUND;
  }
  while (*Body != 0 && *Body != u'&') {
    Body++;  // the rest of the path's hex
  }
  // With '&' in front and '=' behind, the name matches only as a whole: looking for "Mode" does
  // not stop at "BootMode=".
  CHAR16 *Pattern = PoolPrint(u"&%s=", Name);
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR16 *Element = StrStr(Body, Pattern);
  // What follows the next "&GUID=" is an alternative configuration, not the current value, so an
  // element found behind it is refused below.
  const CHAR16 *NextConfig = StrStr(Body, kNextConfigLabel);
  const CHAR16 *ValueText = Element == NULL ? NULL : Element + StrLen(Pattern);
  FreePool(Pattern);
  UINTN Digits = 0;
  // A wide value is a string of four digits per character, so its digits must come in whole
  // groups. ValueText is tested first because Element is NULL when the name is absent.
  if (ValueText == NULL || (NextConfig != NULL && NextConfig < Element) || !ValueDigits(ValueText, &Digits) ||
      Digits / 2 > Width || (Width > kMaxNumberWidth && Digits % 4 != 0)) {
    return EFI_NOT_FOUND;
  }
  UINT8 *Value = static_cast<UINT8 *>(AllocateZeroPool(Width));
  if (Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = Width;
  // The same limit as in ValueToConfigHex: both sides must agree on which widths are numbers, or a
  // value would come back with its bytes in another order.
  if (Width <= kMaxNumberWidth) {
    HexTextToBytes(Value, &Size, ValueText, NULL);
  } else {
    HexTextToWideChars(Value, &Size, ValueText, NULL);
  }
  *Buffer = Value;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS BuildConfigHeader(const VARIABLE_RECORD *Record, CHAR16 **Header, UINTN *Size) {
  if (Record == NULL || Header == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The old header is released at once, so *Header must be NULL or a pool buffer on entry. After a
  // failure it stays cleared.
  FreeAndClear(Header);
  *Size = 0;
  EFI_HANDLE Driver = NULL;
  EFI_STATUS Status = GetOwnerDriverHandle(Record, &Driver);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  Status = gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path));
  UINTN PathSize = EFI_ERROR(Status) || Path == NULL ? 0 : GetDevicePathSize(Path);
  if (PathSize == 0) {
    return EFI_NOT_FOUND;
  }
  CHAR16 Name[VARIABLE_NAME_CHARS + 1];
  CopyRecordName(Record, Name);
  UINTN NameLength = StrLen(Name);
  // Two digits per byte of GUID and path, four per character of the name, and one terminator. A
  // name of 3 characters and a path of 20 bytes take 5 + 32 + 6 + 12 + 6 + 40 + 1 = 102
  // characters.
  UINTN Chars = LabelLength(kGuidLabel) + 2 * sizeof(EFI_GUID) + LabelLength(kNameLabel) + 4 * NameLength +
                LabelLength(kPathLabel) + 2 * PathSize + 1;
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool(Chars * sizeof(CHAR16)));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Cursor = Text;
  AppendText(&Cursor, kGuidLabel);
  // The GUID is written in memory order, so a first field of 12345678 appears as "78563412". The
  // terminator written here is overwritten by the next label.
  BufferToConfigHex(Cursor, reinterpret_cast<const UINT8 *>(&Record->Guid), sizeof(EFI_GUID));
  Cursor += 2 * sizeof(EFI_GUID);
  AppendText(&Cursor, kNameLabel);
  // What is left of the buffer always covers the name, because the path label and the path are
  // still to come.
  UINTN HexSize = (Chars - static_cast<UINTN>(Cursor - Text)) * sizeof(CHAR16);
  WideStringToConfigHex(Cursor, &HexSize, Name);
  Cursor += 4 * NameLength;
  AppendText(&Cursor, kPathLabel);
  BufferToConfigHex(Cursor, reinterpret_cast<const UINT8 *>(Path), PathSize);
  *Header = Text;
  *Size = Chars * sizeof(CHAR16);
  return EFI_SUCCESS;
}

// Reads Width bytes of the current value into a new buffer that the caller frees; *Buffer stays
// NULL on failure. Offset matters only for buffer stores, as a name/value store is asked for its
// one named value.
EFI_STATUS ExtractVarstoreConfig(const VARIABLE_RECORD *Record, UINT8 **Buffer, UINTN Offset, UINTN Width) {
  if (Record == NULL || Buffer == NULL || Width == 0 || Width > CONFIG_MAX_VALUE_WIDTH) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = NULL;
  // Copied first: the driver's code may change the tables the record
  // lives in.
  const BOOLEAN NameValue = IsNameValueStore(Record);
  const UINTN VariableSize = Record->Size;
  const EFI_HII_HANDLE HiiHandle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Record->HiiHandle));
  CHAR16 Name[VARIABLE_NAME_CHARS + 1];
  CopyRecordName(Record, Name);
  if (NameValue && Name[0] == 0) {
    return EFI_NOT_FOUND;  // no question has named the value yet
  }

  CHAR16 *Header = NULL;
  UINTN HeaderSize = 0;
  EFI_STATUS Status = BuildConfigHeader(Record, &Header, &HeaderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = NULL;
  // A name/value store is asked directly through its driver's Config Access protocol, while a
  // buffer store goes through the routing protocol.
  if (NameValue) {
    EFI_HANDLE Driver = NULL;
    Status = GetOwnerDriverHandle(Record, &Driver);
    if (!EFI_ERROR(Status)) {
      Status = gBS->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, reinterpret_cast<VOID **>(&Access));
    }
    if (!EFI_ERROR(Status) && Access == NULL) {
      Status = EFI_NOT_FOUND;
    }
  } else {
    Routing = ConfigRouting();
    Status = Routing == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  CHAR16 *Request = NULL;
  if (!EFI_ERROR(Status)) {
    // Offset and width are written in hex: offset 16 and width 4 become "&OFFSET=10&WIDTH=4". The
    // driver sees either this or the bare name behind the header.
    Request = NameValue ? PoolPrint(u"%s&%s", Header, Name)
                        : PoolPrint(u"%s&OFFSET=%lx&WIDTH=%lx", Header, static_cast<UINT64>(Offset),
                                    static_cast<UINT64>(Width));
    Status = Request == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  // A full context stack means the driver is not called at all.
  if (!EFI_ERROR(Status)) {
    // From here on the record is not read again; the copies made above are used instead.
    Status = SetCallbackContext(HiiHandle, 0);
  }
  if (!EFI_ERROR(Status)) {
    EFI_STRING Progress = NULL;
    EFI_STRING Results = NULL;
    // Saved rather than simply cleared afterwards, so that a read made from inside another
    // callback does not end the outer one's mark.
    const BOOLEAN WasInProgress = gCallbackInProgress;
    gCallbackInProgress = TRUE;
    Status = NameValue ? Access->ExtractConfig(Access, Request, &Progress, &Results)
                       : Routing->ExtractConfig(Routing, Request, &Progress, &Results);
    gCallbackInProgress = WasInProgress;
    // Pairs with the successful call above and must run whether or not the driver succeeded, or
    // the context would stay in place.
    SetCallbackContext(NULL, 0);
    if (!EFI_ERROR(Status)) {
      if (Results == NULL) {
        Status = EFI_NOT_FOUND;
      } else if (NameValue) {
        Status = DecodeNameValueResponse(Results, Name, Width, Buffer);
      } else {
        Status = DecodeBlockResponse(Results, Width, VariableSize, Buffer);
      }
    }
    // The response belongs to the caller of ExtractConfig. Progress is not freed, since it points
    // into the request.
    FreePool(Results);
  }
  FreePool(Request);
  FreePool(Header);
  return Status;
}

// Sends the whole value to the store's driver. Unlike the read, both kinds of store go through the
// routing protocol here, which finds the driver from the header.
EFI_STATUS RouteVarstoreConfig(const VARIABLE_RECORD *Record, const UINT8 *Data, UINTN Size) {
  if (Record == NULL || (Data == NULL && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // This store reports success without being routed, so callers treat it as written.
  if (IsUndiNvData(Record)) {
    return EFI_SUCCESS;
  }
  const BOOLEAN NameValue = IsNameValueStore(Record);
  CHAR16 Name[VARIABLE_NAME_CHARS + 1];
  CopyRecordName(Record, Name);
  if (NameValue && Name[0] == 0) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Header = NULL;
  UINTN HeaderSize = 0;
  EFI_STATUS Status = BuildConfigHeader(Record, &Header, &HeaderSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = ConfigRouting();
  CHAR16 *Hex = NULL;
  CHAR16 *Request = NULL;
  if (Routing == NULL) {
    Status = EFI_NOT_FOUND;
  } else if (NameValue) {
    UINTN HexSize = 0;
    Status = ValueToConfigHex(&Hex, &HexSize, Data, Size);
    if (!EFI_ERROR(Status)) {
      // The name takes the place of offset and width, and the value is a number or a string
      // depending on its size.
      Request = PoolPrint(u"%s&%s=%s&", Header, Name, Hex);
    }
  } else {
    // The whole buffer as one little-endian number: its last byte first.
    Hex = static_cast<CHAR16 *>(AllocateZeroPool((2 * Size + 1) * sizeof(CHAR16)));
    if (Hex != NULL) {
      UINTN HexSize = 0;
      // The end index is exactly two digits per byte, so the text is filled from its first
      // character. Bytes 34 12 give "&OFFSET=0&WIDTH=2&VALUE=1234".
      BytesToHexTextReversed(Hex, &HexSize, Data, Size, 2 * Size);
      Request = PoolPrint(u"%s&OFFSET=0&WIDTH=%lx&VALUE=%s", Header, static_cast<UINT64>(Size), Hex);
    }
  }
  // One test covers a failed print and a failed hex buffer, since both leave Request NULL.
  if (!EFI_ERROR(Status) && Request == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    EFI_STRING Progress = NULL;
    const BOOLEAN WasInProgress = gCallbackInProgress;
    gCallbackInProgress = TRUE;
    Status = Routing->RouteConfig(Routing, Request, &Progress);
    gCallbackInProgress = WasInProgress;
  }
  FreePool(Request);
  FreePool(Hex);
  FreePool(Header);
  return Status;
}

// Describes a block in memory as a configuration response, without calling the driver. Block must
// hold Record->Size bytes, ConfigRequest serves as the header, and the caller frees *Config.
EFI_STATUS BuildConfigResponse(const VARIABLE_RECORD *Record, const UINT8 *Block, const CHAR16 *ConfigRequest,
                               CHAR16 **Config) {
  if (Record == NULL || Block == NULL || ConfigRequest == NULL || Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Config = NULL;
  // A name/value store has no offsets, so a block cannot describe it.
  if (IsNameValueStore(Record)) {
    return EFI_UNSUPPORTED;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = ConfigRouting();
  if (Routing == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Request = PoolPrint(u"%s&OFFSET=0&WIDTH=%x", ConfigRequest, static_cast<UINT32>(Record->Size));
  if (Request == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STRING Progress = NULL;
  EFI_STATUS Status = Routing->BlockToConfig(Routing, Request, Block, Record->Size, Config, &Progress);
  FreePool(Request);
  return Status;
}

// Takes the first width and value pair of a string: "&WIDTH=0004&VALUE=1234" gives the bytes 34 12
// 00 00 and *Size 4. A string without a width is not found; one with a malformed pair is an
// invalid parameter.
EFI_STATUS DecodeConfigValue(UINT8 **Buffer, UINTN *Size, const CHAR16 *Config) {
  if (Size != NULL) {
    *Size = 0;
  }
  if (Buffer == NULL || Size == NULL || Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *WidthText = After(Config, kWidthLabel);
  if (WidthText == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN WidthDigits = HexRunLength(WidthText);
  // The value must follow the width directly, with no other element between them.
  const CHAR16 *ValueText = WidthText + WidthDigits;
  if (WidthDigits == 0 || WidthDigits > kMaxNumberDigits ||
      StrnCmp(ValueText, kValueLabel, LabelLength(kValueLabel)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  ValueText += LabelLength(kValueLabel);
  UINTN Width = 0;
  for (UINTN K = 0; K < WidthDigits; K++) {
    Width = (Width << 4) | static_cast<UINTN>(HexCharValue(WidthText[K]));
  }
  UINTN Digits = 0;
  // The width is checked before it sizes the allocation, as it comes from the text.
  if (Width == 0 || Width > CONFIG_MAX_VALUE_WIDTH || !ValueDigits(ValueText, &Digits) || Digits / 2 > Width) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Value = static_cast<UINT8 *>(AllocateZeroPool(Width));
  if (Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ValueSize = Width;
  HexTextToBytes(Value, &ValueSize, ValueText, NULL);
  // The old buffer is released only once the new value is ready, so a failure leaves it in place
  // although *Size is already 0. It must be NULL or a pool buffer.
  FreePool(*Buffer);
  *Buffer = Value;
  *Size = Width;
  return EFI_SUCCESS;
}

// Turns a response back into a request in place:
// "OFFSET=0&WIDTH=2&VALUE=1234&OFFSET=2&WIDTH=1&VALUE=05" becomes
// "OFFSET=0&WIDTH=2&OFFSET=2&WIDTH=1". Size is in bytes. Write never passes Read, so nothing is
// overwritten before it is read.
VOID StripConfigValues(CHAR16 *Config, UINTN Size) {
  if (Config == NULL) {
    return;
  }
  const UINTN Max = Size / sizeof(CHAR16);
  const UINTN Length = StrnLenS(Config, Max);
  const UINTN LabelChars = LabelLength(kValueLabel);
  UINTN Read = 0;
  UINTN Write = 0;
  while (Read < Length) {
    // Comparing the remaining length first keeps the label test inside the text.
    if (Length - Read >= LabelChars && CompareMem(Config + Read, kValueLabel, LabelChars * sizeof(CHAR16)) == 0) {
      Read += LabelChars;
      // Stops on the '&' and does not skip it, because it opens the next element.
      while (Read < Length && Config[Read] != u'&') {
        Read++;
      }
      continue;
    }
    Config[Write++] = Config[Read++];
  }
  // A text that fills the whole buffer with nothing removed has no room for a terminator, and none
  // is written.
  if (Write < Max) {
    Config[Write] = 0;
  }
}

// Replaces the open form's data with Data in three steps: fetch the browser's blocks, have the
// routing protocol fill them from Data, and hand the result back. The browser therefore decides
// which blocks are updated.
EFI_STATUS SetBrowserData(UINTN Size, const UINT8 *Data, const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  if (Data == NULL && Size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, reinterpret_cast<VOID **>(&Browser))) ||
      Browser == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = ConfigRouting();
  if (Routing == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN ResultSize = 0;
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &ResultSize, NULL, TRUE, VariableGuid, VariableName);
  // The size query is expected to answer that the buffer is too small. With another status there
  // are no blocks to work on, and it becomes the result.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // Keeps the sum below from wrapping: the header and the extra character take 114 bytes, so a
  // size within 114 of the maximum is refused.
  if (ResultSize > MAX_UINTN - (kBrowserDataTemplateChars + 1) * sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // One character more than the browser asked for, so the text ends even
  // when the browser fills every byte.
  const UINTN BufferSize = kBrowserDataTemplateChars * sizeof(CHAR16) + ResultSize + sizeof(CHAR16);
  CHAR16 *Request = static_cast<CHAR16 *>(AllocateZeroPool(BufferSize));
  if (Request == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Request, kBrowserDataTemplate, kBrowserDataTemplateChars * sizeof(CHAR16));
  UINTN Filled = ResultSize;
  // The blocks go right behind the template's last '&', so header and blocks form one string.
  Status = Browser->BrowserCallback(Browser, &Filled, Request + kBrowserDataTemplateChars, TRUE, VariableGuid,
                                    VariableName);
  CHAR16 *Config = NULL;
  if (!EFI_ERROR(Status)) {
    // The browser returns blocks with their values, but BlockToConfig takes a request and supplies
    // the values itself from Data.
    StripConfigValues(Request, BufferSize);
    EFI_STRING Progress = NULL;
    Status = Routing->BlockToConfig(Routing, Request, Data, Size, &Config, &Progress);
  }
  if (!EFI_ERROR(Status)) {
    // The browser takes the blocks without a header.
    CHAR16 *Body = const_cast<CHAR16 *>(After(Config, kPathLabel));
    // Passes over the path's hex. A missing label or a string that ends with the path leaves no
    // block to store.
    while (Body != NULL && *Body != 0 && *Body != u'&') {
      Body++;
    }
    if (Body == NULL || *Body == 0) {
      Status = EFI_NOT_FOUND;
    } else {
      // The browser's own text starts without '&', so this one is dropped too. The size passed on
      // is in bytes and includes the terminator.
      Body++;
      UINTN StoreSize = StrSize(Body);
      Status = Browser->BrowserCallback(Browser, &StoreSize, Body, FALSE, VariableGuid, VariableName);
    }
  }
  FreePool(Config);
  FreePool(Request);
  return Status;
}
