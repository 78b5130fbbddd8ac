/*
 * Carries port and memory-mapped accesses to the simulated machine's buses when the base library
 * runs on a host. The public functions differ in direction, bus and operand width: each passes its
 * size in bytes to one of four helpers, which look up the table for every access and check the
 * function they need. With no table or no such function, reads give all ones and writes vanish.
 */
#include "platform/Host/HostHalLookup.h"
#include "platform/Library/IoLib.h"

namespace {

// With no machine behind it a read sees a floating bus.
constexpr UINT64 kFloatingBus = MAX_UINT64;

// The result is 64 bits wide whatever the access width; the callers cut it down, so an absent
// machine reads as 0xFF for one byte and 0xFFFF for two.
UINT64 ReadPort(UINTN Port, UINT8 Width) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  return (Hal != NULL && Hal->IoRead != NULL) ? Hal->IoRead(Port, Width) : kFloatingBus;
}

VOID WritePort(UINTN Port, UINT8 Width, UINT64 Value) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  if (Hal != NULL && Hal->IoWrite != NULL) {
    Hal->IoWrite(Port, Width, Value);
  }
}

UINT64 ReadMemory(UINTN Address, UINT8 Width) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  return (Hal != NULL && Hal->MmioRead != NULL) ? Hal->MmioRead(Address, Width) : kFloatingBus;
}

VOID WriteMemory(UINTN Address, UINT8 Width, UINT64 Value) {
  const KOVA_HOST_HAL *Hal = LookupHostHal();
  if (Hal != NULL && Hal->MmioWrite != NULL) {
    Hal->MmioWrite(Address, Width, Value);
  }
}

}  // namespace

UINT8 IoRead8(UINTN Port) { return (UINT8)ReadPort(Port, sizeof(UINT8)); }
UINT16 IoRead16(UINTN Port) { return (UINT16)ReadPort(Port, sizeof(UINT16)); }
UINT32 IoRead32(UINTN Port) { return (UINT32)ReadPort(Port, sizeof(UINT32)); }

// Returns the value passed in, not one read back, so the result does not tell whether a device
// took the write.
UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  WritePort(Port, sizeof(UINT8), Value);
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  WritePort(Port, sizeof(UINT16), Value);
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  WritePort(Port, sizeof(UINT32), Value);
  return Value;
}

UINT8 MmioRead8(UINTN Address) { return (UINT8)ReadMemory(Address, sizeof(UINT8)); }
UINT16 MmioRead16(UINTN Address) { return (UINT16)ReadMemory(Address, sizeof(UINT16)); }
UINT32 MmioRead32(UINTN Address) { return (UINT32)ReadMemory(Address, sizeof(UINT32)); }
UINT64 MmioRead64(UINTN Address) { return ReadMemory(Address, sizeof(UINT64)); }

UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  WriteMemory(Address, sizeof(UINT8), Value);
  return Value;
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  WriteMemory(Address, sizeof(UINT16), Value);
  return Value;
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  WriteMemory(Address, sizeof(UINT32), Value);
  return Value;
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  WriteMemory(Address, sizeof(UINT64), Value);
  return Value;
}
