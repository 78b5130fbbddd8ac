/*
 * Receives status codes, writes each to the trace and keeps it as a record for later queries. A
 * call through the protocol reaches Report by way of the current machine, because the protocol
 * function has no context argument. Debug and other codes share one list in order of arrival, and
 * the query methods divide it by type.
 */
#include "sim/services/StatusCodes.h"

#include <cstring>

#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI ReportThunk(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  return CurrentMachine().Codes().Report(Type, Value, Instance, CallerId, Data);
}

constexpr size_t kMaxText = 8192;

// Null gives an empty string, and text without a terminator is cut at kMaxText.
std::string BoundedAscii(const CHAR8 *Text) {
  size_t Length = Text == nullptr ? 0 : strnlen(Text, kMaxText);
  return std::string(Text == nullptr ? "" : Text, Length);
}

std::string BoundedUnicode(const CHAR16 *Text) {
  std::u16string Out;
  for (size_t K = 0; Text != nullptr && K < kMaxText && Text[K] != 0; K++) {
    Out += Text[K];
  }
  return ToUtf8(Out);
}

}  // namespace

StatusCodes::StatusCodes(Machine &M) : m_machine(M) { m_protocol.ReportStatusCode = ReportThunk; }

EFI_STATUS StatusCodes::Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  Record R = {m_machine.Now(), m_machine.BootCount(), Type, Value, Instance,
              m_machine.CurrentCaller() == Caller::Image, std::string()};
  // The size is tested before the GUID is read. Data that fails either test leaves Text empty, and
  // the code is still recorded.
  if (Data != nullptr && Data->HeaderSize >= sizeof(EFI_STATUS_CODE_DATA) &&
      SameGuid(Data->Type, gEfiStatusCodeDataTypeStringGuid)) {
    const auto *String = reinterpret_cast<const EFI_STATUS_CODE_STRING_DATA *>(Data);
    if (String->StringType == EfiStringAscii) {
      R.Text = BoundedAscii(String->String.Ascii);
    } else if (String->StringType == EfiStringUnicode) {
      R.Text = BoundedUnicode(String->String.Unicode);
    }
  }
  // The upper bits of the type carry the severity, so they are masked off before the comparison.
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE) {
    m_machine.Trace().Addf("debug", "%s", R.Text.c_str());
  } else {
    m_machine.Trace().Addf("status", "type 0x%08x value 0x%08x", Type, Value);
  }
  // Moved only now, since the trace call above still reads R.Text.
  m_records.push_back(std::move(R));
  return EFI_SUCCESS;
}

std::vector<StatusCodes::Record> StatusCodes::Codes() const {
  std::vector<Record> Out;
  for (const Record &R : m_records) {
    if ((R.Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE) {
      Out.push_back(R);
    }
  }
  return Out;
}

std::vector<std::string> StatusCodes::DebugTexts() const {
  std::vector<std::string> Out;
  for (const Record &R : m_records) {
    if ((R.Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE) {
      Out.push_back(R.Text);
    }
  }
  return Out;
}

// The null handle asks for a new one. The protocol is installed by address, so this object must
// stay where it is.
void StatusCodes::PowerOn() {
  PlatformScope Scope;
  EFI_HANDLE Handle = nullptr;
  m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiStatusCodeRuntimeProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &m_protocol);
}

}  // namespace sim
