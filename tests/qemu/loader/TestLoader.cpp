// The scenarios' OS loader: it reports which file it was launched from,
// the "BootCurrent" it was launched under and whether "BootNext" is still
// set, and every boot graphics table it finds through the ACPI 2.0 RSDP
// and its XSDT, as an operating system does; then it takes the machine
// over by powering it off. A loader whose file
// name holds "BROKEN" returns an error instead, as a loader missing its
// kernel does.
#include "platform/Guid/ConfigurationTables.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/ImageEntryPoint.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/LoadedImage.h"
#include "tests/qemu/common/DebugTrace.h"

namespace {

constexpr UINTN kPathMax = 128;

// The file path nodes of the image's path, joined, in ASCII.
VOID ImageFileName(const EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR8 *Name, UINTN NameMax) {
  UINTN K = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath; Node != NULL && !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) {
      continue;
    }
    const auto *File = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node);
    UINTN Chars = (DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    for (UINTN C = 0; C < Chars && File->PathName[C] != 0 && K + 1 < NameMax; C++) {
      Name[K++] = File->PathName[C] < 0x7F ? static_cast<CHAR8>(File->PathName[C]) : '?';
    }
  }
  Name[K] = '\0';
}

// RSDP: "RSD PTR " @0, revision @15, XSDT address u64 @24. XSDT: the ACPI
// header (length @4), then u64 table addresses from @36.
constexpr UINTN kRsdpRevisionOffset = 15;
constexpr UINTN kRsdpXsdtOffset = 24;
constexpr UINTN kTableHeaderSize = 36;
constexpr UINTN kBgrtStatusOffset = 38;

UINT32 Read32(const UINT8 *P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<UINT32>(P[3]) << 24); }
UINT64 Read64(const UINT8 *P) { return Read32(P) | (static_cast<UINT64>(Read32(P + 4)) << 32); }

VOID ReportBootGraphicsTables(EFI_SYSTEM_TABLE *SystemTable) {
  const UINT8 *Rsdp = NULL;
  for (UINTN K = 0; K < SystemTable->NumberOfTableEntries; K++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[K].VendorGuid, &gEfiAcpi20TableGuid)) {
      Rsdp = static_cast<const UINT8 *>(SystemTable->ConfigurationTable[K].VendorTable);
    }
  }
  if (Rsdp == NULL || CompareMem(Rsdp, "RSD PTR ", 8) != 0 || Rsdp[kRsdpRevisionOffset] < 2) {
    DebugTrace("event=acpi found=no");
    return;
  }
  const UINT8 *Xsdt = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Read64(Rsdp + kRsdpXsdtOffset)));
  if (Xsdt == NULL || CompareMem(Xsdt, "XSDT", 4) != 0) {
    DebugTrace("event=acpi found=no-xsdt");
    return;
  }
  UINT32 Length = Read32(Xsdt + 4);
  for (UINTN At = kTableHeaderSize; At + 8 <= Length; At += 8) {
    const UINT8 *Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Read64(Xsdt + At)));
    if (Table == NULL || CompareMem(Table, "BGRT", 4) != 0) {
      continue;
    }
    UINT32 TableLength = Read32(Table + 4);
    UINT8 Sum = 0;
    for (UINT32 I = 0; I < TableLength; I++) {
      Sum = static_cast<UINT8>(Sum + Table[I]);
    }
    CHAR8 OemId[7];
    CopyMem(OemId, Table + 10, 6);
    OemId[6] = '\0';
    for (UINTN I = 0; I < 6; I++) {
      OemId[I] = OemId[I] == ' ' || OemId[I] == '\0' ? '_' : OemId[I];
    }
    DebugTrace("event=bgrt oem=%a checksum=%a length=%u status=%u", OemId, Sum == 0 ? "ok" : "bad", TableLength,
               TableLength > kBgrtStatusOffset ? Table[kBgrtStatusOffset] : 0);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR8 Name[kPathMax] = "";
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    ImageFileName(Loaded, Name, kPathMax);
  }
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  UINT32 Attributes = 0;
  EFI_STATUS CurrentStatus = gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, &Attributes, &Size, &Current);
  UINT16 Next = 0;
  Size = sizeof(Next);
  EFI_STATUS NextStatus = gRT->GetVariable(u"BootNext", &gEfiGlobalVariableGuid, &Attributes, &Size, &Next);
  BOOLEAN Broken = AsciiStrStr(Name, "BROKEN") != NULL;
  if (!Broken) {
    ReportBootGraphicsTables(SystemTable);
  }
  DebugTrace("event=%a file=%a bootcurrent=%04x bootnext=%a", Broken ? "loader-failed" : "booted", Name,
             EFI_ERROR(CurrentStatus) ? 0xFFFF : Current, EFI_ERROR(NextStatus) ? "absent" : "present");
  if (Broken) {
    return EFI_NOT_FOUND;
  }
  PowerOff();
}
