/*
 * Gives access to device registers by two routes. Port functions issue one in or out instruction
 * of the matching width, while memory-mapped ones go through a shared template that makes one
 * volatile access. Each write hands back the value it was given, not one read back from the
 * device.
 */
#include "platform/Library/IoLib.h"

// Device registers are read and written exactly once, in program order:
// volatile accesses with compiler barriers around them.
namespace {

template <typename T>
T ReadRegister(UINTN Address) {
  // An empty asm that clobbers memory emits no instruction, but keeps the compiler from moving
  // other memory accesses across the register access. It does not order the processor itself.
  __asm__ __volatile__("" : : : "memory");
  T Value = *reinterpret_cast<volatile T *>(Address);
  __asm__ __volatile__("" : : : "memory");
  return Value;
}

template <typename T>
T WriteRegister(UINTN Address, T Value) {
  __asm__ __volatile__("" : : : "memory");
  *reinterpret_cast<volatile T *>(Address) = Value;
  __asm__ __volatile__("" : : : "memory");
  return Value;
}

}  // namespace

UINT8 IoRead8(UINTN Port) {
  UINT8 Value;
  // Ports are 16 bits wide, so the cast drops higher bits: 0x10060 becomes 0x60. The constraint
  // allows a constant up to 255 in the instruction and otherwise uses DX.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT16 IoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT32 IoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(Value) : "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(Value), "Nd"((UINT16)Port) : "memory");
  return Value;
}

UINT8 MmioRead8(UINTN Address) { return ReadRegister<UINT8>(Address); }
UINT16 MmioRead16(UINTN Address) { return ReadRegister<UINT16>(Address); }
UINT32 MmioRead32(UINTN Address) { return ReadRegister<UINT32>(Address); }
UINT64 MmioRead64(UINTN Address) { return ReadRegister<UINT64>(Address); }
UINT8 MmioWrite8(UINTN Address, UINT8 Value) { return WriteRegister(Address, Value); }
UINT16 MmioWrite16(UINTN Address, UINT16 Value) { return WriteRegister(Address, Value); }
UINT32 MmioWrite32(UINTN Address, UINT32 Value) { return WriteRegister(Address, Value); }
UINT64 MmioWrite64(UINTN Address, UINT64 Value) { return WriteRegister(Address, Value); }
