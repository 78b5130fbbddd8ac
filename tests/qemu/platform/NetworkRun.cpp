#include "tests/qemu/platform/NetworkRun.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/Dhcp4.h"
#include "platform/Protocol/InternetUpdateStandIn.h"
#include "tests/qemu/common/DebugTrace.h"
#include "tests/qemu/platform/ScenarioSetup.h"

namespace {

constexpr const CHAR16 *kNetworkFile = u"\\EFI\\KOVA\\NETRUN.CFG";
constexpr UINTN kLineMax = 256;
constexpr UINTN kWordMax = 160;

// Only blanks separate words; a tab is part of one. An empty Word means the line is used up. The
// returned pointer stands at the blank or the end, ready for the next call.
const CHAR8 *NextWord(const CHAR8 *P, CHAR8 *Word) {
  while (*P == ' ') {
    P++;
  }
  UINTN K = 0;
  for (; *P != '\0' && *P != ' '; P++) {
    // An overlong word is cut to 159 characters but still consumed whole, so its tail is not taken
    // for another word.
    if (K + 1 < kWordMax) {
      Word[K++] = *P;
    }
  }
  Word[K] = '\0';
  return P;
}

// Accepts exactly four decimal numbers up to 255 with nothing after them. On FALSE, Address may
// already hold the leading numbers.
BOOLEAN ParseAddress(const CHAR8 *Text, EFI_IPv4_ADDRESS *Address) {
  for (UINTN K = 0; K < 4; K++) {
    UINTN Value = 0;
    UINTN Digits = 0;
    for (; *Text >= '0' && *Text <= '9' && Digits < 3; Text++, Digits++) {
      Value = Value * 10 + static_cast<UINTN>(*Text - '0');
    }
    // The character after the digits decides: "10.0.2" fails at the third number, which needs a
    // dot, and "1000.0.0.1" fails because a fourth digit stands where the dot should be.
    if (Digits == 0 || Value > 255 || *Text != (K == 3 ? '\0' : '.')) {
      return FALSE;
    }
    Address->Addr[K] = static_cast<UINT8>(Value);
    if (K < 3) {
      Text++;
    }
  }
  return TRUE;
}

// " | TEXT" at P: TEXT runs to the next separator or the line's end, so
// that an account or password may hold spaces. NULL when it is missing.
const CHAR8 *NextField(const CHAR8 *P, CHAR8 *Field) {
  constexpr UINTN kSeparatorLength = 3;
  if (AsciiStrnCmp(P, " | ", kSeparatorLength) != 0) {
    return NULL;
  }
  P += kSeparatorLength;
  UINTN K = 0;
  // Stops in front of the separator, so the next call can begin there. From " | my user | word"
  // the first call yields "my user" and returns " | word".
  for (; *P != '\0' && AsciiStrnCmp(P, " | ", kSeparatorLength) != 0; P++) {
    if (K + 1 < kWordMax) {
      Field[K++] = *P;
    }
  }
  Field[K] = '\0';
  // An empty field counts as missing.
  return K == 0 ? NULL : P;
}

// Every controller with its drivers, as a boot manager's "connect all"
// does: the firmware's network stack comes up on every card.
VOID ConnectEveryController(VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN K = 0; K < Count; K++) {
    // The status is ignored because many handles are not controllers and cannot be connected. TRUE
    // connects recursively, which reaches child handles created after the list was taken.
    gBS->ConnectController(Handles[K], NULL, NULL, TRUE);
  }
  FreePool(Handles);
  DebugTrace("event=net-connected handles=%u", static_cast<UINT32>(Count));
}

// The two macros belong together: each address in a format string needs its four bytes at the same
// place in the arguments.
#define ADDRESS_FORMAT "%d.%d.%d.%d"
#define ADDRESS_BYTES(A) (A).Addr[0], (A).Addr[1], (A).Addr[2], (A).Addr[3]

VOID TraceResult(UINTN Line, const CHAR8 *Call, EFI_STATUS Status, const INTERNET_UPDATE_RESULT &R) {
  // The failed step is looked up only for an error. An empty name is replaced by "none", so that
  // the field always has a value.
  const CHAR8 *Step = EFI_ERROR(Status) ? InternetUpdateStepName(R.FailedStep) : "";
  Step = Step[0] != 0 ? Step : "none";
  if (AsciiStrCmp(Call, "connect") == 0) {
    DebugTrace("event=net-call line=%u call=connect status=%r failed_step=%a station=" ADDRESS_FORMAT
               " mask=" ADDRESS_FORMAT " router=" ADDRESS_FORMAT " server=" ADDRESS_FORMAT,
               static_cast<UINT32>(Line), Status, Step, ADDRESS_BYTES(R.Station), ADDRESS_BYTES(R.SubnetMask), ADDRESS_BYTES(R.Router),
               ADDRESS_BYTES(R.Server));
  } else if (AsciiStrCmp(Call, "connect-pppoe") == 0) {
    DebugTrace("event=net-call line=%u call=connect method=pppoe status=%r failed_step=%a station=" ADDRESS_FORMAT
               " dns=" ADDRESS_FORMAT " session_id=%02x%02x ac_mac=%02x:%02x:%02x:%02x:%02x:%02x",
               static_cast<UINT32>(Line), Status, Step, ADDRESS_BYTES(R.Station), ADDRESS_BYTES(R.DnsServer),
               R.SessionId[0], R.SessionId[1], R.ConcentratorMac[0], R.ConcentratorMac[1], R.ConcentratorMac[2],
               R.ConcentratorMac[3], R.ConcentratorMac[4], R.ConcentratorMac[5]);
  } else if (AsciiStrCmp(Call, "index") == 0) {
    // Empty strings are traced as "-" for the same reason.
    DebugTrace("event=net-call line=%u call=index status=%r failed_step=%a entries=%u version=%lu folder=%s name=%s",
               static_cast<UINT32>(Line), Status, Step, R.Entries, R.Version, R.Folder[0] != 0 ? R.Folder : u"-",
               R.Name[0] != 0 ? R.Name : u"-");
  } else if (AsciiStrCmp(Call, "download") == 0) {
    DebugTrace("event=net-call line=%u call=download status=%r failed_step=%a size=%lu crc32=0x%08x",
               static_cast<UINT32>(Line), Status,
               Step, R.Size, R.Crc32);
  } else {
    DebugTrace("event=net-call line=%u call=%a status=%r failed_step=%a", static_cast<UINT32>(Line), Call, Status, Step);
  }
}

// The return value tells whether the line was understood, not whether its call worked: blank
// lines, comments and failed calls all give EFI_SUCCESS, and bad syntax gives
// EFI_INVALID_PARAMETER.
EFI_STATUS RunLine(INTERNET_UPDATE_STAND_IN_PROTOCOL *StandIn, UINTN LineNumber, const CHAR8 *Line) {
  CHAR8 Word[kWordMax];
  const CHAR8 *Rest = NextWord(Line, Word);
  if (Word[0] == '\0' || Word[0] == '#') {
    return EFI_SUCCESS;
  }
  if (AsciiStrCmp(Word, "net") != 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 Call[kWordMax];
  CHAR8 Argument[kWordMax];
  Rest = NextWord(Rest, Call);
  INTERNET_UPDATE_RESULT Result;
  // Whatever a call does not fill in is traced as zero.
  ZeroMem(&Result, sizeof(Result));
  EFI_STATUS Status;
  if (AsciiStrCmp(Call, "connect") == 0) {
    CHAR8 Road[kWordMax];
    CHAR8 Resolver[kWordMax];
    Rest = NextWord(Rest, Road);
    Rest = NextWord(Rest, Argument);
    Rest = NextWord(Rest, Resolver);
    EFI_IPv4_ADDRESS Address;
    // Missing words come back empty, so checking these two is enough to catch a short line; an
    // empty resolver fails for want of digits. An unknown road is refused further down.
    if (Argument[0] == '\0' || !ParseAddress(Resolver, &Address)) {
      return EFI_INVALID_PARAMETER;
    }
    if (AsciiStrCmp(Road, "dhcp") == 0) {
      Status = StandIn->ConnectDhcp(StandIn, Argument, Address, &Result);
    } else if (AsciiStrCmp(Road, "pppoe") == 0) {
      // "net connect pppoe HOST RESOLVER | ACCOUNT | PASSWORD"; the password
      // is never traced.
      CHAR8 Account[kWordMax];
      CHAR8 Password[kWordMax];
      Rest = NextField(Rest, Account);
      Rest = Rest == NULL ? NULL : NextField(Rest, Password);
      // Both fields must be there and the password must reach the line's end; a third separator
      // makes the line invalid.
      if (Rest == NULL || *Rest != '\0') {
        return EFI_INVALID_PARAMETER;
      }
      Status = StandIn->ConnectPppoe(StandIn, Argument, Address, Account, Password, &Result);
      ZeroMem(Password, sizeof(Password));
      // This name exists only to choose the PPPoE form of the trace line; the script's word is
      // still "connect".
      TraceResult(LineNumber, "connect-pppoe", Status, Result);
      return EFI_SUCCESS;
    } else {
      return EFI_INVALID_PARAMETER;
    }
  } else if (AsciiStrCmp(Call, "index") == 0) {
    NextWord(Rest, Argument);
    Status = StandIn->Index(StandIn, Argument, &Result);
  } else if (AsciiStrCmp(Call, "download") == 0) {
    Rest = NextWord(Rest, Argument);
    BOOLEAN Unzip = FALSE;
    BOOLEAN Usb = FALSE;
    CHAR8 Flag[kWordMax];
    // The flags may come in any order or be repeated; the first empty word ends the loop.
    for (Rest = NextWord(Rest, Flag); Flag[0] != '\0'; Rest = NextWord(Rest, Flag)) {
      if (AsciiStrCmp(Flag, "unzip") == 0) {
        Unzip = TRUE;
      } else if (AsciiStrCmp(Flag, "usb") == 0) {
        Usb = TRUE;
      } else {
        return EFI_INVALID_PARAMETER;
      }
    }
    Status = StandIn->Download(StandIn, Argument, Unzip, Usb, &Result);
  } else if (AsciiStrCmp(Call, "disconnect") == 0) {
    Status = StandIn->Disconnect(StandIn, &Result);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  TraceResult(LineNumber, Call, Status, Result);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RunNetworkCalls(EFI_HANDLE BootVolume) {
  UINT8 *Text = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(BootVolume, kNetworkFile, &Text, &Size);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  // Comes before the count and the lookup below, since the service bindings appear only when the
  // network drivers start on their controllers.
  ConnectEveryController();
  // No DHCP4 service binding anywhere: the firmware has no network stack.
  UINTN Cards = 0;
  EFI_HANDLE *Handles = NULL;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDhcp4ServiceBindingProtocolGuid, NULL, &Cards, &Handles))) {
    FreePool(Handles);
  }
  INTERNET_UPDATE_STAND_IN_PROTOCOL *StandIn = NULL;
  Status = gBS->LocateProtocol(&gInternetUpdateStandInGuid, NULL, reinterpret_cast<VOID **>(&StandIn));
  DebugTrace("event=net-stand-in status=%r cards=%u", Status, static_cast<UINT32>(Cards));
  if (!EFI_ERROR(Status)) {
    const CHAR8 *Chars = reinterpret_cast<const CHAR8 *>(Text);
    CHAR8 Line[kLineMax];
    UINTN LineNumber = 0;
    // Status is a success on entry, and the first line RunLine refuses ends the loop. A last line
    // without a newline is run as well.
    for (UINTN Offset = 0; Offset < Size && !EFI_ERROR(Status);) {
      UINTN K = 0;
      for (; Offset < Size && Chars[Offset] != '\n'; Offset++) {
        // Dropping '\r' lets files with CRLF line ends work. Characters beyond 255 are discarded
        // up to the newline.
        if (Chars[Offset] != '\r' && K + 1 < kLineMax) {
          Line[K++] = Chars[Offset];
        }
      }
      Offset++;
      LineNumber++;
      Line[K] = '\0';
      Status = RunLine(StandIn, LineNumber, Line);
      if (EFI_ERROR(Status)) {
        DebugTrace("event=net-line-error line=%u status=%r", static_cast<UINT32>(LineNumber), Status);
      }
    }
  }
  FreePool(Text);
  DebugTrace("event=net-run-end");
  return EFI_SUCCESS;
}
