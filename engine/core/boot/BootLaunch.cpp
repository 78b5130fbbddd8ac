#include "engine/core/boot/BootLaunch.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/ImageDecoders.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/PostMessages.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/security/DriveSecurity.h"
#include "engine/core/util/EngineStatusCodes.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/DriverHealth.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "platform/Guid/EventGroup.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Library/UefiLib.h"
#include "platform/Protocol/BlockIo.h"
#include "platform/Protocol/BootFlowService.h"
#include "platform/Protocol/DiskIo.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/LegacyBios.h"
#include "platform/Protocol/LoadedImage.h"
#include "platform/Protocol/Shell.h"
#include "platform/Protocol/SimpleFileSystem.h"
#include "platform/Protocol/SimpleTextOut.h"
#include "platform/Protocol/UsbIo.h"
#include "resources/DriverStringIds.h"

EFI_HANDLE gLastBootImage = NULL;

namespace {

constexpr UINT32 kBootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kLoadOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The text geometry a launch asks for.
constexpr UINTN kLaunchColumns = 100;
constexpr UINTN kLaunchRows = 31;
constexpr UINTN kShellTextMode = 3;
constexpr UINT8 kAttributeGrey = 0x07;
constexpr UINT8 kAttributeWhite = 0x0F;

// The violation box: its strings in the driver's package and its look.
constexpr UINT16 kOkButtonId = STR_BUTTON_OK;
constexpr UINT32 kViolationColorType = 5;
constexpr UINT8 kCustomButtons = 4;
constexpr UINT8 kBoxTypeOk = 1;

constexpr UINTN kPlaceCustom = 9;
// A device path text is cut at this many characters.
constexpr UINTN kPathTextChars = 511;
// "Boot####" and "Driver####" with the terminator.
constexpr UINTN kOptionNameChars = 11;

// The watches of the two shell protocols while a UEFI image runs.
EFI_EVENT gShellWatchEvents[2] = {NULL, NULL};
VOID *gShellWatchRegistrations[2] = {NULL, NULL};
const EFI_GUID *const kShellProtocols[2] = {&gEfiShellInterfaceGuid, &gEfiShellProtocolGuid};

// Numbers of the options deleted from setup since the last save; their
// variables go when the changes are saved.
UINT16 *gDeletedBootNumbers = NULL;
UINTN gDeletedBootCount = 0;
UINT16 *gDeletedDriverNumbers = NULL;
UINTN gDeletedDriverCount = 0;

EFI_STATUS KeepFirstError(EFI_STATUS First, EFI_STATUS Status) { return EFI_ERROR(First) ? First : Status; }

BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != NULL && (DevicePathType(Path) & 0x7F) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
}

BOOLEAN IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node != NULL && DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP &&
         DevicePathNodeLength(Node) >= sizeof(HARDDRIVE_DEVICE_PATH);
}

VOID CloseShellWatchEvents(VOID) {
  for (UINTN Index = 0; Index < 2; Index++) {
    if (gShellWatchEvents[Index] != NULL) {
      gBS->CloseEvent(gShellWatchEvents[Index]);
      gShellWatchEvents[Index] = NULL;
    }
    gShellWatchRegistrations[Index] = NULL;
  }
}

// Puts back the mode the logo was drawn at when something changed it.
VOID RestoreSavedResolution(VOID) {
  if (gGraphicsOutput == NULL || gLastScreenWidth == 0 || gLastScreenHeight == 0) {
    return;
  }
  UINT64 Width = 0;
  UINT64 Height = 0;
  if (EFI_ERROR(GetScreenResolution(&Width, &Height))) {
    return;
  }
  if (Width != gLastScreenWidth || Height != gLastScreenHeight) {
    SetGraphicsModeNearest(gLastScreenWidth, gLastScreenHeight);
  }
}

VOID ShowViolationBox(VOID) {
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_SECURE_BOOT_VIOLATION, NULL);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_SECURE_BOOT_VIOLATION_TEXT, NULL);
  UINT8 Answer = 0;
  if (gPostServices.ShowMessageBoxEx != NULL) {
    gPostServices.ShowMessageBoxEx(Title != NULL ? Title : u"", Text != NULL ? Text : u"", NULL, kViolationColorType,
                                   kCustomButtons, &kOkButtonId, 1, NULL, 0, &Answer, NULL);
  }
  FreePool(Title);
  FreePool(Text);
}

VOID SelectViolationTextMode(VOID) {
  SetDesiredTextMode();
  if (gST->ConOut != NULL) {
    gST->ConOut->SetAttribute(gST->ConOut, kAttributeGrey);
  }
}

// Reading block 0 makes the drive detect its medium; the data are not
// needed.
VOID TouchFirstBlock(EFI_HANDLE Handle) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
      BlockIo == NULL || BlockIo->Media == NULL || BlockIo->Media->BlockSize == 0) {
    return;
  }
  VOID *Block = AllocateZeroPool(BlockIo->Media->BlockSize);
  if (Block != NULL) {
    BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block);
    FreePool(Block);
  }
}

// An image refused by the platform's verification still comes with a
// handle; it is unloaded, as it will never be started.
EFI_STATUS LoadBootImage(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Image) {
  *Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path, NULL, 0, Image);
  if (EFI_ERROR(Status) && *Image != NULL) {
    gBS->UnloadImage(*Image);
    *Image = NULL;
  }
  return Status;
}

// The removable-media boot file on the device of the path.
EFI_STATUS LoadRemovableMediaFile(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Image) {
  EFI_HANDLE FileSystem = FindUsbBootFileSystem(Path);
  if (FileSystem == NULL && Path != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Found = NULL;
    if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found)) &&
        IsDevicePathEnd(Remaining)) {
      FileSystem = Found;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *FilePath =
      FileSystem != NULL ? BuildFilePathOnHandle(FileSystem, REMOVABLE_MEDIA_BOOT_FILE) : NULL;
  if (FilePath == NULL) {
    return EFI_NOT_FOUND;
  }
  TouchFirstBlock(FileSystem);
  EFI_STATUS Status = LoadBootImage(FilePath, Image);
  if (EFI_ERROR(Status)) {
    ShowSecureBootViolation(Status);
  }
  FreePool(FilePath);
  return Status;
}

EFI_STATUS LaunchLegacy(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_CONSOLE_CONTROL_SCREEN_MODE Mode = EfiConsoleControlScreenText;
  if (gConsoleControl != NULL && !EFI_ERROR(gConsoleControl->GetMode(gConsoleControl, &Mode, NULL, NULL)) &&
      Mode == EfiConsoleControlScreenGraphics) {
    gConsoleControl->SetMode(gConsoleControl, EfiConsoleControlScreenText);
    ClearBootLogoDisplayed();
  }
  DispatchBeforeLegacyBoot();
  RemoveBootLogoTable();
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = NULL;
  EFI_STATUS Status = LocateLegacyBios(&LegacyBios);
  if (!EFI_ERROR(Status) && LegacyBios == NULL) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    Status = LegacyBios->LegacyBoot(LegacyBios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Path), 0, NULL);
  }
  if (EFI_ERROR(Status)) {
    ShowLegacySecureBootViolation(Status);
  }
  DispatchAfterLegacyBoot();
  return Status;
}

// What a started image left on the screen goes, and post messages start
// again at the bottom row.
VOID ResetScreenAfterFailedImage(VOID) {
  if (gLiveScreen != NULL) {
    ZeroMem(gLiveScreen->Attributes, sizeof(gLiveScreen->Attributes));
    ZeroMem(gLiveScreen->Chars, sizeof(gLiveScreen->Chars));
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != NULL) {
    Out->EnableCursor(Out, FALSE);
    Out->SetAttribute(Out, kAttributeWhite);
    Out->ClearScreen(Out);
  }
  gPostMessageWindow.CursorColumn = 0;
  gPostMessageWindow.CursorRow = gScreenRows > 0 ? gScreenRows - 1 : 0;
}

EFI_STATUS StartBootImage(EFI_HANDLE Image, VOID *LoadOptions, UINTN LoadOptionsSize, BOOLEAN Report) {
  if (gST->ConOut != NULL) {
    gST->ConOut->EnableCursor(gST->ConOut, FALSE);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded))) &&
      Loaded != NULL) {
    Loaded->LoadOptions = LoadOptions;
    Loaded->LoadOptionsSize = static_cast<UINT32>(LoadOptionsSize);
  }
  gLastBootImage = Image;
  DispatchBeforeEfiBoot();
  RestoreSavedResolution();
  SignalProtocolEvent(&gNotifyBeforeImageStartGuid);
  WatchShellStart();
  EFI_STATUS Status = gBS->StartImage(Image, NULL, NULL);
  CloseShellWatchEvents();
  DispatchAfterEfiBoot();
  SignalProtocolEvent(&gNotifyAfterImageReturnGuid);
  ClearGraphicsScreen();
  if (EFI_ERROR(Status)) {
    if (Report) {
      ReportEngineStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, STATUS_CODE_BOOT_FAILED);
    }
    ResetScreenAfterFailedImage();
  } else {
    ClearBootLogoDisplayed();
  }
  return Status;
}

EFI_STATUS LaunchUefi(EFI_DEVICE_PATH_PROTOCOL *Path, VOID *LoadOptions, UINTN LoadOptionsSize, BOOLEAN Report) {
  EFI_DEVICE_PATH_PROTOCOL *Expanded = IsHardDriveNode(Path) ? ExpandHardDrivePath(Path) : NULL;
  EFI_DEVICE_PATH_PROTOCOL *LoadPath = Expanded != NULL ? Expanded : Path;
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadBootImage(LoadPath, &Image);
  if (EFI_ERROR(Status)) {
    ShowSecureBootViolation(Status);
    if (!EFI_ERROR(RepairBootDevice(LoadPath))) {
      Status = LoadBootImage(LoadPath, &Image);
      if (EFI_ERROR(Status)) {
        ShowSecureBootViolation(Status);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    Status = LoadRemovableMediaFile(LoadPath, &Image);
  }
  if (EFI_ERROR(Status)) {
    if (Report) {
      ReportEngineStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, STATUS_CODE_BOOT_LOAD_ERROR);
    }
  } else {
    Status = StartBootImage(Image, LoadOptions, LoadOptionsSize, Report);
  }
  FreePool(Expanded);
  return Status;
}

// The outside boot service of the boot-flow condition that boots one
// option once.
EFI_STATUS LaunchThroughBootFlowService(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (IsBbsPath(Path)) {
    DispatchBeforeLegacyBoot();
    RemoveBootLogoTable();
  } else {
    DispatchBeforeEfiBoot();
    CloseShellWatchEvents();
    RestoreSavedResolution();
    SignalProtocolEvent(&gNotifyBeforeImageStartGuid);
    WatchShellStart();
  }
  BOOT_FLOW_ONCE_SERVICE *Service = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gBootFlowOnceServiceGuid, NULL, reinterpret_cast<VOID **>(&Service))) ||
      Service == NULL || Service->Boot == NULL) {
    return EFI_UNSUPPORTED;
  }
  return Service->Boot();
}

EFI_STATUS SetBootCurrent(UINT16 Number) {
  return gRT->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, kBootCurrentAttributes, sizeof(Number), &Number);
}

VOID DeleteBootCurrent(VOID) { gRT->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, 0, 0, NULL); }

//
// USB boot file systems.
//

BOOLEAN MatchesUsbClass(const USB_CLASS_DEVICE_PATH *Node, const EFI_USB_DEVICE_DESCRIPTOR *Device) {
  UINT16 VendorId = ReadUnaligned16(&Node->VendorId);
  UINT16 ProductId = ReadUnaligned16(&Node->ProductId);
  return (VendorId == 0xFFFF || VendorId == Device->IdVendor) &&
         (ProductId == 0xFFFF || ProductId == Device->IdProduct) &&
         (Node->DeviceClass == 0xFF || Node->DeviceClass == Device->DeviceClass) &&
         (Node->DeviceSubClass == 0xFF || Node->DeviceSubClass == Device->DeviceSubClass) &&
         (Node->DeviceProtocol == 0xFF || Node->DeviceProtocol == Device->DeviceProtocol);
}

// The node's serial number runs to the node's end, unterminated.
BOOLEAN MatchesUsbSerial(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_USB_IO_PROTOCOL *UsbIo,
                         const EFI_USB_DEVICE_DESCRIPTOR *Device) {
  const UINT8 *Serial = reinterpret_cast<const UINT8 *>(Node) + sizeof(USB_WWID_DEVICE_PATH);
  UINTN SerialChars = (DevicePathNodeLength(Node) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  CHAR16 *DeviceSerial = NULL;
  UINT16 *Languages = NULL;
  UINT16 LanguageBytes = 0;
  if (Device->StrSerialNumber != 0 && !EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &LanguageBytes)) &&
      Languages != NULL && LanguageBytes >= sizeof(UINT16)) {
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[0], Device->StrSerialNumber, &DeviceSerial))) {
      DeviceSerial = NULL;
    }
  }
  UINTN DeviceChars = DeviceSerial != NULL ? StrLen(DeviceSerial) : 0;
  BOOLEAN Match = DeviceChars == SerialChars;
  for (UINTN Index = 0; Match && Index < SerialChars; Index++) {
    Match = ReadUnaligned16(Serial + Index * sizeof(CHAR16)) == DeviceSerial[Index];
  }
  FreePool(DeviceSerial);
  return Match;
}

BOOLEAN MatchesUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_USB_IO_PROTOCOL *UsbIo) {
  EFI_USB_DEVICE_DESCRIPTOR Device = {};
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return FALSE;
  }
  if (DevicePathSubType(Node) == MSG_USB_CLASS_DP) {
    return MatchesUsbClass(reinterpret_cast<const USB_CLASS_DEVICE_PATH *>(Node), &Device);
  }
  const auto *Wwid = reinterpret_cast<const USB_WWID_DEVICE_PATH *>(Node);
  return ReadUnaligned16(&Wwid->VendorId) == Device.IdVendor && ReadUnaligned16(&Wwid->ProductId) == Device.IdProduct &&
         MatchesUsbSerial(Node, UsbIo, &Device);
}

// Whether the removable-media boot file loads from the file system; the
// probe image is unloaded again.
BOOLEAN BootFileLoadsFrom(EFI_HANDLE FileSystem) {
  VOID *Interface = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(FileSystem, &gEfiSimpleFileSystemProtocolGuid, &Interface))) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *FilePath = BuildFilePathOnHandle(FileSystem, REMOVABLE_MEDIA_BOOT_FILE);
  if (FilePath == NULL) {
    return FALSE;
  }
  EFI_HANDLE Probe = NULL;
  EFI_STATUS Status = LoadBootImage(FilePath, &Probe);
  FreePool(FilePath);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  gBS->UnloadImage(Probe);
  return TRUE;
}

EFI_HANDLE FindBootFileSystemOf(EFI_HANDLE UsbDevice) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Openers = NULL;
  UINTN OpenerCount = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(UsbDevice, &gEfiDiskIoProtocolGuid, &Openers, &OpenerCount))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < OpenerCount && Found == NULL; Index++) {
    if (Openers[Index].ControllerHandle != NULL && BootFileLoadsFrom(Openers[Index].ControllerHandle)) {
      Found = Openers[Index].ControllerHandle;
    }
  }
  FreePool(Openers);
  return Found;
}

//
// Device path texts.
//

// Appends as much of the text as the buffer's limit leaves room for.
VOID AppendCut(CHAR16 *Buffer, UINTN *Length, const CHAR16 *Text) {
  for (; *Text != 0 && *Length < kPathTextChars; Text++) {
    Buffer[(*Length)++] = *Text;
  }
  Buffer[*Length] = 0;
}

EFI_GUID NodeGuid(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_GUID Guid;
  CopyMem(&Guid, reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Guid));
  return Guid;
}

// The node's text into Text (at most TextChars characters with the
// terminator); FALSE when the node is too short for its fields.
BOOLEAN FormatNode(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 *Text, UINTN TextChars) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
  UINT8 Type = DevicePathType(Node);
  UINT8 SubType = DevicePathSubType(Node);
  UINTN Length = DevicePathNodeLength(Node);
  UINTN Need = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  Text[0] = 0;
  if (Type == ACPI_DEVICE_PATH || (Type == END_DEVICE_PATH_TYPE && SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
    return TRUE;
  }
  if (Type == 0xFF) {
    SPrint(Text, TextChars, u"|");
    return TRUE;
  }
  if (Type == HARDWARE_DEVICE_PATH && SubType == HW_PCI_DP) {
    Need = sizeof(PCI_DEVICE_PATH);
    if (Length >= Need) {
      const auto *Pci = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
      SPrint(Text, TextChars, u"PCI(%X|%X)\\", static_cast<UINT32>(Pci->Device), static_cast<UINT32>(Pci->Function));
    }
  } else if (Type == HARDWARE_DEVICE_PATH && SubType == HW_PCCARD_DP) {
    Need = sizeof(EFI_DEVICE_PATH_PROTOCOL) + 1;
    if (Length >= Need) {
      SPrint(Text, TextChars, u"Pccard(Socket %x)\\", static_cast<UINT32>(Bytes[4]));
    }
  } else if ((Type == HARDWARE_DEVICE_PATH && SubType == HW_VENDOR_DP) ||
             (Type == MESSAGING_DEVICE_PATH && SubType == MSG_VENDOR_DP) ||
             (Type == MEDIA_DEVICE_PATH && (SubType == MEDIA_VENDOR_DP || SubType == MEDIA_FILEPATH_DP))) {
    Need = sizeof(VENDOR_DEVICE_PATH);
    if (Length >= Need) {
      EFI_GUID Guid = NodeGuid(Node);
      const CHAR16 *Format = Type == HARDWARE_DEVICE_PATH    ? u"VenHw(%g)\\"
                             : Type == MESSAGING_DEVICE_PATH ? u"VenMsg(%g)\\"
                             : SubType == MEDIA_VENDOR_DP    ? u"VenMedia(%g)\\"
                                                             : u"%g\\";
      SPrint(Text, TextChars, Format, &Guid);
    }
  } else if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_ATAPI_DP) {
    Need = sizeof(ATAPI_DEVICE_PATH);
    if (Length >= Need) {
      const auto *Atapi = reinterpret_cast<const ATAPI_DEVICE_PATH *>(Node);
      SPrint(Text, TextChars, u"ATA(%s,%s)\\", Atapi->PrimarySecondary == 0 ? u"Pri" : u"Sec",
             Atapi->SlaveMaster == 0 ? u"Ma" : u"Sl");
    }
  } else if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_SCSI_DP) {
    Need = sizeof(SCSI_DEVICE_PATH);
    if (Length >= Need) {
      const auto *Scsi = reinterpret_cast<const SCSI_DEVICE_PATH *>(Node);
      SPrint(Text, TextChars, u"SCSI(%x,%x)\\", static_cast<UINT32>(ReadUnaligned16(&Scsi->Pun)),
             static_cast<UINT32>(ReadUnaligned16(&Scsi->Lun)));
    }
  } else if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_USB_DP) {
    Need = sizeof(USB_DEVICE_PATH);
    if (Length >= Need) {
      const auto *Usb = reinterpret_cast<const USB_DEVICE_PATH *>(Node);
      SPrint(Text, TextChars, u"USB(%x,%x)\\", static_cast<UINT32>(Usb->ParentPortNumber),
             static_cast<UINT32>(Usb->InterfaceNumber));
    }
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP) {
    Need = sizeof(HARDDRIVE_DEVICE_PATH);
    if (Length >= Need) {
      const auto *Hd = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node);
      UINT32 Partition = ReadUnaligned32(&Hd->PartitionNumber);
      if (Hd->SignatureType == SIGNATURE_TYPE_MBR) {
        SPrint(Text, TextChars, u"HD(Part%d,Sig%08X)", Partition, ReadUnaligned32(Hd->Signature));
      } else if (Hd->SignatureType == SIGNATURE_TYPE_GUID) {
        EFI_GUID Signature;
        CopyMem(&Signature, Hd->Signature, sizeof(Signature));
        SPrint(Text, TextChars, u"HD(Part%d,Sig%g)", Partition, &Signature);
      } else {
        SPrint(Text, TextChars, u"HD(Part%d,MBRType=%02x,SigType=%02x)", Partition, static_cast<UINT32>(Hd->MBRType),
               static_cast<UINT32>(Hd->SignatureType));
      }
    }
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_CDROM_DP) {
    Need = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT32);
    if (Length >= Need) {
      SPrint(Text, TextChars, u"CDROM(Entry%x)\\", ReadUnaligned32(Bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
    }
  } else {
    SPrint(Text, TextChars, u"DevicePath(Type %x, SubType %x)", static_cast<UINT32>(Type),
           static_cast<UINT32>(SubType));
  }
  return Length >= Need;
}

//
// Deleting options and saving the orders.
//

VOID RememberDeleted(UINT16 **Numbers, UINTN *Count, UINT16 Number) {
  UINT16 *Grown =
      static_cast<UINT16 *>(ReallocatePoolZeroed(*Numbers, *Count * sizeof(UINT16), (*Count + 1) * sizeof(UINT16)));
  if (Grown == NULL) {
    return;
  }
  Grown[*Count] = Number;
  *Numbers = Grown;
  (*Count)++;
}

const BOOT_OPTION *FindInTable(const BOOT_OPTION *Table, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Table != NULL && Index < Count; Index++) {
    if (Table[Index].Number == Number) {
      return &Table[Index];
    }
  }
  return NULL;
}

// Drops the record from the table, keeping the others in their order. Its
// buffers stay: the boot lists may still point at its name until the next
// enumeration.
VOID RemoveFromTable(BOOT_OPTION *Table, UINTN *Count, const BOOT_OPTION *Option) {
  UINTN Position = static_cast<UINTN>(Option - Table);
  CopyMem(&Table[Position], &Table[Position + 1], (*Count - Position - 1) * sizeof(BOOT_OPTION));
  (*Count)--;
  ZeroMem(&Table[*Count], sizeof(BOOT_OPTION));
}

// The cached order loses the number. The cache shows an inactive option
// as a disabled marker instead of its number, so for such an option one
// marker goes, lest the saved order name an option that no longer exists.
VOID RemoveFromCachedOrder(UINT32 Index, const BOOT_OPTION *Option, UINT16 Marker) {
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
  if (Entry == NULL || Entry->Buffer == NULL) {
    return;
  }
  UINTN Size = static_cast<UINTN>(Entry->Size) & ~static_cast<UINTN>(1);
  UINTN Drop = Size;
  for (UINTN Offset = 0; Offset < Size; Offset += sizeof(UINT16)) {
    UINT16 Value = ReadUnaligned16(Entry->Buffer + Offset);
    if (Value == Option->Number) {
      Drop = Offset;
      break;
    }
    if (Value == Marker && (Option->Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) == 0) {
      Drop = Offset;
    }
  }
  if (Drop == Size) {
    return;
  }
  CopyMem(Entry->Buffer + Drop, Entry->Buffer + Drop + sizeof(UINT16), Size - Drop - sizeof(UINT16));
  Entry->Size = Size - sizeof(UINT16);
}

struct LOAD_ORDER_KIND {
  const CHAR16 *Prefix;     // "Boot" or "Driver"
  const CHAR16 *OrderName;  // "BootOrder" or "DriverOrder"
  UINT32 OrderVariable;     // its engine variable
  BOOT_OPTION *Table;
  UINTN Count;
  UINT16 Marker;
  UINT16 *Deleted;
  UINTN DeletedCount;
  BOOLEAN NotifyChange;
};

VOID OptionVariableName(CHAR16 *Name, const CHAR16 *Prefix, UINT16 Number) {
  SPrint(Name, kOptionNameChars, u"%s%04X", Prefix, static_cast<UINT32>(Number));
}

EFI_STATUS WriteOptionAttributes(const LOAD_ORDER_KIND *Kind, const BOOT_OPTION *Option) {
  CHAR16 Name[kOptionNameChars];
  OptionVariableName(Name, Kind->Prefix, Option->Number);
  UINTN Size = 0;
  UINT8 *Data = static_cast<UINT8 *>(ReadVariableCopy(Name, &gEfiGlobalVariableGuid, NULL, &Size));
  if (Data == NULL || Size < sizeof(UINT32)) {
    FreePool(Data);
    return EFI_SUCCESS;
  }
  WriteUnaligned32(Data, Option->Attributes);
  EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, kLoadOptionAttributes, Size, Data);
  FreePool(Data);
  return Status;
}

// Options deleted in setup lose their variables, unless an enumeration
// since has brought them back into the table.
EFI_STATUS DeleteRemovedOptionVariables(const LOAD_ORDER_KIND *Kind) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Kind->DeletedCount; Index++) {
    UINT16 Number = Kind->Deleted[Index];
    if (FindInTable(Kind->Table, Kind->Count, Number) != NULL) {
      continue;
    }
    CHAR16 Name[kOptionNameChars];
    OptionVariableName(Name, Kind->Prefix, Number);
    EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, NULL);
    if (Status != EFI_NOT_FOUND) {
      Result = KeepFirstError(Result, Status);
    }
  }
  return Result;
}

// The cached order names the active options and holds the disabled
// marker for each inactive one. The options' active bits follow it, and
// the markers are written as the inactive options, in table order.
EFI_STATUS SaveLoadOrder(const LOAD_ORDER_KIND *Kind) {
  EFI_STATUS Result = DeleteRemovedOptionVariables(Kind);
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Kind->OrderVariable);
  if (Entry == NULL || Entry->Buffer == NULL || Entry->Size == 0) {
    return Result;
  }
  UINTN Size = static_cast<UINTN>(Entry->Size) & ~static_cast<UINTN>(1);
  UINT8 *List = static_cast<UINT8 *>(AllocateCopyPool(Size, Entry->Buffer));
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Kind->Count; Index++) {
    if ((Kind->Table[Index].Attributes & LOAD_OPTION_HIDDEN) == 0) {
      Kind->Table[Index].Attributes &= ~LOAD_OPTION_ACTIVE;
    }
  }
  for (UINTN Offset = 0; Offset < Size; Offset += sizeof(UINT16)) {
    BOOT_OPTION *Option =
        const_cast<BOOT_OPTION *>(FindInTable(Kind->Table, Kind->Count, ReadUnaligned16(List + Offset)));
    if (Option != NULL && (Option->Attributes & LOAD_OPTION_HIDDEN) == 0) {
      Option->Attributes |= LOAD_OPTION_ACTIVE;
    }
  }
  for (UINTN Index = 0; Index < Kind->Count; Index++) {
    Result = KeepFirstError(Result, WriteOptionAttributes(Kind, &Kind->Table[Index]));
  }

  UINTN Next = 0;
  for (UINTN Offset = 0; Offset < Size; Offset += sizeof(UINT16)) {
    if (ReadUnaligned16(List + Offset) != Kind->Marker) {
      continue;
    }
    while (Next < Kind->Count && (Kind->Table[Next].Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) != 0) {
      Next++;
    }
    if (Next == Kind->Count) {
      break;
    }
    WriteUnaligned16(List + Offset, Kind->Table[Next++].Number);
  }

  if (Kind->NotifyChange) {
    UINTN StoredSize = 0;
    VOID *Stored = ReadVariableCopy(Kind->OrderName, &gEfiGlobalVariableGuid, NULL, &StoredSize);
    if (StoredSize != Size || CompareMem(Stored, List, Size) != 0) {
      SignalProtocolEvent(&gNotifyBootOrderChangedGuid);
    }
    FreePool(Stored);
  }
  Result = KeepFirstError(
      Result, gRT->SetVariable(Kind->OrderName, &gEfiGlobalVariableGuid, kLoadOptionAttributes, Size, List));
  FreePool(List);
  return Result;
}

VOID ShowDeletedBox(POST_SERVICES_INTERFACE *Post, const CHAR16 *Message) {
  UINT8 Answer = 0;
  if (Post != NULL && Post->ShowMessageBox != NULL) {
    Post->ShowMessageBox(u"SUCCESS", Message, kBoxTypeOk, &Answer);
  }
}

}  // namespace

EFI_STATUS LaunchBootOption(EFI_DEVICE_PATH_PROTOCOL *Path, VOID *LoadOptions, UINTN LoadOptionsSize, BOOLEAN Report) {
  UINT64 SavedPostState = gPostState;
  gPostState = POST_STATE_BOOTING;
  EFI_EVENT ReadyToBoot = NULL;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EfiEventEmptyFunction, NULL,
                                         &gEfiEventReadyToBootGuid, &ReadyToBoot);
  if (EFI_ERROR(Status)) {
    gPostState = SavedPostState;
    return Status;
  }
  gBS->SignalEvent(ReadyToBoot);
  gBS->CloseEvent(ReadyToBoot);
  ReportEngineStatusCode(EFI_PROGRESS_CODE, STATUS_CODE_BOOT_LAUNCH);
  FreezeDriveSecurity();

  if (gBootFlowCondition == BOOT_FLOW_SINGLE_OPTION) {
    Status = LaunchThroughBootFlowService(Path);
  } else {
    gScreenColumns = kLaunchColumns;
    gScreenRows = kLaunchRows;
    if (IsBbsPath(Path)) {
      Status = LaunchLegacy(Path);
    } else {
      EFI_TPL CallerTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
      gBS->RestoreTPL(TPL_APPLICATION);
      Status = LaunchUefi(Path, LoadOptions, LoadOptionsSize, Report);
      gPostState = SavedPostState;
      if (CallerTpl > TPL_APPLICATION) {
        gBS->RaiseTPL(CallerTpl);
      }
      return Status;
    }
  }
  gPostState = SavedPostState;
  SignalProtocolEvent(&gNotifyAfterImageReturnGuid);
  return Status;
}

EFI_STATUS BootWithBootCurrent(UINT16 Number, const UINT16 *Entries, UINTN EntryCount) {
  BOOT_OPTION *Option =
      const_cast<BOOT_OPTION *>(FindInTable(gSetupTables.BootOptions, gSetupTables.BootOptionCount, Number));
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  SetBootCurrent(Number);
  if (gBootFlowCondition != BOOT_FLOW_SINGLE_OPTION) {
    AssignBootPriorities(Option, Entries, EntryCount);
  }
  EFI_STATUS Status =
      LaunchBootOption(Option->DevicePath, Option->OptionalData, Option->OptionalDataSize, LAUNCH_REPORT);
  DeleteBootCurrent();
  return Status;
}

EFI_STATUS BootEntryAtPosition(UINTN Index, BOOLEAN Report) {
  DispatchBootEntryChosen();
  if (gSetupTables.BootOptions == NULL || gSetupTables.BootOptionCount == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN FirstEntry = 0;
  BOOT_OPTION *Option = BootOptionOfEntry(Index, &FirstEntry);
  if (Option == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (IsBbsPath(Option->DevicePath) && EFI_ERROR(BootBbsDeviceFirst(Option, Index - FirstEntry))) {
    return EFI_UNSUPPORTED;
  }
  SetBootCurrent(Option->Number);
  EFI_HANDLE Running = NULL;
  if (EFI_ERROR(gBS->InstallProtocolInterface(&Running, &gBootOptionRunningGuid, EFI_NATIVE_INTERFACE, NULL))) {
    Running = NULL;
  }
  EFI_STATUS Status = LaunchBootOption(Option->DevicePath, Option->OptionalData, Option->OptionalDataSize, Report);
  if (Running != NULL) {
    gBS->UninstallProtocolInterface(Running, &gBootOptionRunningGuid, NULL);
  }
  DeleteBootCurrent();
  return Status;
}

EFI_STATUS BootFirmwareVolumeFile(const EFI_GUID *FileGuid) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (FileGuid == NULL ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_UNSUPPORTED;
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  CopyMem(&Node.FvFileName, FileGuid, sizeof(EFI_GUID));
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *FilePath = AppendDevicePathNode(DevicePathFromHandle(Handles[Index]), &Node.Header);
    if (FilePath == NULL) {
      continue;
    }
    Status = LaunchBootOption(FilePath, NULL, 0, LAUNCH_QUIET);
    FreePool(FilePath);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  FreePool(Handles);
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *FindFilePathOnVolumes(INTN *VolumeIndex, const CHAR16 *FilePath) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (*VolumeIndex < 0 ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles))) {
    *VolumeIndex = -1;
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
  UINTN Index = static_cast<UINTN>(*VolumeIndex);
  for (; Index < Count && Found == NULL; Index++) {
    Found = BuildFilePathOnHandle(Handles[Index], FilePath);
  }
  *VolumeIndex = Found != NULL && Index < Count ? static_cast<INTN>(Index) : -1;
  FreePool(Handles);
  return Found;
}

EFI_STATUS BootFilePathOnAnyVolume(const CHAR16 *FilePath) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (INTN Volume = 0; Volume >= 0;) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FindFilePathOnVolumes(&Volume, FilePath);
    if (Path == NULL) {
      break;
    }
    Status = LaunchBootOption(Path, NULL, 0, LAUNCH_QUIET);
    FreePool(Path);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *ShortPath) {
  if (!IsDevicePathValid(ShortPath, 0) || !IsHardDriveNode(ShortPath)) {
    return NULL;
  }
  const auto *Wanted = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(ShortPath);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Expanded = NULL;
  for (UINTN Index = 0; Index < Count && Expanded == NULL; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
        BlockIo == NULL || BlockIo->Media == NULL || !BlockIo->Media->LogicalPartition) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles[Index]);
    if (!IsDevicePathValid(Path, 0)) {
      continue;
    }
    const EFI_DEVICE_PATH_PROTOCOL *Last = NULL;
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
      Last = Node;
    }
    if (!IsHardDriveNode(Last)) {
      continue;
    }
    const auto *Partition = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Last);
    if (ReadUnaligned32(&Partition->PartitionNumber) == ReadUnaligned32(&Wanted->PartitionNumber) &&
        Partition->SignatureType == Wanted->SignatureType &&
        CompareMem(Partition->Signature, Wanted->Signature, sizeof(Wanted->Signature)) == 0) {
      Expanded = AppendDevicePath(Path, NextDevicePathNode(ShortPath));
    }
  }
  FreePool(Handles);
  return Expanded;
}

EFI_HANDLE FindUsbBootFileSystem(const EFI_DEVICE_PATH_PROTOCOL *ShortPath) {
  if (ShortPath == NULL || DevicePathType(ShortPath) != MESSAGING_DEVICE_PATH) {
    return NULL;
  }
  UINT8 SubType = DevicePathSubType(ShortPath);
  UINTN Length = DevicePathNodeLength(ShortPath);
  if (!(SubType == MSG_USB_CLASS_DP && Length >= sizeof(USB_CLASS_DEVICE_PATH)) &&
      !(SubType == MSG_USB_WWID_DP && Length >= sizeof(USB_WWID_DEVICE_PATH))) {
    return NULL;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_HANDLE Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_USB_IO_PROTOCOL *UsbIo = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo))) &&
        UsbIo != NULL && MatchesUsbNode(ShortPath, UsbIo)) {
      Found = FindBootFileSystemOf(Handles[Index]);
    }
  }
  FreePool(Handles);
  return Found;
}

VOID WatchShellStart(VOID) {
  CloseShellWatchEvents();
  for (UINTN Index = 0; Index < 2; Index++) {
    EFI_EVENT Event = NULL;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnShellStart, NULL, &Event))) {
      continue;
    }
    if (EFI_ERROR(gBS->RegisterProtocolNotify(kShellProtocols[Index], Event, &gShellWatchRegistrations[Index]))) {
      gBS->CloseEvent(Event);
      continue;
    }
    gShellWatchEvents[Index] = Event;
  }
}

VOID EFIAPI OnShellStart(EFI_EVENT Event, VOID *Context) {
  ClearBootLogoDisplayed();
  ClearGraphicsScreen();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != NULL) {
    Out->ClearScreen(Out);
  }
  gBS->CloseEvent(Event);
  if (Out != NULL) {
    Out->EnableCursor(Out, TRUE);
  }
  for (UINTN Index = 0; Index < 2; Index++) {
    if (gShellWatchEvents[Index] != NULL && gShellWatchEvents[Index] != Event) {
      gBS->CloseEvent(gShellWatchEvents[Index]);
    }
    gShellWatchEvents[Index] = NULL;
    gShellWatchRegistrations[Index] = NULL;
  }
  if (Out != NULL) {
    Out->SetMode(Out, kShellTextMode);
  }
}

VOID ShowSecureBootViolation(EFI_STATUS Status) {
  if (Status != EFI_SECURITY_VIOLATION && Status != EFI_ACCESS_DENIED) {
    return;
  }
  UINT64 SavedPostState = gPostState;
  gPostState = POST_STATE_GRAPHICAL;
  SelectViolationTextMode();
  ShowViolationBox();
  ClearBootLogoDisplayed();
  gPostState = SavedPostState;
}

VOID ShowLegacySecureBootViolation(EFI_STATUS Status) {
  if (Status != EFI_SECURITY_VIOLATION) {
    return;
  }
  SelectViolationTextMode();
  ShowViolationBox();
}

EFI_STATUS DrawPlatformHotkeyImage(VOID *Record) {
  PLATFORM_HOTKEY_IMAGE_INTERFACE *Hotkey = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformHotkeyImageGuid, NULL, reinterpret_cast<VOID **>(&Hotkey));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Hotkey == NULL || Hotkey->GetImage == NULL || Hotkey->Run == NULL) {
    return EFI_UNSUPPORTED;
  }
  VOID *Image = NULL;
  UINTN ImageSize = 0;
  Status = Hotkey->GetImage(&Image, &ImageSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  if (Bytes != NULL && ImageSize >= 2 && Bytes[0] == 'B' && Bytes[1] == 'M') {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = NULL;
    UINTN PixelsSize = 0;
    UINTN Height = 0;
    UINTN Width = 0;
    Status = ConvertBmpToBlt(Image, ImageSize, &Pixels, &PixelsSize, &Height, &Width);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PlaceImage(Pixels, kPlaceCustom, Width, Height, 0, 0, Width);
    FreePool(Pixels);
  }
  return Hotkey->Run();
}

CHAR16 *FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsDevicePathValid(Path, 0)) {
    return NULL;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocateZeroPool((kPathTextChars + 1) * sizeof(CHAR16)));
  CHAR16 *Node = static_cast<CHAR16 *>(AllocateZeroPool((kPathTextChars + 1) * sizeof(CHAR16)));
  CHAR16 *Result = NULL;
  if (Text != NULL && Node != NULL) {
    UINTN Length = 0;
    BOOLEAN Formatted = TRUE;
    for (const EFI_DEVICE_PATH_PROTOCOL *Walk = Path; Formatted && !IsDevicePathEnd(Walk);
         Walk = NextDevicePathNode(Walk)) {
      Formatted = FormatNode(Walk, Node, kPathTextChars + 1);
      AppendCut(Text, &Length, Node);
    }
    Result = Formatted ? StrDup(Text) : NULL;
  }
  FreePool(Text);
  FreePool(Node);
  return Result;
}

EFI_STATUS DeleteBootOption(UINT16 Number) {
  POST_SERVICES_INTERFACE *Post = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOT_OPTION *Option = FindInTable(gSetupTables.BootOptions, gSetupTables.BootOptionCount, Number);
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  // A legacy group stands for devices, not for a variable of its own.
  if (IsBbsPath(Option->DevicePath)) {
    return EFI_UNSUPPORTED;
  }
  RemoveFromCachedOrder(ENGINE_VARIABLE_BOOT_ORDER, Option, gSetupTables.BootOrderDisabledMarker);
  RemoveFromTable(gSetupTables.BootOptions, &gSetupTables.BootOptionCount, Option);
  gBootOptionCount = static_cast<UINT16>(gSetupTables.BootOptionCount);
  RememberDeleted(&gDeletedBootNumbers, &gDeletedBootCount, Number);
  UINT16 OptionCount = static_cast<UINT16>(gSetupTables.BootOptionCount);
  UINT16 EntryCount = CountBootEntries();
  Status = SetVariableValue(ENGINE_VARIABLE_BOOT_OPTION_COUNT, 0, sizeof(OptionCount), &OptionCount);
  if (!EFI_ERROR(Status)) {
    Status = SetVariableValue(ENGINE_VARIABLE_BOOT_ENTRY_COUNT, 0, sizeof(EntryCount), &EntryCount);
  }
  if (!EFI_ERROR(Status)) {
    ShowDeletedBox(Post, u"Boot Option Deleted Successfully");
  }
  return Status;
}

EFI_STATUS DeleteDriverOption(UINT16 Number) {
  if (gSetupTables.DriverOptions == NULL || gSetupTables.DriverOptionCount == 0) {
    return EFI_NOT_FOUND;
  }
  POST_SERVICES_INTERFACE *Post = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOT_OPTION *Option = FindInTable(gSetupTables.DriverOptions, gSetupTables.DriverOptionCount, Number);
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  RemoveFromCachedOrder(ENGINE_VARIABLE_DRIVER_ORDER, Option, gSetupTables.DriverOrderDisabledMarker);
  RemoveFromTable(gSetupTables.DriverOptions, &gSetupTables.DriverOptionCount, Option);
  gDriverOptionCount = static_cast<UINT16>(gSetupTables.DriverOptionCount);
  RememberDeleted(&gDeletedDriverNumbers, &gDeletedDriverCount, Number);
  UINT16 OptionCount = static_cast<UINT16>(gSetupTables.DriverOptionCount);
  Status = SetVariableValue(ENGINE_VARIABLE_DRIVER_OPTION_COUNT, 0, sizeof(OptionCount), &OptionCount);
  if (!EFI_ERROR(Status)) {
    ShowDeletedBox(Post, u"Driver Deleted Successfully");
  }
  return Status;
}

VOID ForgetDeletedLoadOptions(VOID) {
  FreeAndClear(&gDeletedBootNumbers);
  FreeAndClear(&gDeletedDriverNumbers);
  gDeletedBootCount = 0;
  gDeletedDriverCount = 0;
}

EFI_STATUS SaveAllChanges(VOID) {
  if (CheckNoSubmit()) {
    return EFI_ABORTED;
  }
  SignalProtocolEvent(&gNotifyBeforeSaveGuid);
  EFI_STATUS Result = EFI_SUCCESS;
  UINT32 ResetFlagIndex = 0;
  if (gResetRequired != 0 && FindResetFlagVariable(&ResetFlagIndex) != NULL) {
    UINT16 One = 1;
    Result = SetVariableValue(ResetFlagIndex, 0, sizeof(One), &One);
  }
  const LOAD_ORDER_KIND Boot = {u"Boot",
                                u"BootOrder",
                                ENGINE_VARIABLE_BOOT_ORDER,
                                gSetupTables.BootOptions,
                                gSetupTables.BootOptions != NULL ? gSetupTables.BootOptionCount : 0,
                                gSetupTables.BootOrderDisabledMarker,
                                gDeletedBootNumbers,
                                gDeletedBootCount,
                                TRUE};
  const LOAD_ORDER_KIND Driver = {u"Driver",
                                  u"DriverOrder",
                                  ENGINE_VARIABLE_DRIVER_ORDER,
                                  gSetupTables.DriverOptions,
                                  gSetupTables.DriverOptions != NULL ? gSetupTables.DriverOptionCount : 0,
                                  gSetupTables.DriverOrderDisabledMarker,
                                  gDeletedDriverNumbers,
                                  gDeletedDriverCount,
                                  FALSE};
  for (UINT32 Index = 0; Index < GetVariableCount(); Index++) {
    EFI_STATUS Status = EFI_SUCCESS;
    VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
    if (Index == ENGINE_VARIABLE_BOOT_ORDER) {
      Status = SaveLoadOrder(&Boot);
    } else if (Index == ENGINE_VARIABLE_DRIVER_ORDER) {
      Status = SaveLoadOrder(&Driver);
    } else if (Index == ENGINE_VARIABLE_LEGACY_ORDER) {
      Status = WriteLegacyDeviceOrder(Entry);
    } else if (Entry != NULL && Entry->Buffer != NULL && Entry->Size != 0) {
      Status = WriteVariableByIndex(Index, Entry->Buffer, static_cast<UINTN>(Entry->Size));
    }
    Result = KeepFirstError(Result, Status);
  }
  ForgetDeletedLoadOptions();
  DispatchChangesSaved();
  SignalProtocolEvent(&gNotifyAfterSaveGuid);
  return Result;
}
