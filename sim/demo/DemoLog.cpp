/*
 * Collects formatted, time-stamped lines in one fixed-size array and publishes the log structure
 * itself as a UEFI protocol, so whoever locates it reads the same memory that DemoLog keeps
 * filling.
 */
#include "sim/demo/DemoLog.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "sim/demo/ToolkitDemoEventLog.h"
#include "toolkit/CounterFrequency.h"

namespace {
TOOLKIT_DEMO_EVENT_LOG mLog = {};
}  // namespace

BOOLEAN StartDemoLog(VOID) {
  mLog.Events = static_cast<TOOLKIT_DEMO_EVENT *>(
      AllocateZeroPool(TOOLKIT_DEMO_EVENT_LOG_LINES * sizeof(TOOLKIT_DEMO_EVENT)));
  if (mLog.Events == NULL) {
    return FALSE;
  }
  EFI_HANDLE Handle = NULL;
  return !EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &gToolkitDemoEventLogGuid, EFI_NATIVE_INTERFACE, &mLog));
}

VOID DemoLog(const CHAR8 *Format, ...) {
  // A call made before StartDemoLog is dropped too.
  if (mLog.Events == NULL || mLog.Count >= TOOLKIT_DEMO_EVENT_LOG_LINES) {
    return;
  }
  TOOLKIT_DEMO_EVENT *Event = &mLog.Events[mLog.Count];
  Event->Milliseconds = GetMilliseconds();
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Event->Text, sizeof(Event->Text), Format, Marker);
  VA_END(Marker);
  // Counted last, so Count never covers an entry whose time and text are still unwritten.
  mLog.Count++;
}
