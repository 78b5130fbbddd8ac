/*
 * Adds the board's own steps around the post screen, the launch of a boot option and resets. Many
 * entry points look up an optional board interface by GUID and return quietly when it or a needed
 * function pointer is absent. State in the unnamed namespace links calls: CopyTablesToLegacyRegion
 * records where the RSDP copy went and WipeLegacyTableCopy later clears that place, a pending
 * listener signals the console-ready group once ConIn exists, and a flag keeps the boot options
 * from being prefixed twice. Other functions reach the hardware directly through PCI configuration
 * space, CMOS, CPUID and MSRs.
 */
#include "engine/core/hooks/BoardPolicy.h"

#include "engine/core/boot/BootLaunch.h"
#include "engine/core/boot/BootOptions.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"

#include "platform/Guid/ConfigurationTables.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/CpuLib.h"
#include "platform/Library/IoLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/BoardPolicyInterfaces.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/LegacyBios.h"
#include "platform/Protocol/BoardRegister.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/DevicePath.h"
#include "platform/Protocol/PciIo.h"

namespace {

// The memory-mapped PCI configuration window.
constexpr UINTN PCI_EXPRESS_BASE = 0xF8000000;
// A 16-bit read at 0x0A takes the subclass as its low byte and the base class as its high byte, so
// mass storage (0x01) with SATA (0x06) reads 0x0106. The programming interface byte at 0x09 is not
// compared.
constexpr UINTN PCI_CLASS_WORD = 0x0A;
constexpr UINT16 CLASS_SATA_AHCI = 0x0106;
constexpr UINT16 CLASS_NVM = 0x0108;
constexpr UINT8 BOARD_KIND_MASK = 0x0F;
constexpr UINT8 BOARD_FLAG_BIT = 0x80;

// The chipset's own SATA controllers at device 0 function 1 behind a
// bridge: they are the board's ports, not an add-on card.
constexpr UINT32 CHIPSET_SATA_IDS[] = {0x43B51022, 0x43B61022, 0x43B71022, 0x43B81022, 0x43C81022, 0x43BD1022};

// The board's drivers wait for this group before they touch the console.
constexpr EFI_GUID kConsoleReadyGroupGuid = {
    0x1BB13967, 0x8B24, 0x411B, {0x98, 0x28, 0x18, 0xD2, 0x85, 0xA9, 0xCC, 0x4D}};
// CMOS upper bank: index 0x72, data 0x73; byte 0x84 bit 1 is a board flag
// that must not survive a reset from setup.
constexpr UINTN CMOS_UPPER_INDEX = 0x72;
constexpr UINTN CMOS_UPPER_DATA = 0x73;
constexpr UINT8 CMOS_BOARD_FLAGS = 0x84;
constexpr UINT8 CMOS_BOARD_FLAG_CLEARED = 1u << 1;
// The PHIT record opens the HOB list; its boot mode is at byte 12.
constexpr UINTN PHIT_BOOT_MODE_OFFSET = 12;
constexpr UINT32 BOOT_ON_FLASH_UPDATE = 0x12;
constexpr UINT32 CPUID_EXTENDED_SIGNATURE = 0x80000001;
constexpr UINT32 CPU_SIGNATURE_MASK = 0x00FF0FF0;
constexpr UINT32 CPU_SIGNATURE_MATCH = 0x00800F80;

// The legacy region copies: the RSDP (a revision-0 RSDP is 20 bytes, a
// later one holds its length, at most 36 of them the RSDP's), the "IFE$"
// mark and the SMBIOS 2.x entry point, each at 16-byte alignment.
constexpr UINTN LEGACY_COPY_ALIGNMENT = 16;
constexpr UINTN RSDP_V1_SIZE = 20;
constexpr UINTN RSDP_MAX_SIZE = 36;
constexpr UINTN RSDP_REVISION = 15;
constexpr UINTN RSDP_LENGTH = 20;
constexpr UINT8 kLegacyMark[] = {'I', 'F', 'E', '$', 0};
constexpr UINTN SMBIOS_ENTRY_POINT_SIZE = 31;
constexpr CHAR16 kExitFlagName[] = u"Exitflag";
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr UINTN SETUP_SIZE = 462;
constexpr UINTN SETUP_CSM_BYTE = 445;
constexpr UINT8 CSM_WIPE_TABLES = 1;
// Opening the legacy region for writes: SYSCFG bits 18 and 19 expose the
// fixed-range memory types, whose four registers for 0xE0000-0xFFFFF get
// read-write-through while the copy is cleared.
constexpr UINT32 MSR_SYSCFG = 0xC0010010;
constexpr UINT64 SYSCFG_FIXED_RANGE_ACCESS = (1ull << 18) | (1ull << 19);
// Each fixed-range register describes eight 4 KB blocks, one byte per block: 0x26C covers
// 0xE0000-0xE7FFF and the fourth, 0x26F, ends at 0xFFFFF. The writable pattern is therefore one
// type byte, 0x18, repeated eight times.
constexpr UINT32 MSR_FIXED_RANGE_E0000 = 0x26C;
constexpr UINTN FIXED_RANGE_REGISTERS = 4;
constexpr UINT64 FIXED_RANGE_WRITABLE = 0x1818181818181818ull;

// Where the RSDP copy lies and how long it is; address 0 means there is none.
LEGACY_REGION_COPY_RECORD mRsdpCopy;

EFI_EVENT mConsoleInArrival = NULL;
VOID *mConsoleInRegistration = NULL;

// An EVT_NOTIFY_SIGNAL event must have a notify function, even one created only to signal its
// group.
VOID EFIAPI EmptyNotify(EFI_EVENT Event, VOID *Context) {}

// Signalling one event of a group signals the whole group, so a short-lived member is enough. When
// it cannot be created, the group stays unsignalled and the caller is not told.
VOID SignalConsoleReadyOnce(VOID) {
  EFI_EVENT Event = NULL;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, NULL, &kConsoleReadyGroupGuid,
                                   &Event))) {
    return;
  }
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

VOID EFIAPI OnConsoleInArrival(EFI_EVENT Event, VOID *Context) {
  // An arriving Simple Text Input instance need not be the system console yet. The event stays
  // registered then, and the next arrival asks again.
  if (gST->ConIn == NULL) {
    return;
  }
  // Closing the event ends the protocol notification, so later keyboards do not signal the group
  // again; clearing the variable lets WaitConsoleForPlatformSignal arm a new listener.
  gBS->CloseEvent(Event);
  mConsoleInArrival = NULL;
  SignalConsoleReadyOnce();
}

template <typename T>
T *LocateBoardInterface(const EFI_GUID *Guid) {
  T *Interface = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(Guid, NULL, reinterpret_cast<VOID **>(&Interface)))) {
    return NULL;
  }
  return Interface;
}

VOID *FindConfigurationTable(const EFI_GUID *Guid) {
  for (UINTN Index = 0; gST != NULL && Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

constexpr CHAR16 kRecoveryBcdText[] = u"/RecoveryBCD ";
// Counted in bytes without the terminator, which would cut the prefix off from the option's own
// text that follows it.
constexpr UINTN kRecoveryBcdBytes = (sizeof(kRecoveryBcdText) / sizeof(CHAR16) - 1) * sizeof(CHAR16);
static_assert(kRecoveryBcdBytes == 26, "13 characters, no terminator");
BOOLEAN mRecoveryBcdAdded = FALSE;
constexpr CHAR16 kRecoveryPathHead[] = u"EFI\\";
constexpr CHAR16 kRecoveryPathTail[] = u"\\Boot\\bootmgfw.efi";
constexpr UINTN kMaxRecoveryPathChars = 260;

// The media flag comes from the Block I/O instance on the file system's own handle. A handle
// without Block I/O or media counts as not fixed, so it is passed over.
BOOLEAN IsFixedMedia(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL || BlockIo->Media == NULL) {
    return FALSE;
  }
  return !BlockIo->Media->RemovableMedia;
}

BOOLEAN FileExists(EFI_HANDLE Handle, const CHAR16 *Path) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid,
                                    reinterpret_cast<VOID **>(&FileSystem))) ||
      FileSystem == NULL || EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return FALSE;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  BOOLEAN Found = !EFI_ERROR(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0));
  if (Found) {
    File->Close(File);
  }
  Root->Close(Root);
  return Found;
}

// "EFI\NAME\Boot\bootmgfw.efi" into Path; FALSE for a name that does
// not end inside the record or makes the path too long.
BOOLEAN BuildRecoveryPath(const RECOVERY_FOLDER_RECORD *Record, CHAR16 *Path, UINTN PathChars) {
  UINTN NameLength = 0;
  while (NameLength < RECOVERY_FOLDER_NAME_CHARS && Record->FolderName[NameLength] != 0) {
    NameLength++;
  }
  UINTN HeadLength = sizeof(kRecoveryPathHead) / sizeof(CHAR16) - 1;
  UINTN TailLength = sizeof(kRecoveryPathTail) / sizeof(CHAR16) - 1;
  // An unterminated name runs the count up to RECOVERY_FOLDER_NAME_CHARS and is refused like an
  // empty one. The >= keeps room for the terminator: head 4 and tail 18 leave at most 237 name
  // characters in a 260-character buffer.
  if (NameLength == 0 || NameLength == RECOVERY_FOLDER_NAME_CHARS || HeadLength + NameLength + TailLength >= PathChars) {
    return FALSE;
  }
  UINTN Out = 0;
  for (UINTN Index = 0; Index < HeadLength; Index++) {
    Path[Out++] = kRecoveryPathHead[Index];
  }
  for (UINTN Index = 0; Index < NameLength; Index++) {
    Path[Out++] = Record->FolderName[Index];
  }
  for (UINTN Index = 0; Index < TailLength; Index++) {
    Path[Out++] = kRecoveryPathTail[Index];
  }
  Path[Out] = 0;
  return TRUE;
}

UINTN RsdpCopyLength(const UINT8 *Rsdp) {
  if (Rsdp[RSDP_REVISION] == 0) {
    return RSDP_V1_SIZE;
  }
  UINT32 Length = 0;
  CopyMem(&Length, Rsdp + RSDP_LENGTH, sizeof(Length));
  // The length comes from the table itself, so it is clamped: 36 stays, 1000 becomes 36 and 8
  // becomes 20. This bounds both the copy and the comparison with an earlier copy.
  return Length < RSDP_V1_SIZE ? RSDP_V1_SIZE : Length > RSDP_MAX_SIZE ? RSDP_MAX_SIZE : Length;
}

// The RSDP copied earlier in this boot is still in the region: each
// launch of the boot would otherwise add copies of its own.
BOOLEAN RsdpCopyInPlace(const UINT8 *Rsdp, UINTN Length) {
  if (mRsdpCopy.Address == 0 || mRsdpCopy.Length != Length) {
    return FALSE;
  }
  // Reads the region back instead of relying on the record alone: if the copy was overwritten or
  // the RSDP has changed since, one differing byte leads to a fresh copy.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (MmioRead8((UINTN)mRsdpCopy.Address + Index) != Rsdp[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Loads the four registers from Values, or with the writable pattern when Values is NULL, and
// keeps the old contents in Saved when given. The wipe calls it twice, first to open and save,
// then with the saved array to put them back. SYSCFG gets its access bits before the registers are
// touched and its former value at the end of each call.
VOID SetFixedRanges(const UINT64 *Values, UINT64 *Saved) {
  UINT64 SysCfg = AsmReadMsr64(MSR_SYSCFG);
  AsmWriteMsr64(MSR_SYSCFG, SysCfg | SYSCFG_FIXED_RANGE_ACCESS);
  for (UINTN Index = 0; Index < FIXED_RANGE_REGISTERS; Index++) {
    if (Saved != NULL) {
      Saved[Index] = AsmReadMsr64(MSR_FIXED_RANGE_E0000 + (UINT32)Index);
    }
    AsmWriteMsr64(MSR_FIXED_RANGE_E0000 + (UINT32)Index, Values != NULL ? Values[Index] : FIXED_RANGE_WRITABLE);
  }
  AsmWriteMsr64(MSR_SYSCFG, SysCfg);
}

// The standard memory-mapped layout: 1 MB per bus, 32 KB per device, 4 KB per function. Bus 1,
// device 0, function 1, offset 0x0A gives 0xF8000000 + 0x100000 + 0x1000 + 0x0A = 0xF810100A. The
// masks keep an oversized number from spilling into the next field.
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
  // Value stays 0 when the interface has no Read, and both outputs are then 0 under a successful
  // status. A register value of 0x83 gives Kind 3 and Flag 1.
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
  // LocateDevicePath picks the PCI I/O handle closest to the end of the path, so the path of a
  // disk leads to the controller it hangs on.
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
      // The dword at offset 0 holds the vendor in its low half and the device in its high half:
      // 0x43B51022 is device 0x43B5 of vendor 0x1022.
      if (Ids == ChipsetId) {
        return FALSE;
      }
    }
  }
  return ClassWord == CLASS_SATA_AHCI || ClassWord == CLASS_NVM;
}

VOID PendingResetHook(VOID) {
  PENDING_RESET_RECORD *Record = LocateBoardInterface<PENDING_RESET_RECORD>(&gPendingResetRecordGuid);
  if (Record == NULL || Record->Pending == 0) {
    return;
  }
  // Cleared before the reset so that a record outliving it does not ask for another one. Types 0
  // to 2 pass through; 3, the platform-specific type, becomes a cold reset.
  Record->Pending = 0;
  // Only cold, warm and shutdown need no reset data.
  EFI_RESET_TYPE Type = Record->ResetType <= EfiResetShutdown ? (EFI_RESET_TYPE)Record->ResetType : EfiResetCold;
  gRT->ResetSystem(Type, EFI_SUCCESS, 0, NULL);
}

VOID SignalConsoleReadyGroup(VOID) {
  if (gST->ConIn != NULL) {
    SignalConsoleReadyOnce();
    return;
  }
  WaitConsoleForPlatformSignal();
}

VOID WaitConsoleForPlatformSignal(VOID) {
  // One listener at a time: a second one would overwrite the handle of the first, which would stay
  // registered.
  if (mConsoleInArrival != NULL) {
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnConsoleInArrival, NULL, &mConsoleInArrival))) {
    mConsoleInArrival = NULL;
    return;
  }
  gBS->RegisterProtocolNotify(&gEfiSimpleTextInProtocolGuid, mConsoleInArrival, &mConsoleInRegistration);
}

UINTN PollPostKeyExtension(VOID *Event, VOID *Context) {
  POST_KEY_EXTENSION_INTERFACE *Extension =
      LocateBoardInterface<POST_KEY_EXTENSION_INTERFACE>(&gPostKeyExtensionInterfaceGuid);
  if (Extension == NULL || Extension->Poll == NULL) {
    return EFI_NOT_FOUND;
  }
  return Extension->Poll(Extension, 0);
}

VOID NotifyBeforeEfiBoot(VOID) {
  BOOT_IMAGE_HOOK_INTERFACE *Hook = LocateBoardInterface<BOOT_IMAGE_HOOK_INTERFACE>(&gBootImageHookInterfaceGuid);
  if (Hook != NULL && Hook->BeforeImage != NULL) {
    Hook->BeforeImage();
  }
}

VOID NotifyAfterEfiBoot(VOID) {
  BOOT_IMAGE_HOOK_INTERFACE *Hook = LocateBoardInterface<BOOT_IMAGE_HOOK_INTERFACE>(&gBootImageHookInterfaceGuid);
  if (Hook != NULL && Hook->AfterImage != NULL) {
    Hook->AfterImage();
  }
}

VOID ClearCmosFlagBeforeReset(VOID) {
  IoWrite8(CMOS_UPPER_INDEX, CMOS_BOARD_FLAGS);
  UINT8 Value = IoRead8(CMOS_UPPER_DATA);
  // The index is selected anew, so the write does not depend on the read having left it in place.
  // Only bit 1 changes: 0x07 goes back as 0x05.
  IoWrite8(CMOS_UPPER_INDEX, CMOS_BOARD_FLAGS);
  IoWrite8(CMOS_UPPER_DATA, (UINT8)(Value & ~CMOS_BOARD_FLAG_CLEARED));
}

static VOID DisablePreservationOnList(ATA_DEVICE_LIST_INTERFACE *List) {
  if (List->Devices == NULL || List->SendCommand == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < List->DeviceCount; Index++) {
    ATA_DEVICE_ENTRY *Device = &List->Devices[Index];
    // Passes over entries without a port, without SATA features or without preservation, and those
    // where it is already off: the command would have nothing to change there.
    if (Device->Port == ATA_DEVICE_NO_PORT || (Device->Capability & ATA_CAPABILITY_SATA_FEATURES) == 0 ||
        (Device->SataFeatures & ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION) == 0 ||
        (Device->SataFeatures & ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION_OFF) != 0) {
      continue;
    }
    // The record starts zeroed and gets three fields: SET FEATURES as the command, the disable
    // subcommand, and the feature's number in the count. The 16-bit count is copied bytewise
    // because its place in the array need not be aligned.
    UINT8 Record[ATA_COMMAND_RECORD_SIZE] = {};
    Record[ATA_RECORD_FEATURES] = ATA_FEATURE_DISABLE_SATA;
    UINT16 Count = ATA_SATA_FEATURE_SOFTWARE_SETTINGS;
    CopyMem(Record + ATA_RECORD_COUNT, &Count, sizeof(Count));
    Record[ATA_RECORD_COMMAND] = ATA_COMMAND_SET_FEATURES;
    List->SendCommand(List, Device, Record);
  }
}

VOID DisableSataSoftwareSettingsPreservation(VOID) {
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gAtaDeviceListInterfaceGuid, NULL, &HandleCount, &Handles))) {
    return;
  }
  for (UINTN Handle = 0; Handle < HandleCount; Handle++) {
    ATA_DEVICE_LIST_INTERFACE *List = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Handle], &gAtaDeviceListInterfaceGuid,
                                       reinterpret_cast<VOID **>(&List))) &&
        List != NULL) {
      DisablePreservationOnList(List);
    }
  }
  FreePool(Handles);
}

VOID ResetOnFlashUpdateBoot(VOID) {
  const UINT8 *Hobs = static_cast<const UINT8 *>(FindConfigurationTable(&gEfiHobListGuid));
  if (Hobs == NULL) {
    return;
  }
  UINT32 BootMode = 0;
  // An 8-byte HOB header and a 4-byte version come before the boot mode, hence offset 12.
  CopyMem(&BootMode, Hobs + PHIT_BOOT_MODE_OFFSET, sizeof(BootMode));
  if (BootMode == BOOT_ON_FLASH_UPDATE) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
}

BOOLEAN IsCpuSignatureMatch(VOID) {
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  AsmCpuid(CPUID_EXTENDED_SIGNATURE, &Eax, &Ebx, &Ecx, &Edx);
  // The mask drops the stepping, so 0x00800F82 matches as 0x00800F80: base family 0x0F, extended
  // family 8, model 8. A signature of 0x00870F10 keeps its extended model and does not match.
  return (Eax & CPU_SIGNATURE_MASK) == CPU_SIGNATURE_MATCH;
}

VOID PrepareRecoveryFolder(VOID) {
  RECOVERY_FOLDER_INTERFACE *Folder = LocateBoardInterface<RECOVERY_FOLDER_INTERFACE>(&gRecoveryFolderInterfaceGuid);
  if (Folder != NULL && Folder->Prepare != NULL) {
    Folder->Prepare();
  }
}

// Looks for the recovery loader on each fixed volume when the board reports a pending recovery. An
// image that returns hands control back to the loop, so the same path on a further volume is tried
// too.
VOID LaunchRecoveryLoader(VOID) {
  RECOVERY_FOLDER_INTERFACE *Folder = LocateBoardInterface<RECOVERY_FOLDER_INTERFACE>(&gRecoveryFolderInterfaceGuid);
  if (Folder == NULL || Folder->GetRecord == NULL || Folder->IsRecoveryPending == NULL) {
    return;
  }
  RECOVERY_FOLDER_RECORD Record;
  ZeroMem(&Record, sizeof(Record));
  if (EFI_ERROR(Folder->GetRecord(&Record)) || Record.Enabled != 1 || !Folder->IsRecoveryPending()) {
    return;
  }
  CHAR16 Path[kMaxRecoveryPathChars];
  if (!BuildRecoveryPath(&Record, Path, kMaxRecoveryPathChars)) {
    return;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &HandleCount,
                                        &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // A recovery folder on a removable stick is not the machine's own.
    if (!IsFixedMedia(Handles[Index]) || !FileExists(Handles[Index], Path)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *FilePath = FileDevicePath(Handles[Index], Path);
    EFI_HANDLE Image = NULL;
    if (FilePath != NULL && !EFI_ERROR(gBS->LoadImage(TRUE, gImageHandle, FilePath, NULL, 0, &Image))) {
      SignalProtocolEvent(&gNotifyBeforeImageStartGuid);
      gBS->StartImage(Image, NULL, NULL);
    }
    FreePool(FilePath);
  }
  FreePool(Handles);
}

UINTN AddRecoveryBcdOption(VOID *Record) {
  if (mRecoveryBcdAdded) {
    return 0;
  }
  // Set before the loop, so a second call does not put the prefix in front of itself. An option
  // passed over for lack of memory keeps its old data and is not retried.
  mRecoveryBcdAdded = TRUE;
  for (UINTN Index = 0; gSetupTables.BootOptions != NULL && Index < gSetupTables.BootOptionCount; Index++) {
    BOOT_OPTION *Option = &gSetupTables.BootOptions[Index];
    UINT8 *Data = static_cast<UINT8 *>(AllocateZeroPool(kRecoveryBcdBytes + Option->OptionalDataSize));
    if (Data == NULL) {
      continue;
    }
    // The prefix goes first and the old data follow directly: 10 old bytes become 36. The option
    // takes over the new buffer, and the old one is freed only after it has been copied.
    CopyMem(Data, kRecoveryBcdText, kRecoveryBcdBytes);
    if (Option->OptionalData != NULL && Option->OptionalDataSize > 0) {
      CopyMem(Data + kRecoveryBcdBytes, Option->OptionalData, Option->OptionalDataSize);
    }
    FreePool(Option->OptionalData);
    Option->OptionalData = Data;
    Option->OptionalDataSize += kRecoveryBcdBytes;
  }
  return 0;
}

VOID CopyTablesToLegacyRegion(VOID) {
  const UINT8 *Rsdp = static_cast<const UINT8 *>(FindConfigurationTable(&gEfiAcpi20TableGuid));
  if (Rsdp == NULL) {
    Rsdp = static_cast<const UINT8 *>(FindConfigurationTable(&gEfiAcpi10TableGuid));
  }
  LEGACY_REGION_INTERFACE *Region = LocateBoardInterface<LEGACY_REGION_INTERFACE>(&gLegacyRegionInterfaceGuid);
  if (Rsdp == NULL || Region == NULL || Region->Copy == NULL) {
    return;
  }
  UINT8 ExitFlag = 0;
  UINTN Size = sizeof(ExitFlag);
  EFI_STATUS Flag = gRT->GetVariable(kExitFlagName, &gLegacyRegionInterfaceGuid, NULL, &Size, &ExitFlag);
  // The one-byte read only tests whether the variable exists: success and a buffer too small both
  // mean it does, whatever its value, and no copy is made.
  if (!EFI_ERROR(Flag) || Flag == EFI_BUFFER_TOO_SMALL) {
    // Nothing copied: nothing to wipe.
    ZeroMem(&mRsdpCopy, sizeof(mRsdpCopy));
    return;
  }
  UINTN Length = RsdpCopyLength(Rsdp);
  if (RsdpCopyInPlace(Rsdp, Length)) {
    return;
  }
  ZeroMem(&mRsdpCopy, sizeof(mRsdpCopy));
  // Zeroed beforehand, the record reads as no copy if Copy stores nothing. The mark and the SMBIOS
  // entry point pass NULL instead of a record, so the wipe does not reach them.
  Region->Copy(Region, Rsdp, LEGACY_COPY_ALIGNMENT, Length, &mRsdpCopy);
  Region->Copy(Region, kLegacyMark, LEGACY_COPY_ALIGNMENT, sizeof(kLegacyMark), NULL);
  const VOID *Smbios = FindConfigurationTable(&gEfiSmbiosTableGuid);
  if (Smbios != NULL) {
    Region->Copy(Region, Smbios, LEGACY_COPY_ALIGNMENT, SMBIOS_ENTRY_POINT_SIZE, NULL);
  }
}

VOID WipeLegacyTableCopy(VOID) {
  if (mRsdpCopy.Address == 0 || mRsdpCopy.Length == 0) {
    return;
  }
  UINT8 *Setup = static_cast<UINT8 *>(AllocateZeroPool(SETUP_SIZE));
  if (Setup == NULL) {
    return;
  }
  UINTN Size = SETUP_SIZE;
  // A stored "Setup" too short to hold the byte says nothing.
  BOOLEAN Wipe = !EFI_ERROR(gRT->GetVariable(u"Setup", &kSetupGuid, NULL, &Size, Setup)) && Size > SETUP_CSM_BYTE &&
                 Setup[SETUP_CSM_BYTE] == CSM_WIPE_TABLES;
  FreePool(Setup);
  if (!Wipe) {
    return;
  }
  UINT64 Saved[FIXED_RANGE_REGISTERS];
  // The order matters: open the ranges, clear the copy, then restore the saved types. Zeroing the
  // record afterwards makes a second wipe do nothing and lets a later CopyTablesToLegacyRegion
  // copy anew.
  SetFixedRanges(NULL, Saved);
  for (UINT64 Index = 0; Index < mRsdpCopy.Length; Index++) {
    MmioWrite8((UINTN)(mRsdpCopy.Address + Index), 0);
  }
  SetFixedRanges(Saved, NULL);
  ZeroMem(&mRsdpCopy, sizeof(mRsdpCopy));
}

VOID BootCurrentLegacyHook(VOID) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&LegacyBios))) ||
      LegacyBios == NULL) {
    return;
  }
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *HddInfo = NULL;
  BBS_TABLE *BbsTable = NULL;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable))) {
    return;
  }
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  if (EFI_ERROR(gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, NULL, &Size, &Current)) ||
      Size != sizeof(Current)) {
    return;
  }
  BOOT_OPTION *Option = FindBootOption(Current);
  // A group of one has no other device to try, so the hook ends. With three devices the loop below
  // runs for 1 and 2, and each LegacyBoot that returns leads to the next call with the same path.
  if (Option == NULL || Option->DevicePath == NULL || DevicePathType(Option->DevicePath) != BBS_DEVICE_PATH ||
      DevicePathSubType(Option->DevicePath) != BBS_BBS_DP || Option->LegacyDeviceCount < 2) {
    return;
  }
  // The group's other devices get their turn.
  for (UINTN Retry = 1; Retry < Option->LegacyDeviceCount; Retry++) {
    if (LegacyBios == NULL &&
        EFI_ERROR(gBS->LocateProtocol(&gEfiLegacyBiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&LegacyBios)))) {
      return;
    }
    LegacyBios->LegacyBoot(LegacyBios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option->DevicePath), 0, NULL);
  }
}
