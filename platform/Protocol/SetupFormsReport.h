// The setup driver's report of its formset parse (an interface of the
// driver's own, read-only for others): what the last parse took from the
// HII database, which formsets it could not parse, and a read-out of the
// page and control records it built.
//
// It also describes the engine's boot options as the setup preparation
// left them (their names as setup shows them).
//
// The driver installs the interface with its first parse and signals the
// event group gSetupFormsParsedGuid after every parse. The counts and
// errors stay until the next parse; GetPage and GetControl describe the
// records only inside a notification of that group, while the parse's
// tables are alive.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gSetupFormsReportGuid = {
    0x5C0E2A7B, 0x93D4, 0x4F61, {0xA8, 0x1E, 0x6B, 0x27, 0xD0, 0x4C, 0x95, 0x3A}};
inline constexpr EFI_GUID gSetupFormsParsedGuid = {
    0x8E41B6D2, 0x1F7A, 0x4C93, {0xB5, 0x0D, 0x3A, 0x92, 0x6E, 0xC1, 0x78, 0x04}};

constexpr UINTN SETUP_FORMS_REPORT_MAX_ERRORS = 16;

struct SETUP_FORMS_PARSE_ERROR {
  EFI_GUID FormsetGuid;
  EFI_STATUS Status;
};

struct SETUP_FORMS_PAGE_INFO {
  UINT64 HiiHandle;  // 0: an empty page
  EFI_GUID FormsetGuid;
  UINT16 PageId;
  UINT16 FormId;
  UINT16 ParentPageId;
  UINT16 TitleStringId;
  UINT32 Flags;
  UINT32 ControlCount;
};

struct SETUP_FORMS_CONTROL_INFO {
  UINT16 ControlType;
  UINT16 QuestionId;
  UINT32 VariableIndex;
  UINT16 VarOffset;
  UINT16 Width;  // of each default value
  UINT32 Flags;
  UINT16 PromptStringId;
  UINT16 DestinationPageId;
  UINT8 Opcode;           // the IFR opcode, 0 for none
  UINT8 ConditionOpcode;  // the enclosing condition's opcode, 0 for none
  INT32 ConditionOffset;  // of the condition from the opcode
  UINT8 DefaultStoreCount;
  // Width bytes each; Stores holds DefaultStoreCount entries of a u16
  // default id and Width bytes. Valid as long as the records are.
  const UINT8 *Manufacturing;
  const UINT8 *Standard;
  const UINT8 *Stores;
};

struct SETUP_FORMS_BOOT_OPTION_INFO {
  UINT16 Number;
  UINT32 Attributes;
  const CHAR16 *Description;  // valid as long as the records are
};

struct SETUP_FORMS_REPORT_INTERFACE;

typedef EFI_STATUS(EFIAPI *SETUP_FORMS_GET_PAGE)(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 PageIndex,
                                                 SETUP_FORMS_PAGE_INFO *Info);
typedef EFI_STATUS(EFIAPI *SETUP_FORMS_GET_CONTROL)(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 PageIndex,
                                                    UINT32 Position, SETUP_FORMS_CONTROL_INFO *Info);
typedef EFI_STATUS(EFIAPI *SETUP_FORMS_GET_BOOT_OPTION)(SETUP_FORMS_REPORT_INTERFACE *This, UINT32 Index,
                                                        SETUP_FORMS_BOOT_OPTION_INFO *Info);

struct SETUP_FORMS_REPORT_INTERFACE {
  UINT32 ParseCount;      // parses made since the driver started
  UINT32 FormsetsParsed;  // setup formsets taken into the tables (parsed or copied)
  UINT32 PagesParsed;     // pages with a formset in the tables, the root page not counted
  UINT32 PageCount;       // pages GetPage describes, the root page (index 0) included
  UINT32 ErrorCount;      // formsets whose parse failed; Errors holds the first ones
  SETUP_FORMS_PARSE_ERROR Errors[SETUP_FORMS_REPORT_MAX_ERRORS];
  SETUP_FORMS_GET_PAGE GetPage;
  SETUP_FORMS_GET_CONTROL GetControl;
  UINT32 BootOptionCount;  // boot options GetBootOption describes
  SETUP_FORMS_GET_BOOT_OPTION GetBootOption;
};
