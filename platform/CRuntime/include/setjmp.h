#ifndef KOVA_CRT_SETJMP_H
#define KOVA_CRT_SETJMP_H

#include <kova_crt.h>

/* Room for the larger of the two x86_64 callee-saved sets (the UEFI
   target's includes xmm6-xmm15), 16-byte aligned. */
typedef __attribute__((__aligned__(16))) unsigned long long jmp_buf[32];

KOVA_CRT_BEGIN
__attribute__((__returns_twice__)) int setjmp(jmp_buf env) KOVA_CRT_SYMBOL(setjmp);
__attribute__((__noreturn__)) void longjmp(jmp_buf env, int value) KOVA_CRT_SYMBOL(longjmp);
KOVA_CRT_END

#endif
