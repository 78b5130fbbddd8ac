// The board's sensor and inventory interfaces: readings and records the
// hardware monitor shows. Every member takes no interface pointer except
// the processor brand's; values are 32-bit.
#pragma once

#include "platform/Uefi.h"

// The processor information record: the interface is the data itself.
inline constexpr EFI_GUID gProcessorInformationGuid = {
    0xC95F8BD2, 0x6C07, 0x488D, {0x95, 0xD3, 0x60, 0x35, 0x97, 0xAC, 0xFA, 0xBF}};

struct PROCESSOR_INFORMATION {
  UINT32 ProcessorMhz;     // 0
  UINT32 ReferenceClock;   // 4: tenths of MHz
  UINT32 Ratio;            // 8: thousandths
  UINT32 MemoryMhz;        // 12
  UINT32 MemoryMb;         // 16
};

inline constexpr EFI_GUID gBoardSensorGuid = {
    0x4F52A445, 0x7682, 0x45AB, {0xCE, 0xB2, 0x15, 0x2E, 0x0C, 0x2D, 0xB4, 0xE6}};

// Codes of the sensor interface: the first member answers temperatures in
// tenths of a degree C and fan speeds in RPM, the second millivolts.
constexpr UINT16 SENSOR_CPU_TEMPERATURE = 0xA01;
constexpr UINT16 SENSOR_BOARD_TEMPERATURE = 0xA03;
constexpr UINT16 SENSOR_CPU_FAN = 0xA05;
constexpr UINT16 SENSOR_CHASSIS_FAN = 0xA07;
constexpr UINT16 SENSOR_VCORE = 0xA09;
constexpr UINT16 SENSOR_3V3 = 0xA0B;
constexpr UINT16 SENSOR_5V = 0xA0D;
constexpr UINT16 SENSOR_12V = 0xA0F;

struct BOARD_SENSOR_INTERFACE {
  EFI_STATUS(EFIAPI *GetReading)(UINT16 Code, UINT32 *Value);
  EFI_STATUS(EFIAPI *GetVoltage)(UINT16 Code, UINT32 *Millivolts);
};

// One voltage readout: the memory voltage and the ten readouts of the
// voltage questions share this shape (first member, millivolts out).
struct VOLTAGE_READOUT_INTERFACE {
  EFI_STATUS(EFIAPI *GetVoltage)(UINT32 *Millivolts);
};

inline constexpr EFI_GUID gMemoryVoltageGuid = {
    0x6895BF48, 0x92A7, 0x4AAE, {0xBD, 0xC8, 0x7E, 0x8B, 0x12, 0x31, 0xC4, 0xFF}};
inline constexpr EFI_GUID gVoltageReadout1894Guid = {
    0x2AE82C66, 0x56F0, 0x47CC, {0xAC, 0x88, 0x64, 0x13, 0xDF, 0x3D, 0x2B, 0x13}};
inline constexpr EFI_GUID gVoltageReadout1920Guid = {
    0x6AFC9097, 0x9A43, 0x4BDC, {0x80, 0xBF, 0x48, 0x71, 0x67, 0x96, 0x7D, 0xB8}};
inline constexpr EFI_GUID gVoltageReadout2005Guid = {
    0xD9E31335, 0x3EAE, 0x43A0, {0x92, 0x7D, 0x35, 0x3E, 0x73, 0x0E, 0x9C, 0x02}};
inline constexpr EFI_GUID gVoltageReadout2008Guid = {
    0x7A820971, 0x026C, 0x4413, {0x85, 0x09, 0xD1, 0x28, 0x27, 0x4A, 0x2B, 0x7B}};
inline constexpr EFI_GUID gVoltageReadout2011Guid = {
    0x100B7135, 0x7E0D, 0x4F78, {0xA0, 0x11, 0x5C, 0xBD, 0x68, 0x39, 0xE9, 0x2A}};
inline constexpr EFI_GUID gVoltageReadout2015Guid = {
    0x9655D846, 0x8F47, 0x4C1C, {0xBC, 0x18, 0x97, 0xC1, 0x83, 0x73, 0x93, 0xAE}};
inline constexpr EFI_GUID gVoltageReadout2023Guid = {
    0xBA096440, 0x09FB, 0x4703, {0xA9, 0xFB, 0x10, 0xEF, 0x9C, 0xA4, 0x07, 0x78}};
inline constexpr EFI_GUID gVoltageReadout2025Guid = {
    0xB5C460EC, 0xF065, 0x4B46, {0xA4, 0x6C, 0x57, 0xA5, 0x79, 0xB0, 0xBD, 0xA3}};

inline constexpr EFI_GUID gProcessorBrandGuid = {
    0xF109F361, 0x370C, 0x4D9C, {0xB1, 0xAB, 0x7C, 0xA2, 0xD4, 0xC8, 0xB3, 0xFF}};

// The record the brand member hands out; the text is ASCII.
struct PROCESSOR_BRAND_RECORD {
  UINT64 Reserved[2];
  const CHAR8 *Brand;  // 16
};

struct PROCESSOR_BRAND_INTERFACE;

struct PROCESSOR_BRAND_INTERFACE {
  EFI_STATUS(EFIAPI *GetBrand)(PROCESSOR_BRAND_INTERFACE *This, UINTN Reserved, PROCESSOR_BRAND_RECORD **Record);
};

inline constexpr EFI_GUID gMemoryModuleGuid = {
    0x2B1A35EE, 0xE799, 0x40B4, {0xA7, 0xBB, 0xB3, 0xEA, 0x35, 0x35, 0xD1, 0xC7}};

constexpr UINTN MEMORY_MODULE_NAME_CHARS = 52;

// A slot's module: the UTF-16 name fills the record up to the size field
// and need not be terminated.
struct MEMORY_MODULE_RECORD {
  CHAR16 Name[MEMORY_MODULE_NAME_CHARS];  // 0
  UINT64 SizeMb;                          // 104
  UINT32 SpeedMhz;                        // 112
  UINT32 Reserved;
};
static_assert(OFFSET_OF(MEMORY_MODULE_RECORD, SizeMb) == 104, "module size at 104");
static_assert(OFFSET_OF(MEMORY_MODULE_RECORD, SpeedMhz) == 112, "module speed at 112");

struct MEMORY_MODULE_INTERFACE {
  // Fills the caller's record.
  EFI_STATUS(EFIAPI *GetModule)(UINT32 Slot, MEMORY_MODULE_RECORD *Record);
};

inline constexpr EFI_GUID gPciePortGuid = {
    0xDB4A79AC, 0x5BBB, 0x4625, {0xA6, 0x9E, 0xFE, 0xBF, 0x9D, 0x6D, 0x95, 0xEB}};

// Byte 29 of the port record: the M.2 socket's root-port bridge as an
// index of the bridge location table, or none.
constexpr UINTN PCIE_PORT_BRIDGE_INDEX_OFFSET = 29;
constexpr UINT8 PCIE_PORT_NO_BRIDGE = 0xFF;

struct PCIE_PORT_INTERFACE {
  UINT64 Reserved[3];
  const UINT8 *PortRecord;  // 24
};
