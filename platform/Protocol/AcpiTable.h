// ACPI Table: installs and removes ACPI tables of the platform's RSDT and
// XSDT. A table is copied on install; its key removes it.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiAcpiTableProtocolGuid = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

// Every ACPI table starts with this 36-byte header (little-endian).
constexpr UINTN ACPI_TABLE_HEADER_SIZE = 36;
constexpr UINTN ACPI_OFFSET_SIGNATURE = 0;
constexpr UINTN ACPI_OFFSET_LENGTH = 4;
constexpr UINTN ACPI_OFFSET_REVISION = 8;
constexpr UINTN ACPI_OFFSET_CHECKSUM = 9;
constexpr UINTN ACPI_OFFSET_OEM_ID = 10;
constexpr UINTN ACPI_OFFSET_OEM_TABLE_ID = 16;
constexpr UINTN ACPI_OFFSET_OEM_REVISION = 24;
constexpr UINTN ACPI_OFFSET_CREATOR_ID = 28;
constexpr UINTN ACPI_OFFSET_CREATOR_REVISION = 32;

struct EFI_ACPI_TABLE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                              const VOID *AcpiTableBuffer,
                                                              UINTN AcpiTableBufferSize, UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
