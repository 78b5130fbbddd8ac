// The demo's log in the UEFI application: each line a trace line,
// "kova event=demo line="..."", in the order logged.
#include "platform/Library/PrintLib.h"
#include "sim/demo/DemoLog.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINTN kLineMax = 128;

}  // namespace

VOID DemoLog(const CHAR8 *Format, ...) {
  CHAR8 Line[kLineMax];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Line, kLineMax, Format, Marker);
  VA_END(Marker);
  DebugTrace("event=demo line=\"%a\"", Line);
}
