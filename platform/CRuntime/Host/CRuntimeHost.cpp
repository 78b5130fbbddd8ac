// The host side of the runtime: setjmp and longjmp for the System V
// x86_64 calling convention, and the halt.
//
// jmp_buf layout (bytes): 0 rbx, 8 rbp, 16 r12, 24 r13, 32 r14, 40 r15,
// 48 the caller's rsp, 56 the return address, 64 MXCSR, 68 x87 control
// word. The rest of the buffer is the UEFI target's.
#include "platform/CRuntime/CRuntime.h"

__asm__(
    ".text\n"
    ".globl kova_setjmp\n"
    ".hidden kova_setjmp\n"
    ".type kova_setjmp, @function\n"
    "kova_setjmp:\n"
    "  movq %rbx, 0(%rdi)\n"
    "  movq %rbp, 8(%rdi)\n"
    "  movq %r12, 16(%rdi)\n"
    "  movq %r13, 24(%rdi)\n"
    "  movq %r14, 32(%rdi)\n"
    "  movq %r15, 40(%rdi)\n"
    "  leaq 8(%rsp), %rdx\n"
    "  movq %rdx, 48(%rdi)\n"
    "  movq (%rsp), %rdx\n"
    "  movq %rdx, 56(%rdi)\n"
    "  stmxcsr 64(%rdi)\n"
    "  fnstcw 68(%rdi)\n"
    "  xorl %eax, %eax\n"
    "  ret\n"
    ".size kova_setjmp, . - kova_setjmp\n"
    "\n"
    ".globl kova_longjmp_restore\n"
    ".hidden kova_longjmp_restore\n"
    ".type kova_longjmp_restore, @function\n"
    "kova_longjmp_restore:\n"
    "  movl %esi, %eax\n"
    "  testl %eax, %eax\n"
    "  jnz 1f\n"
    "  incl %eax\n"
    "1:\n"
    "  movq 0(%rdi), %rbx\n"
    "  movq 16(%rdi), %r12\n"
    "  movq 24(%rdi), %r13\n"
    "  movq 32(%rdi), %r14\n"
    "  movq 40(%rdi), %r15\n"
    "  ldmxcsr 64(%rdi)\n"
    "  fldcw 68(%rdi)\n"
    "  movq 8(%rdi), %rbp\n"
    "  movq 48(%rdi), %rsp\n"
    "  jmpq *56(%rdi)\n"
    ".size kova_longjmp_restore, . - kova_longjmp_restore\n");

extern "C" [[noreturn]] VOID kova_longjmp_restore(UINT64 *Buffer, int Value);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_CRT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOVA_CRT_ADDRESS_SANITIZER 1
#endif

#ifdef KOVA_CRT_ADDRESS_SANITIZER
// The frames longjmp leaves behind keep their poisoned red zones unless
// the sanitizer hears of the jump.
extern "C" VOID __asan_handle_no_return(VOID);
#endif

extern "C" [[noreturn]] VOID kova_longjmp(UINT64 *Buffer, int Value) {
#ifdef KOVA_CRT_ADDRESS_SANITIZER
  __asan_handle_no_return();
#endif
  kova_longjmp_restore(Buffer, Value);
}

// A fatal fault of a library ends the process on the host.
[[noreturn]] VOID CRuntimeHalt(VOID) { __builtin_trap(); }
