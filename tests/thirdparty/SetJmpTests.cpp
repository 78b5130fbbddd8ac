// setjmp and longjmp of the C runtime (libpng's error exit) on the host's
// System V x86_64 convention: a jump from deeper frames brings back every
// callee-saved register, the stack, the values kept in the frame and the
// floating-point control state.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/thirdparty/CRuntimeSymbols.h"

extern "C" {
// Sets rbx, rbp and r12-r15 to known patterns, calls kova_setjmp(Buffer),
// jumps back from a deeper frame that clobbers them all, and stores what
// the registers hold after the jump, then longjmp's value, in Out[0..6].
void KovaTestSetJmpRegisters(KovaJmpBuf Buffer, uint64_t *Out);
}

__asm__(
    ".text\n"
    "KovaTestSetJmpRegisters:\n"
    "  pushq %rbp\n"
    "  pushq %rbx\n"
    "  pushq %r12\n"
    "  pushq %r13\n"
    "  pushq %r14\n"
    "  pushq %r15\n"
    "  subq $24, %rsp\n"
    "  movq %rdi, 0(%rsp)\n"
    "  movq %rsi, 8(%rsp)\n"
    "  movabsq $0x1111111111111111, %rbx\n"
    "  movabsq $0x2222222222222222, %r12\n"
    "  movabsq $0x3333333333333333, %r13\n"
    "  movabsq $0x4444444444444444, %r14\n"
    "  movabsq $0x5555555555555555, %r15\n"
    "  movabsq $0x6666666666666666, %rbp\n"
    "  call kova_setjmp\n"
    "  testl %eax, %eax\n"
    "  jnz 1f\n"
    "  movq 0(%rsp), %rdi\n"
    "  call KovaTestDeepJump\n"
    "1:\n"
    "  movq 8(%rsp), %rsi\n"
    "  movq %rbx, 0(%rsi)\n"
    "  movq %r12, 8(%rsi)\n"
    "  movq %r13, 16(%rsi)\n"
    "  movq %r14, 24(%rsi)\n"
    "  movq %r15, 32(%rsi)\n"
    "  movq %rbp, 40(%rsi)\n"
    "  movslq %eax, %rax\n"
    "  movq %rax, 48(%rsi)\n"
    "  addq $24, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  ret\n"
    "\n"
    // A frame of its own, well below the caller's, with every register
    // the jump must restore overwritten.
    "KovaTestDeepJump:\n"
    "  subq $264, %rsp\n"
    "  movq $-1, %rbx\n"
    "  movq $-2, %r12\n"
    "  movq $-3, %r13\n"
    "  movq $-4, %r14\n"
    "  movq $-5, %r15\n"
    "  movq $-6, %rbp\n"
    "  movl $7, %esi\n"
    "  call kova_longjmp\n"
    "  ud2\n");

namespace {

TEST(SetJmp, RestoresEveryCalleeSavedRegisterAfterAJumpFromADeeperFrame) {
  KovaJmpBuf Buffer;
  uint64_t Out[7] = {};
  KovaTestSetJmpRegisters(Buffer, Out);
  const uint64_t Expected[6] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                0x4444444444444444, 0x5555555555555555, 0x6666666666666666};
  const char *Names[6] = {"rbx", "r12", "r13", "r14", "r15", "rbp"};
  for (int Index = 0; Index < 6; Index++) {
    EXPECT_EQ(Out[Index], Expected[Index]) << Names[Index];
  }
  EXPECT_EQ(Out[6], 7u) << "the value handed to longjmp";
}

uint32_t ReadMxcsr() {
  uint32_t Value;
  __asm__ __volatile__("stmxcsr %0" : "=m"(Value));
  return Value;
}
void WriteMxcsr(uint32_t Value) { __asm__ __volatile__("ldmxcsr %0" : : "m"(Value)); }
uint16_t ReadX87Control() {
  uint16_t Value;
  __asm__ __volatile__("fnstcw %0" : "=m"(Value));
  return Value;
}
void WriteX87Control(uint16_t Value) { __asm__ __volatile__("fldcw %0" : : "m"(Value)); }

constexpr uint32_t kMxcsrRoundTowardZero = 3u << 13;
constexpr uint32_t kMxcsrStatusFlags = 0x3F;
constexpr uint16_t kX87SinglePrecision = 0x037F & ~0x0300;

// Recurses with live doubles of its own, then changes the rounding and
// precision modes and jumps out with Value.
__attribute__((noinline)) void JumpFromDepth(KovaJmpBuf Buffer, int Depth, int Value, double Carried) {
  if (Depth < 0) {
    return;
  }
  volatile double Local = Carried * 3.0;
  if (Depth > 0) {
    JumpFromDepth(Buffer, Depth - 1, Value, Local);
  }
  WriteMxcsr((ReadMxcsr() & ~(3u << 13)) | kMxcsrRoundTowardZero);
  WriteX87Control(kX87SinglePrecision);
  kova_longjmp(Buffer, Value);
}

TEST(SetJmp, KeepsFloatsAndTheFloatingPointControlStateAcrossFrames) {
  volatile double Seed = 1.25;
  const double Half = Seed / 2.0;  // set before setjmp, untouched after
  const double Third = Seed / 3.0;
  const uint32_t Mxcsr = ReadMxcsr();
  const uint16_t X87Control = ReadX87Control();
  KovaJmpBuf Buffer;
  volatile int Passes = 0;
  int Result = kova_setjmp(Buffer);
  Passes = Passes + 1;
  if (Result == 0) {
    JumpFromDepth(Buffer, 4, 0, Seed);
  }
  EXPECT_EQ(Passes, 2);
  EXPECT_EQ(Result, 1) << "longjmp with 0 makes setjmp return 1";
  EXPECT_EQ(Half, 0.625);
  EXPECT_EQ(Third, 1.25 / 3.0);
  EXPECT_EQ(ReadMxcsr() & ~kMxcsrStatusFlags, Mxcsr & ~kMxcsrStatusFlags);
  EXPECT_EQ(ReadX87Control(), X87Control);
  // Rounding is to nearest again: 1/3 rounds up in its last bit.
  volatile double One = 1.0, Three = 3.0;
  EXPECT_EQ(One / Three, 1.0 / 3.0);
}

TEST(SetJmp, EachJumpReturnsItsValueToTheLatestSetJmp) {
  KovaJmpBuf Buffer;
  volatile int Sum = 0;
  volatile int Round = 0;
  int Result = kova_setjmp(Buffer);
  Sum = Sum + Result;
  if (Round < 3) {
    Round = Round + 1;
    JumpFromDepth(Buffer, Round, Round * 10, 1.0);
  }
  EXPECT_EQ(Result, 30);
  EXPECT_EQ(Sum, 10 + 20 + 30);
}

}  // namespace
