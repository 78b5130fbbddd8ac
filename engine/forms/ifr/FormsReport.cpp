/*
 * Publishes the result of a formset parse as a protocol that other drivers can query.
 * PublishFormsReport raises the parse count, recounts the tables into the shared
 * gSetupFormsReport, makes sure the interface is installed and then signals an event group. The
 * getters copy one page, control or boot option out by index; they answer EFI_NOT_READY except
 * while mRecordsReadable is set, which is just around that signal. The counters stay in the
 * interface afterwards, while the pointers handed out refer to the tables themselves.
 */
#include "engine/forms/ifr/FormsReport.h"

#include "engine/core/boot/BootOptions.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Library/UefiLib.h"

SETUP_FORMS_REPORT_INTERFACE gSetupFormsReport;

namespace {

// Set to NULL before an install, which makes InstallProtocolInterface create a new handle.
EFI_HANDLE mReportHandle;
// The records may be read only while the parsed group is being notified.
BOOLEAN mRecordsReadable;

// A page with handle 0 is a placeholder or belongs to a formset that is absent, so the page count
// can exceed the number of live pages.
BOOLEAN IsLivePage(const PAGE_RECORD *Page) { return Page->HiiHandle != 0 && Page->HiiHandle != PAGE_HANDLE_REMOVED; }

const FORMSET_ID_RECORD *FormsetOfPage(const PAGE_RECORD *Page) {
  // Record offsets count from the first byte of the table, hence the byte pointer arithmetic
  // below.
  const ENGINE_TABLE *Formsets = gSetupTables.FormsetTable;
  if (Formsets == NULL || Page->FormsetIndex >= Formsets->Count) {
    return NULL;
  }
  return reinterpret_cast<const FORMSET_ID_RECORD *>(reinterpret_cast<const UINT8 *>(Formsets) +
                                                     Formsets->Offsets[Page->FormsetIndex]);
}

// Placeholder pages are returned too, with HiiHandle 0. An index past the end gives EFI_NOT_FOUND,
// which lets a caller walk upwards from 0 until it fails.
EFI_STATUS EFIAPI ReportGetPage(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 PageIndex, SETUP_FORMS_PAGE_INFO *Info) {
  if (This != &gSetupFormsReport || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mRecordsReadable) {
    return EFI_NOT_READY;
  }
  PAGE_RECORD *Page = PageIndex < GetPageCount() ? GetPageRecord(PageIndex) : NULL;
  if (Page == NULL) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(Info, sizeof(*Info));
  Info->HiiHandle = Page->HiiHandle;
  // A page whose formset index is out of range keeps the zero GUID set by ZeroMem.
  if (const FORMSET_ID_RECORD *Formset = FormsetOfPage(Page)) {
    Info->FormsetGuid = Formset->FormsetGuid;
  }
  Info->PageId = Page->PageId;
  Info->FormId = Page->FormId;
  Info->ParentPageId = Page->ParentPageId;
  Info->TitleStringId = Page->TitleStringId;
  Info->Flags = Page->Flags;
  Info->ControlCount = Page->ControlCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReportGetControl(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 PageIndex, UINT32 Position,
                                   SETUP_FORMS_CONTROL_INFO *Info) {
  if (This != &gSetupFormsReport || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mRecordsReadable) {
    return EFI_NOT_READY;
  }
  PAGE_RECORD *Page = PageIndex < GetPageCount() ? GetPageRecord(PageIndex) : NULL;
  CONTROL_RECORD *Control = Page != NULL && Position < Page->ControlCount ? GetPageControl(Page, Position) : NULL;
  if (Control == NULL) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(Info, sizeof(*Info));
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
  const UINT8 *Condition = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Condition));
  Info->ControlType = Control->ControlType;
  Info->QuestionId = Control->QuestionId;
  Info->VariableIndex = Control->VariableIndex;
  Info->VarOffset = Opcode != NULL ? IfrGetVarOffset(Opcode, Control->HiiHandle) : 0;
  Info->Width = Control->Width;
  Info->Flags = Control->Flags;
  Info->PromptStringId = Control->PromptStringId;
  Info->DestinationPageId = Control->DestinationPageId;
  Info->Opcode = Opcode != NULL ? Opcode[0] : 0;
  if (Condition != NULL) {
    Info->ConditionOpcode = Condition[0];
    // Signed, because a condition encloses its question and so comes before it: a condition at
    // package offset 64 and a question at 82 give -18.
    Info->ConditionOffset = Opcode != NULL ? static_cast<INT32>(Condition - Opcode) : 0;
  }
  Info->DefaultStoreCount = Control->DefaultStoreCount;
  Info->Manufacturing = ControlManufacturingDefault(Control);
  Info->Standard = ControlStandardDefault(Control);
  // The default-store entries follow the standard default, so they begin Width behind it. These
  // are pointers into the record, not copies, and must not be kept after the notification.
  Info->Stores = ControlStandardDefault(Control) + Control->Width;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReportGetBootOption(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 Index,
                                      SETUP_FORMS_BOOT_OPTION_INFO *Info) {
  if (This != &gSetupFormsReport || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mRecordsReadable) {
    return EFI_NOT_READY;
  }
  if (gSetupTables.BootOptions == NULL || Index >= gSetupTables.BootOptionCount) {
    return EFI_NOT_FOUND;
  }
  const BOOT_OPTION *Option = &gSetupTables.BootOptions[Index];
  Info->Number = Option->Number;
  Info->Attributes = Option->Attributes;
  // The description is passed as a pointer, not copied.
  Info->Description = Option->Description;
  return EFI_SUCCESS;
}

VOID CountTables() {
  // Reset on each publish, since the counts describe the current tables; ParseCount alone
  // accumulates.
  gSetupFormsReport.FormsetsParsed = 0;
  gSetupFormsReport.ErrorCount = 0;
  ZeroMem(gSetupFormsReport.Errors, sizeof(gSetupFormsReport.Errors));
  // The last entry is the root menu's.
  for (UINTN Index = 0; Index + 1 < gFormsetEntryCount; Index++) {
    const FORMSET_ENTRY *Entry = &gFormsetEntries[Index];
    // Entries served by the compiled pages are marked parsed with status 0, so they count as
    // parsed formsets here as well.
    if (Entry->Package == NULL || !Entry->Parsed) {
      continue;
    }
    if (Entry->ParseStatus == EFI_SUCCESS) {
      gSetupFormsReport.FormsetsParsed++;
      continue;
    }
    // A refused class is no error.
    if (Entry->ParseStatus == EFI_ABORTED) {
      continue;
    }
    // ErrorCount goes on past the array: it is the number of failures, of which the first
    // SETUP_FORMS_REPORT_MAX_ERRORS have details.
    if (gSetupFormsReport.ErrorCount < SETUP_FORMS_REPORT_MAX_ERRORS) {
      SETUP_FORMS_PARSE_ERROR *Error = &gSetupFormsReport.Errors[gSetupFormsReport.ErrorCount];
      // The GUID lies behind the 4-byte package header and the 2-byte opcode header, so 4 + 2 + 16
      // = 22 bytes are needed. A shorter package leaves the GUID zero.
      if (Entry->PackageSize >= sizeof(EFI_HII_PACKAGE_HEADER) + 2 + sizeof(EFI_GUID)) {
        CopyMem(&Error->FormsetGuid, Entry->Package + sizeof(EFI_HII_PACKAGE_HEADER) + 2, sizeof(EFI_GUID));
      }
      Error->Status = Entry->ParseStatus;
    }
    gSetupFormsReport.ErrorCount++;
  }
  gSetupFormsReport.PageCount = GetPageCount();
  gSetupFormsReport.BootOptionCount = gSetupTables.BootOptions != NULL ? (UINT32)gSetupTables.BootOptionCount : 0;
  gSetupFormsReport.PagesParsed = 0;
  // Page 0 is the root menu and belongs to no formset.
  for (UINT32 Index = 1; Index < gSetupFormsReport.PageCount; Index++) {
    const PAGE_RECORD *Page = GetPageRecord(Index);
    if (Page != NULL && IsLivePage(Page)) {
      gSetupFormsReport.PagesParsed++;
    }
  }
}

// A new boot's services, or a handle that went away: installed again.
VOID InstallReport() {
  VOID *Found = NULL;
  // Finding an interface is not enough, it must be this one.
  if (!EFI_ERROR(gBS->LocateProtocol(&gSetupFormsReportGuid, NULL, &Found)) && Found == &gSetupFormsReport) {
    return;
  }
  mReportHandle = NULL;
  gSetupFormsReport.GetPage = ReportGetPage;
  gSetupFormsReport.GetControl = ReportGetControl;
  gSetupFormsReport.GetBootOption = ReportGetBootOption;
  gBS->InstallProtocolInterface(&mReportHandle, &gSetupFormsReportGuid, EFI_NATIVE_INTERFACE, &gSetupFormsReport);
}

}  // namespace

VOID PublishFormsReport(VOID) {
  if (gBS == NULL) {
    return;
  }
  gSetupFormsReport.ParseCount++;
  CountTables();
  InstallReport();
  EFI_EVENT Parsed = NULL;
  // Without the event the counters are still published, but nobody is told.
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EfiEventEmptyFunction, NULL,
                                   &gSetupFormsParsedGuid, &Parsed))) {
    return;
  }
  // A listener that runs after SignalEvent has returned finds the records closed again, as the
  // tables may be rebuilt by then.
  mRecordsReadable = TRUE;
  gBS->SignalEvent(Parsed);
  mRecordsReadable = FALSE;
  gBS->CloseEvent(Parsed);
}
