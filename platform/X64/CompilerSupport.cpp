// The routines the compiler calls on its own for the UEFI target, where no
// C or C++ runtime is linked. String instructions do the work so that the
// compiler cannot turn a loop in here back into a call to the routine.
#include "platform/Uefi/UefiBaseType.h"

extern "C" {

// Tells the linker that floating point is used; nothing reads it.
int _fltused = 0;

VOID *memcpy(VOID *Destination, const VOID *Source, __SIZE_TYPE__ Length) {
  VOID *Dest = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Dest), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

VOID *memset(VOID *Buffer, int Value, __SIZE_TYPE__ Length) {
  VOID *Dest = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(Dest), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

VOID *memmove(VOID *Destination, const VOID *Source, __SIZE_TYPE__ Length) {
  UINTN Dest = (UINTN)Destination;
  UINTN Src = (UINTN)Source;
  if (Length == 0 || Dest == Src) {
    return Destination;
  }
  if (Dest < Src || Dest - Src >= Length) {
    return memcpy(Destination, Source, Length);
  }
  // The destination starts inside the source: copy from the last byte down.
  UINT8 *DestEnd = (UINT8 *)Destination + Length - 1;
  const UINT8 *SrcEnd = (const UINT8 *)Source + Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld"
                       : "+D"(DestEnd), "+S"(SrcEnd), "+c"(Length)
                       :
                       : "memory");
  return Destination;
}

int memcmp(const VOID *A, const VOID *B, __SIZE_TYPE__ Length) {
  const volatile UINT8 *Left = (const volatile UINT8 *)A;
  const volatile UINT8 *Right = (const volatile UINT8 *)B;
  for (__SIZE_TYPE__ Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (int)Left[Index] - (int)Right[Index];
    }
  }
  return 0;
}

// A pure virtual call is a fault with no way back; stop the processor.
static VOID HaltForever() {
  for (;;) {
    __asm__ __volatile__("cli\n\thlt");
  }
}

// Vtables name one or the other, depending on the C++ ABI of the target.
VOID __cxa_pure_virtual() { HaltForever(); }
int _purecall() {
  HaltForever();
  return 0;
}

}  // extern "C"
