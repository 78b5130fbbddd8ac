/*
 * Puts wrappers around the firmware's status code and SetVariable services, so that calls made
 * from one image's address range become trace lines while all calls still reach the firmware.
 * StartPlatformTrace keeps the firmware's pointers in file-level variables, swaps in the wrappers
 * and then registers a notification each for setup entry and exit. SetTracedImage supplies the
 * address range; until it runs the range is empty and the wrappers just forward.
 * StartPlatformTrace may run once only: a second run would save a wrapper as the firmware's
 * function, and that wrapper would then call itself.
 */
#include "tests/qemu/platform/PlatformTrace.h"

#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/StatusCode.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

// The setup driver installs these on entering and on leaving setup.
constexpr EFI_GUID kSetupEntryNotifyGuid = {0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};
constexpr EFI_GUID kSetupExitNotifyGuid = {0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};

constexpr UINTN kNameMax = 64;
constexpr UINTN kDebugTextMax = 400;

// Half-open range: the start belongs to the image, the end does not. With both at zero no address
// matches.
UINTN mImageStart = 0;
UINTN mImageEnd = 0;

EFI_STATUS_CODE_PROTOCOL *mStatusCode = NULL;
// Needs static storage, because the protocol database keeps a pointer to it after HookStatusCodes
// has returned.
EFI_STATUS_CODE_PROTOCOL mOwnStatusCode = {NULL};
// Stays NULL when the firmware has no status code protocol; the wrapper then answers success by
// itself.
EFI_STATUS(EFIAPI *mFirmwareReportStatusCode)
(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *, const EFI_STATUS_CODE_DATA *) = NULL;
EFI_STATUS(EFIAPI *mFirmwareSetVariable)(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *) = NULL;

EFI_EVENT mSetupEntryEvent = NULL;
EFI_EVENT mSetupExitEvent = NULL;
VOID *mSetupEntryRegistration = NULL;
VOID *mSetupExitRegistration = NULL;

BOOLEAN FromTracedImage(VOID *ReturnAddress) {
  UINTN Address = reinterpret_cast<UINTN>(ReturnAddress);
  return Address >= mImageStart && Address < mImageEnd;
}

// The driver's debug text as one quoted trace value: quotes and control
// characters become blanks, and the line is cut to fit the trace line.
VOID TraceDebugText(const EFI_STATUS_CODE_DATA *Data) {
  // The type GUID is what shows that a string record follows the data header, so it has to be
  // checked before the cast below.
  if (Data == NULL || !CompareGuid(&Data->Type, &gEfiStatusCodeDataTypeStringGuid)) {
    return;
  }
  const auto *Record = reinterpret_cast<const EFI_STATUS_CODE_STRING_DATA *>(Data);
  if (Record->StringType != EfiStringAscii || Record->String.Ascii == NULL) {
    return;
  }
  CHAR8 Text[kDebugTextMax];
  UINTN K = 0;
  // K + 1 keeps room for the terminator: at most 399 characters are copied into the 400-byte
  // buffer.
  for (const CHAR8 *P = Record->String.Ascii; *P != '\0' && K + 1 < kDebugTextMax; P++) {
    Text[K++] = (*P < ' ' || *P == '"' || *P > '~') ? ' ' : *P;
  }
  // Line ends have become blanks by now, so "Ready\r\n" is first "Ready" with two blanks and
  // leaves here as "Ready".
  while (K > 0 && Text[K - 1] == ' ') {
    K--;
  }
  Text[K] = '\0';
  DebugTrace("event=debug text=\"%a\"", Text);
}

EFI_STATUS EFIAPI TracedReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                         const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  // The return address has to be taken in the wrapper itself; inside a helper it would point into
  // this code instead of the caller's.
  if (FromTracedImage(__builtin_return_address(0))) {
    // The low type bits tell debug text from progress and error codes. Debug reports are traced by
    // their text, the others by their numbers.
    if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE) {
      DebugTrace("event=status type=0x%08x value=0x%08x", Type, Value);
    } else {
      TraceDebugText(Data);
    }
  }
  if (mFirmwareReportStatusCode == NULL) {
    return EFI_SUCCESS;
  }
  return mFirmwareReportStatusCode(Type, Value, Instance, CallerId, Data);
}

// Forwards first and traces afterwards, so the line can carry the firmware's status. The caller
// gets that status unchanged, traced or not.
EFI_STATUS EFIAPI TracedSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                    const VOID *Data) {
  VOID *Caller = __builtin_return_address(0);
  EFI_STATUS Status = mFirmwareSetVariable(Name, Guid, Attributes, DataSize, Data);
  if (FromTracedImage(Caller) && Name != NULL) {
    CHAR8 Ascii[kNameMax];
    UINTN K = 0;
    // Names are cut to 63 characters, and a character from 0x7F up becomes a question mark, which
    // keeps the trace plain ASCII.
    for (; K + 1 < kNameMax && Name[K] != 0; K++) {
      Ascii[K] = Name[K] < 0x7F ? static_cast<CHAR8>(Name[K]) : '?';
    }
    Ascii[K] = '\0';
    // UEFI deletes a variable when it is written with no data or with neither access attribute.
    // The word says what was asked for; the status in the same line says whether it worked.
    BOOLEAN Deletes = DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
    DebugTrace("event=variable name=%a op=%a status=0x%lx", Ascii, Deletes ? "delete" : "set", Status);
  }
  return Status;
}

// Serves both notifications: a NULL context stands for setup exit, any other for setup entry.
VOID EFIAPI OnSetupNotify(EFI_EVENT Event, VOID *Context) {
  VOID *Registration = Context == NULL ? mSetupExitRegistration : mSetupEntryRegistration;
  const EFI_GUID *Guid = Context == NULL ? &kSetupExitNotifyGuid : &kSetupEntryNotifyGuid;
  // One line per install: the handles the registration has not yet returned.
  for (;;) {
    // There is room for one handle, so each pass takes one installation. Size is set again each
    // time because LocateHandle writes to it. The error returned when no new handle is left ends
    // the loop.
    EFI_HANDLE Handle = NULL;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, const_cast<EFI_GUID *>(Guid), Registration, &Size, &Handle))) {
      return;
    }
    DebugTrace("event=%a", Context == NULL ? "setup-exit" : "setup-enter");
  }
}

// The event has to exist before the protocol notification can be tied to it. Registration receives
// the key that OnSetupNotify later uses to ask for new handles.
EFI_STATUS RegisterSetupNotify(const EFI_GUID *Guid, VOID *Context, EFI_EVENT *Event, VOID **Registration) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSetupNotify, Context, Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->RegisterProtocolNotify(Guid, *Event, Registration);
}

// The checksum is defined over the table with its own CRC field at zero, hence the clearing first.
// HeaderSize covers the whole table, so a replaced service pointer changes the result.
VOID UpdateTableCrc(EFI_TABLE_HEADER *Header) {
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc))) {
    Header->CRC32 = Crc;
  }
}

// The firmware's own status code interface is wrapped in place, so every
// caller that finds it reaches the trace; a firmware without one gets ours.
EFI_STATUS HookStatusCodes(VOID) {
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL, reinterpret_cast<VOID **>(&mStatusCode))) &&
      mStatusCode != NULL) {
    // The old pointer is saved before the wrapper goes in, so a report arriving in between still
    // has somewhere to go.
    mFirmwareReportStatusCode = mStatusCode->ReportStatusCode;
    mStatusCode->ReportStatusCode = TracedReportStatusCode;
    DebugTrace("event=status-codes source=firmware");
    return EFI_SUCCESS;
  }
  mOwnStatusCode.ReportStatusCode = TracedReportStatusCode;
  EFI_HANDLE Handle = NULL;
  DebugTrace("event=status-codes source=platform");
  return gBS->InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &mOwnStatusCode);
}

}  // namespace

EFI_STATUS StartPlatformTrace(VOID) {
  EFI_STATUS Status = HookStatusCodes();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // TracedSetVariable calls this pointer without a check, so it must be set before the table is
  // changed.
  mFirmwareSetVariable = gRT->SetVariable;
  gRT->SetVariable = TracedSetVariable;
  UpdateTableCrc(&gRT->Hdr);
  // Only the address matters: it is the non-NULL context that marks setup entry. The byte itself
  // is never read.
  static UINT8 EntryContext;
  Status = RegisterSetupNotify(&kSetupEntryNotifyGuid, &EntryContext, &mSetupEntryEvent, &mSetupEntryRegistration);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RegisterSetupNotify(&kSetupExitNotifyGuid, NULL, &mSetupExitEvent, &mSetupExitRegistration);
}

VOID SetTracedImage(VOID *ImageBase, UINT64 ImageSize) {
  mImageStart = reinterpret_cast<UINTN>(ImageBase);
  // A base of 0x1000 with a size of 0x200 gives the range 0x1000 to 0x11FF.
  mImageEnd = mImageStart + static_cast<UINTN>(ImageSize);
}
