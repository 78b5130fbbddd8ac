// abort: the outside libraries call it only on a fault they cannot return
// from. Say so on the console, then stop.
#include "platform/CRuntime/CRuntime.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/SimpleTextOut.h"

extern "C" [[noreturn]] VOID kova_abort(VOID) {
  if (gST != NULL && gST->ConOut != NULL) {
    gST->ConOut->OutputString(gST->ConOut,
                              const_cast<CHAR16 *>(u"C runtime: abort called; halting\r\n"));
  }
  CRuntimeHalt();
}
