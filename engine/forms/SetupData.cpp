/*
 * Locates the compiled setup data in the image's own firmware file, checks it once, and serves
 * pages, controls and variables from it through gSetupTables. FindSetupData must succeed first,
 * then ParseSetupDataHeader turns the header's offsets into pointers, and after that the Get
 * functions return records. The accessors check only indexes and missing tables, because the
 * offsets were checked at load. They follow the current tables, which start out equal to the
 * static ones and may be replaced later.
 */
#include "engine/forms/SetupData.h"

#include "engine/core/post/PostServices.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/FirmwareVolume2.h"
#include "platform/Protocol/LoadedImage.h"

// Static storage starts zeroed, so before parsing the table pointers are NULL and both count
// functions answer 0.
SETUP_TABLES gSetupTables;

namespace {

// The section buffer is never freed: the static tables point into it and
// the parser patches a few of their fields in place.
UINT8 *mSetupSection;
UINTN mSetupDataSize;  // bytes from the header's first byte on

//
// Load-time checks. The data is the build's own output, so a table that
// does not fit means a damaged or mismatched image: it is refused as a
// whole instead of being read past its end later.
//
struct DATA_BOUNDS {
  // Points at the setup-data header, not at the section GUID in front of it, so header offsets can
  // be used unchanged.
  const UINT8 *Base;
  UINTN Size;
};

// Subtracting instead of adding Offset and Length keeps a huge value from wrapping past the check.
// With Size 100, Offset 90 and Length 20, the test is 20 <= 10 and fails. Length 0 at the very end
// passes.
BOOLEAN Fits(const DATA_BOUNDS &Data, UINTN Offset, UINTN Length) {
  return Offset <= Data.Size && Length <= Data.Size - Offset;
}

// Alignment must be a power of two, or the mask is meaningless.
BOOLEAN Aligned(UINTN Value, UINTN Alignment) { return (Value & (Alignment - 1)) == 0; }

// Does no bounds check of its own; the caller must have shown with Fits or TableFits that the four
// bytes exist.
UINT32 ReadU32(const DATA_BOUNDS &Data, UINTN Offset) { return ReadUnaligned32(Data.Base + Offset); }

// A table at Offset: its count and offsets fit and are 4-byte aligned.
BOOLEAN TableFits(const DATA_BOUNDS &Data, UINTN Offset, UINT32 *Count) {
  if (!Aligned(Offset, 4) || !Fits(Data, Offset, sizeof(UINT32))) {
    return FALSE;
  }
  *Count = ReadU32(Data, Offset);
  // A count of 3 needs 16 bytes: the count itself and three offsets. Only the table is covered
  // here; what the offsets point to is checked by the callers.
  return Fits(Data, Offset, EngineTableSize(*Count));
}

UINT32 TableEntry(const DATA_BOUNDS &Data, UINTN TableOffset, UINT32 Index) {
  // The added 1 skips the count, so entry 0 is read 4 bytes into the table.
  return ReadU32(Data, TableOffset + sizeof(UINT32) * (1 + (UINTN)Index));
}

BOOLEAN ControlFits(const DATA_BOUNDS &Data, UINTN ControlDataOffset, UINT32 ControlOffset,
                    UINT32 VariableCount) {
  UINTN Offset = ControlDataOffset + ControlOffset;
  // The fixed part has to fit before Width and DefaultStoreCount may be read, since the full
  // record size depends on them.
  if (!Aligned(Offset, 8) || !Fits(Data, Offset, sizeof(CONTROL_RECORD))) {
    return FALSE;
  }
  const CONTROL_RECORD *Control = reinterpret_cast<const CONTROL_RECORD *>(Data.Base + Offset);
  // The trailing defaults count too: Width 2 with one default store makes 64 + 4 + 4 = 72 bytes.
  // The variable index is checked against the table count, so the variable table must be validated
  // before any control.
  return Control->Width == Control->Width2 && Control->VariableIndex < VariableCount &&
         Fits(Data, Offset, ControlRecordSize(Control->Width, Control->DefaultStoreCount));
}

BOOLEAN VariablesFit(const DATA_BOUNDS &Data, UINTN TableOffset, UINT32 *Count) {
  if (!TableFits(Data, TableOffset, Count)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < *Count; Index++) {
    UINTN Offset = TableOffset + TableEntry(Data, TableOffset, Index);
    if (!Aligned(Offset, 8) || !Fits(Data, Offset, sizeof(VARIABLE_RECORD))) {
      return FALSE;
    }
    const VARIABLE_RECORD *Record = reinterpret_cast<const VARIABLE_RECORD *>(Data.Base + Offset);
    // At most 39 characters plus the NUL are accepted, so later string reads stay inside the
    // record.
    if (StrnLenS(Record->Name, VARIABLE_NAME_CHARS) >= VARIABLE_NAME_CHARS) {
      return FALSE;  // unterminated name
    }
  }
  return TRUE;
}

// Record n is read both through offset n and 20 x n bytes behind record
// 0, so the records must lie back to back.
BOOLEAN FormsetsFit(const DATA_BOUNDS &Data, UINTN TableOffset, UINT32 *Count) {
  // An empty table is refused because ParseSetupDataHeader reads offset 0 unconditionally and
  // IsSetupDataSound subtracts 1 from the count.
  if (!TableFits(Data, TableOffset, Count) || *Count == 0) {
    return FALSE;
  }
  UINTN First = TableOffset + TableEntry(Data, TableOffset, 0);
  if (!Aligned(First, 4) || !Fits(Data, First, sizeof(FORMSET_ID_RECORD) * (UINTN)*Count)) {
    return FALSE;
  }
  for (UINT32 Index = 1; Index < *Count; Index++) {
    // With record 0 at 100, records 1 and 2 must lie at 120 and 140.
    if (TableOffset + TableEntry(Data, TableOffset, Index) != First + sizeof(FORMSET_ID_RECORD) * Index) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN PagesFit(const DATA_BOUNDS &Data, const SETUP_DATA_HEADER *Header, UINT32 VariableCount,
                 UINT32 FormsetCount) {
  UINT32 PageCount = 0;
  if (!TableFits(Data, Header->PageTableOffset, &PageCount)) {
    return FALSE;
  }
  // A page without controls is given a copy of control record 0.
  if (PageCount != 0 && !ControlFits(Data, Header->ControlDataOffset, 0, VariableCount)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < PageCount; Index++) {
    UINTN Offset = TableEntry(Data, Header->PageTableOffset, Index);  // from the header
    // The 32 bytes up to ControlOffsets include ControlCount, which must be readable before the
    // full size can be computed. A page with 3 controls then needs 44 bytes.
    if (!Aligned(Offset, 8) || !Fits(Data, Offset, PageRecordSize(0))) {
      return FALSE;
    }
    const PAGE_RECORD *Page = reinterpret_cast<const PAGE_RECORD *>(Data.Base + Offset);
    // Stored pages carry no handle: their control opcodes are offsets, not
    // addresses, until the parser relocates them.
    if (Page->HiiHandle != 0 || Page->FormsetIndex >= FormsetCount ||
        !Fits(Data, Offset, PageRecordSize(Page->ControlCount))) {
      return FALSE;
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      if (!ControlFits(Data, Header->ControlDataOffset, Page->ControlOffsets[Position], VariableCount)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// An empty table passes, unlike the formset table.
BOOLEAN SpecialControlsFit(const DATA_BOUNDS &Data, UINTN TableOffset) {
  UINT32 Count = 0;
  if (!TableFits(Data, TableOffset, &Count)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINTN Offset = TableOffset + TableEntry(Data, TableOffset, Index);
    if (!Aligned(Offset, 4) || !Fits(Data, Offset, sizeof(SPECIAL_CONTROL_RECORD))) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsSetupDataSound(const UINT8 *HeaderAddress, UINTN Size) {
  DATA_BOUNDS Data = {HeaderAddress, Size};
  // The later alignment checks test offsets only, so they say something about addresses only if
  // the header itself is 8-byte aligned.
  if (!Aligned(reinterpret_cast<UINTN>(HeaderAddress), 8) || !Fits(Data, 0, sizeof(SETUP_DATA_HEADER))) {
    return FALSE;
  }
  const SETUP_DATA_HEADER *Header = reinterpret_cast<const SETUP_DATA_HEADER *>(HeaderAddress);
  if (!Aligned(Header->TitleRecordOffset, 2) || !Fits(Data, Header->TitleRecordOffset, sizeof(SETUP_TITLE_RECORD))) {
    return FALSE;
  }
  // The length array ends where the special-control table starts.
  if (Header->SpecialTableOffset < Header->FormsetLengthsOffset || !Aligned(Header->FormsetLengthsOffset, 4) ||
      !Fits(Data, Header->FormsetLengthsOffset, Header->SpecialTableOffset - Header->FormsetLengthsOffset)) {
    return FALSE;
  }
  UINT32 VariableCount = 0;
  UINT32 FormsetCount = 0;
  // PagesFit comes after the variable and formset checks because it needs the counts they fill in;
  // the || chain keeps that order.
  if (!VariablesFit(Data, Header->VariableTableOffset, &VariableCount) ||
      !FormsetsFit(Data, Header->FormsetTableOffset, &FormsetCount) ||
      !SpecialControlsFit(Data, Header->SpecialTableOffset) ||
      !PagesFit(Data, Header, VariableCount, FormsetCount)) {
    return FALSE;
  }
  // Length record k belongs to formset k + 1, and the parser reads one
  // for every formset but the root.
  UINTN LengthBytes = Header->SpecialTableOffset - Header->FormsetLengthsOffset;
  // FormsetsFit guarantees at least one formset, so the subtraction cannot wrap. Four formsets
  // need three length records, 24 bytes.
  return LengthBytes >= sizeof(FORMSET_LENGTH_RECORD) * ((UINTN)FormsetCount - 1);
}

// The GUID of the firmware file the image was loaded from: its file path
// must start with a firmware-file node.
EFI_STATUS GetImageFileGuid(const EFI_LOADED_IMAGE_PROTOCOL *LoadedImage, EFI_GUID *FileGuid) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = LoadedImage->FilePath;
  // The node length is tested before the GUID is copied, so a truncated node is not read past its
  // end.
  if (Node == NULL || DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(Node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  CopyMem(FileGuid, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node)->FvFileName, sizeof(EFI_GUID));
  return EFI_SUCCESS;
}

}  // namespace

// Goes from the image handle to its loaded-image protocol, from there to the firmware volume on
// its device, and then walks the file's freeform sections. The globals are written only after the
// data passes its checks, so a failure leaves them as they were.
EFI_STATUS FindSetupData(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  EFI_STATUS Status =
      gBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage), ImageHandle,
                        NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
  Status = gBS->OpenProtocol(LoadedImage->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                             reinterpret_cast<VOID **>(&Volume), ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_GUID FileGuid;
  Status = GetImageFileGuid(LoadedImage, &FileGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The walk has no fixed limit: it ends at the first section with the setup GUID, or when
  // ReadSection fails, whose status is then returned.
  for (UINTN Instance = 0;; Instance++) {
    // Reset on each pass, because a NULL buffer makes ReadSection allocate one from pool, which
    // this function then owns.
    VOID *Section = NULL;
    UINTN SectionSize = 0;
    UINT32 Authentication = 0;
    Status = Volume->ReadSection(Volume, &FileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, Instance, &Section,
                                 &SectionSize, &Authentication);
    if (EFI_ERROR(Status)) {
      FreePool(Section);
      return Status;
    }
    // The size is tested first, as a section shorter than 16 bytes has no complete GUID to
    // compare.
    if (SectionSize >= sizeof(EFI_GUID) && CompareGuid(static_cast<EFI_GUID *>(Section), &gSetupDataSectionGuid)) {
      UINT8 *HeaderAddress = static_cast<UINT8 *>(Section) + sizeof(EFI_GUID);
      // A matching section that fails the check ends the search; later instances are not tried.
      if (!IsSetupDataSound(HeaderAddress, SectionSize - sizeof(EFI_GUID))) {
        FreePool(Section);
        return EFI_VOLUME_CORRUPTED;
      }
      mSetupSection = static_cast<UINT8 *>(Section);
      mSetupDataSize = SectionSize - sizeof(EFI_GUID);
      gSetupTables.Header = reinterpret_cast<SETUP_DATA_HEADER *>(HeaderAddress);
      gSetupTables.PageBase = HeaderAddress;
      return EFI_SUCCESS;
    }
    FreePool(Section);
  }
}

// Relies on the checks made by FindSetupData and repeats none of them. The pointers refer to the
// section buffer itself, so writing through them changes the loaded data.
PROGRESS_BAR_STATE *ParseSetupDataHeader(VOID) {
  SETUP_DATA_HEADER *Header = gSetupTables.Header;
  if (Header == NULL) {
    return NULL;
  }
  UINT8 *Base = reinterpret_cast<UINT8 *>(Header);
  gSetupTables.TitleRecord = reinterpret_cast<SETUP_TITLE_RECORD *>(Base + Header->TitleRecordOffset);
  gSetupTables.StaticPageTable = reinterpret_cast<ENGINE_TABLE *>(Base + Header->PageTableOffset);
  gSetupTables.StaticControlData = Base + Header->ControlDataOffset;
  gSetupTables.StaticVariableTable = reinterpret_cast<ENGINE_TABLE *>(Base + Header->VariableTableOffset);
  gSetupTables.FormsetLengths = reinterpret_cast<FORMSET_LENGTH_RECORD *>(Base + Header->FormsetLengthsOffset);
  gSetupTables.SpecialControlTable = reinterpret_cast<ENGINE_TABLE *>(Base + Header->SpecialTableOffset);
  gSetupTables.StaticFormsetTable = reinterpret_cast<ENGINE_TABLE *>(Base + Header->FormsetTableOffset);
  // The length array stores no count, so its size is the gap up to the special-control table:
  // offsets 400 and 424 give 24 bytes, three records.
  gSetupTables.FormsetLengthArraySize = Header->SpecialTableOffset - Header->FormsetLengthsOffset;
  gSetupTables.StaticFormsetIds = reinterpret_cast<FORMSET_ID_RECORD *>(
      reinterpret_cast<UINT8 *>(gSetupTables.StaticFormsetTable) + gSetupTables.StaticFormsetTable->Offsets[0]);

  // The current members start as aliases of the static ones. GetPageControl compares the two page
  // table pointers to choose its base, so they must be equal until a new table is installed.
  gSetupTables.PageTable = gSetupTables.StaticPageTable;
  gSetupTables.VariableTable = gSetupTables.StaticVariableTable;
  gSetupTables.FormsetTable = gSetupTables.StaticFormsetTable;
  gSetupTables.FormsetIds = gSetupTables.StaticFormsetIds;
  // Static page offsets count from the header, not from the page table, so the base differs from
  // the table's address. Whoever replaces PageTable must set PageBase to match.
  gSetupTables.PageBase = Base;

  // The tables are already set at this point, so NULL from here means only that the allocation
  // failed.
  return static_cast<PROGRESS_BAR_STATE *>(AllocateZeroPool(sizeof(PROGRESS_BAR_STATE)));
}

UINT32 GetVariableCount(VOID) {
  return gSetupTables.VariableTable != NULL ? gSetupTables.VariableTable->Count : 0;
}

// Returns a pointer into the current table, not a copy. Its offsets count from the table's own
// start, so no separate base is needed, unlike for pages.
VARIABLE_RECORD *GetVariableRecord(UINT32 Index) {
  if (Index >= GetVariableCount()) {
    return NULL;
  }
  return reinterpret_cast<VARIABLE_RECORD *>(reinterpret_cast<UINT8 *>(gSetupTables.VariableTable) +
                                             gSetupTables.VariableTable->Offsets[Index]);
}

UINT32 GetPageCount(VOID) {
  // Without a page base (after the parsed tables were freed) no page is found.
  return gSetupTables.PageTable != NULL && gSetupTables.PageBase != NULL ? gSetupTables.PageTable->Count : 0;
}

PAGE_RECORD *GetPageRecord(UINT32 Index) {
  if (Index >= GetPageCount()) {
    return NULL;
  }
  return reinterpret_cast<PAGE_RECORD *>(gSetupTables.PageBase + gSetupTables.PageTable->Offsets[Index]);
}

CONTROL_RECORD *GetPageControl(const PAGE_RECORD *Page, UINT32 Position) {
  if (Page == NULL || Position >= Page->ControlCount) {
    return NULL;
  }
  // A page's control offsets fit only the data they were written for, so Page must come from the
  // current page table. A page kept from before a table switch would be resolved against the wrong
  // base.
  UINT8 *Base = gSetupTables.PageTable == gSetupTables.StaticPageTable ? gSetupTables.StaticControlData
                                                                       : gSetupTables.ControlBlob;
  if (Base == NULL) {
    return NULL;
  }
  return reinterpret_cast<CONTROL_RECORD *>(Base + Page->ControlOffsets[Position]);
}
