/*
 * Formats each event into a fixed stack buffer and writes it byte by byte to the debug port,
 * between a "kova " prefix and a newline. Power-off traces its own event first, then asks the
 * runtime services for a shutdown.
 */
#include "tests/qemu/common/DebugTrace.h"

#include "platform/Library/IoLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

namespace {

constexpr UINTN kLineMax = 512;

VOID WriteText(const CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    IoWrite8(DEBUG_TRACE_PORT, static_cast<UINT8>(*Text));
  }
}

}  // namespace

VOID DebugTrace(const CHAR8 *Format, ...) {
  CHAR8 Line[kLineMax];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Line, kLineMax, Format, Marker);
  VA_END(Marker);
  WriteText("kova ");
  WriteText(Line);
  WriteText("\n");
}

VOID PowerOff(VOID) {
  DebugTrace("event=power-off");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  // A firmware whose reset returns: stop here rather than run on.
  for (;;) {
    __asm__ __volatile__("cli\n\thlt");
  }
}
