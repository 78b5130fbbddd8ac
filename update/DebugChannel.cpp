/*
 * Formats a debug message into a stack buffer and reports it as a status code; without boot
 * services or the protocol the text is dropped.
 */
#include "update/DebugChannel.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/StatusCode.h"

// The mark has 29 characters and a terminator, so 1978 + 30 = 2008 fills the buffer exactly.
static_assert(kDebugOverflowAt + sizeof(kDebugOverflowText) <= kDebugBufferSize, "the overflow mark fits");

VOID NetDebugPrint(const CHAR8 *Format, ...) {
  CHAR8 Buffer[kDebugBufferSize];
  VA_LIST Marker;
  VA_LIST Copy;
  VA_START(Marker, Format);
  VA_COPY(Copy, Marker);
  // Measuring uses up its argument list, so it works on a copy and leaves Marker for the
  // formatting.
  UINTN Needed = AsciiVSPrintLength(Format, Copy);
  VA_END(Copy);
  AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  VA_END(Marker);
  if (Needed > kDebugTextLimit) {
    CopyMem(Buffer + kDebugOverflowAt, kDebugOverflowText, sizeof(kDebugOverflowText));
  }
  EFI_STATUS_CODE_PROTOCOL *StatusCode = NULL;
  if (gBS == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, reinterpret_cast<VOID **>(&StatusCode))) ||
      StatusCode == NULL) {
    return;
  }
  EFI_STATUS_CODE_STRING_DATA Data;
  ZeroMem(&Data, sizeof(Data));
  Data.DataHeader.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Size counts the bytes after the common header only.
  Data.DataHeader.Size = sizeof(EFI_STATUS_CODE_STRING_DATA) - sizeof(EFI_STATUS_CODE_DATA);
  CopyGuid(&Data.DataHeader.Type, &gEfiStatusCodeDataTypeStringGuid);
  Data.StringType = EfiStringAscii;
  Data.String.Ascii = Buffer;
  StatusCode->ReportStatusCode(EFI_DEBUG_CODE, kDebugStatusValue, 0, NULL, &Data.DataHeader);
}
