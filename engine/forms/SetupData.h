// The compiled setup data of the driver's own firmware file and the
// engine's table set, SETUP_TABLES, through which every part of the
// engine finds its pages, controls, variables and formsets.
//
// Offsets of the tables count from: the static page table from the
// setup-data header, the current page table from itself, the variable,
// formset and special-control tables from themselves, the control offsets
// of static pages from the static control data, those of current pages
// from the control blob.
#pragma once

#include "engine/forms/SetupRecords.h"

struct BOOT_OPTION;

// One language of "PlatformLangCodes" (built by BuildLanguageList).
struct LANGUAGE_ENTRY {
  CHAR8 *Code;              // ASCII, e.g. "en-US"
  CHAR16 *UnicodeCode;      // the same in UCS-2
  CHAR16 *Name;             // string 1 of the driver's package in that language
  EFI_STRING_ID NameStringId;  // the name stored under one id in every language
};

struct PROGRESS_BAR_STATE;

struct SETUP_TABLES {
  EFI_HII_HANDLE *SendFormHandles;            // 1: the handles of SendForm, or NULL
  UINTN SendFormHandleCount;
  UINT16 *VisitedPages;                       // 2
  UINTN VisitedPageCount;
  UINTN VisitedPageCapacity;                  // entries allocated
  ENGINE_TABLE *StaticFormsetTable;           // 3
  ENGINE_TABLE *SpecialControlTable;          // 4
  UINT8 *StaticControlData;                   // 5
  ENGINE_TABLE *StaticPageTable;              // 6
  ENGINE_TABLE *StaticVariableTable;          // 7
  FORMSET_ID_RECORD *StaticFormsetIds;        // 8
  ENGINE_TABLE *PageTable;                    // 9: current
  UINT8 *ControlBlob;                         // 10: current control records
  SETUP_DATA_HEADER *Header;                  // 11
  ENGINE_TABLE *VariableTable;                // 12: current
  SETUP_TITLE_RECORD *TitleRecord;            // 13
  UINT32 FormsetLengthArraySize;              // 14: bytes
  FORMSET_ID_RECORD *FormsetIds;              // 15: current
  FORMSET_LENGTH_RECORD *FormsetLengths;      // 16
  ENGINE_TABLE *FormsetTable;                 // 17: current
  UINT8 *LanguageAsLoaded;                    // 18: engine variable 1 as loaded
  UINTN LanguageAsLoadedSize;
  UINT16 DriverOrderDisabledMarker;           // 19
  UINT16 BootOrderDisabledMarker;
  BOOT_OPTION *BootOptions;                   // 20
  UINTN BootOptionCount;
  BOOT_OPTION *DriverOptions;
  UINTN DriverOptionCount;
  LANGUAGE_ENTRY *Languages;                  // 21
  UINTN LanguageCount;
  UINTN CurrentLegacyGroup;                   // 22
  UINT8 *PageBase;                            // 23: what page offsets count from
};

extern SETUP_TABLES gSetupTables;

// Finds the freeform section of the driver's own firmware file that holds
// the compiled setup data, checks that every table of it lies inside the
// section (EFI_VOLUME_CORRUPTED otherwise) and keeps it for the life of
// the driver.
EFI_STATUS FindSetupData(EFI_HANDLE ImageHandle);
// Points the static and current members of gSetupTables into the data
// FindSetupData kept. Returns the zero-filled progress bar state of the
// post services (NULL when out of memory or without setup data).
PROGRESS_BAR_STATE *ParseSetupDataHeader(VOID);

// The current tables. Out-of-range indexes give NULL.
UINT32 GetVariableCount(VOID);
VARIABLE_RECORD *GetVariableRecord(UINT32 Index);
UINT32 GetPageCount(VOID);
PAGE_RECORD *GetPageRecord(UINT32 Index);
// A control of a page: from the static control data while the static
// page table is current, else from the control blob.
CONTROL_RECORD *GetPageControl(const PAGE_RECORD *Page, UINT32 Position);

// Every control of the pages that have an HII handle (removed pages
// skipped), pages in table order and controls in page order, until Visit
// answers FALSE.
template <typename VISIT>
VOID ForEachPageControl(VISIT Visit) {
  for (UINT32 PageIndex = 0; PageIndex < GetPageCount(); PageIndex++) {
    PAGE_RECORD *Page = GetPageRecord(PageIndex);
    if (Page == NULL || Page->HiiHandle == 0 || Page->HiiHandle == PAGE_HANDLE_REMOVED) {
      continue;
    }
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control != NULL && !Visit(Control)) {
        return;
      }
    }
  }
}
