#include "engine/core/hooks/BoardPolicy.h"

#include "platform/Library/IoLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardRegister.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/PciIo.h"

namespace {

// The memory-mapped PCI configuration window.
constexpr UINTN PCI_EXPRESS_BASE = 0xF8000000;
constexpr UINTN PCI_CLASS_WORD = 0x0A;
constexpr UINT16 CLASS_SATA_AHCI = 0x0106;
constexpr UINT16 CLASS_NVM = 0x0108;
constexpr UINT8 BOARD_KIND_MASK = 0x0F;
constexpr UINT8 BOARD_FLAG_BIT = 0x80;

// The chipset's own SATA controllers at device 0 function 1 behind a
// bridge: they are the board's ports, not an add-on card.
constexpr UINT32 CHIPSET_SATA_IDS[] = {0x43B51022, 0x43B61022, 0x43B71022, 0x43B81022, 0x43C81022, 0x43BD1022};

UINTN ConfigAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Offset) {
  return PCI_EXPRESS_BASE + ((Bus & 0xFF) << 20) + ((Device & 0x1F) << 15) + ((Function & 0x7) << 12) + Offset;
}

}  // namespace

EFI_STATUS ReadBoardStatusRegister(UINT8 *Kind, UINT8 *Flag) {
  BOARD_REGISTER_INTERFACE *Registers = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gBoardRegisterInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Registers));
  if (EFI_ERROR(Status) || Registers == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  UINT8 Value = 0;
  if (Registers->Read != NULL) {
    Registers->Read(Registers, BOARD_REGISTER_STATUS, &Value);
  }
  if (Kind != NULL) {
    *Kind = Value & BOARD_KIND_MASK;
  }
  if (Flag != NULL) {
    *Flag = (Value & BOARD_FLAG_BIT) != 0 ? 1 : 0;
  }
  return Status;
}

BOOLEAN IsAhciOrNvmeController(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Device = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &Device))) {
    return FALSE;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
      PciIo == NULL || PciIo->GetLocation == NULL) {
    return FALSE;
  }
  UINTN Segment = 0, Bus = 0, Dev = 0, Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Dev, &Function))) {
    return FALSE;
  }
  UINT32 Ids = MmioRead32(ConfigAddress(Bus, Dev, Function, 0));
  UINT16 ClassWord = MmioRead16(ConfigAddress(Bus, Dev, Function, PCI_CLASS_WORD));
  if (Dev == 0 && Function == 1) {
    for (UINT32 ChipsetId : CHIPSET_SATA_IDS) {
      if (Ids == ChipsetId) {
        return FALSE;
      }
    }
  }
  return ClassWord == CLASS_SATA_AHCI || ClassWord == CLASS_NVM;
}
