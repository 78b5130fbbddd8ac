// The formset parser: the setup formsets of the HII database become the
// engine's current page, control, variable and formset tables. Formsets
// the compiled setup data holds unchanged are copied from it with their
// opcode positions relocated into the exported package; new or changed
// ones are parsed from their IFR. A root menu links every top-level page.
//
// Page ids are table indexes: a static page whose formset changed stays
// in its slot as an empty page (handle 0, no controls), and changed
// formsets are parsed after the static pages were copied.
#pragma once

#include "engine/forms/SetupData.h"

// Formsets whose first class GUID is one of these are parsed.
inline constexpr EFI_GUID gPlatformSetupClassGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
inline constexpr EFI_GUID gSecondSetupClassGuid = {
    0xF22FC20C, 0x8CF4, 0x45EB, {0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}};
// Formsets that are never listed among the dynamic formsets outside
// SendForm (the second is also an accepted class).
inline constexpr EFI_GUID gUnlistedFormsetGuid = {
    0x337F4407, 0x5AEE, 0x4B83, {0xB2, 0xA7, 0x4E, 0xAD, 0xCA, 0x30, 0x88, 0xCD}};
// The formset of the special pages linked from the root menu.
inline constexpr EFI_GUID gSpecialPagesFormsetGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
// FORM_MAP's standard form method.
inline constexpr EFI_GUID gStandardFormMethodGuid = {
    0x3BD2F4EC, 0xE524, 0x46E4, {0xA9, 0xD8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};
// GUID opcodes of the standard compiler: class, subclass and labels.
inline constexpr EFI_GUID gIfrExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
// "DynamicPageCount": the number of formsets parsed from IFR.
inline constexpr EFI_GUID gDynamicPageCountGuid = {
    0xB63BF800, 0xF267, 0x4F55, {0x92, 0x17, 0xE9, 0x7F, 0xB3, 0xB6, 0x98, 0x46}};

constexpr UINT8 IFR_EXTEND_OP_CLASS = 3;
constexpr UINT8 IFR_EXTEND_OP_SUBCLASS = 4;

// Stored forms: FORM_SET GUID @2, title @18, help @20, flags @22, class
// GUIDs @23; FORM_MAP methods of 18 bytes from @4; REF FormId @13,
// QuestionId @15, FormSetId @17, DevicePath @33.
constexpr UINTN FORM_SET_TITLE = 18;
constexpr UINTN FORM_SET_HELP = 20;
constexpr UINTN FORM_SET_CLASS_GUIDS = 23;
constexpr UINTN FORM_MAP_MIN_LENGTH = 22;
constexpr UINTN FORM_MAP_METHODS = 4;
constexpr UINTN FORM_MAP_METHOD_SIZE = 18;
constexpr UINTN REF_FORM_ID = 13;
constexpr UINTN REF_QUESTION_ID = 15;
constexpr UINTN REF_FORMSET_ID = 17;
constexpr UINTN REF_DEVICE_PATH = 33;
constexpr UINTN REF_LENGTH = 15;

// The root menu: 27 bytes, then one 15-byte REF per root link, each in
// the slot of its rank among the static top-level pages.
constexpr UINTN ROOT_PACKAGE_HEADER = 27;
constexpr UINTN ROOT_PACKAGE_FORM_SET_GUID = 6;
constexpr UINT32 ROOT_LINK_DOUBLE_GAP = 7;
constexpr UINTN SPECIAL_PAGE_SLOTS = 8;

// One HII handle with a setup formset, and the root menu as the last.
struct FORMSET_ENTRY {
  UINT8 *Package;        // a copy of the forms package, its header on
  EFI_HII_HANDLE Handle;
  UINT16 Class;
  UINT64 PackageSize;
  BOOLEAN Parsed;
  UINT16 SubClass;
  EFI_STATUS ParseStatus;  // of its ParseFormset; EFI_SUCCESS when copied
};

extern FORMSET_ENTRY *gFormsetEntries;
extern UINTN gFormsetEntryCount;
// The page that lists the formsets reached as dynamic ones (set by the
// front end); pages of such formsets take it as their parent.
extern UINT16 gDynamicListPageId;
// The formset SendForm asked for (NULL: none).
extern const EFI_GUID *gSendFormFormsetGuid;

// Parses every setup formset of the HII database into the current tables.
EFI_STATUS ParseAllFormsets(VOID);
// Releases what a parse built and points the current tables back at the
// static ones (the page base becomes NULL until the next parse).
VOID FreeSetupTables(VOID);

// One entry into the tables under construction. EFI_ABORTED: the class
// is not accepted (nothing added), or one of the unlisted formsets (pages
// added); EFI_INVALID_PARAMETER: malformed IFR (what was added stays).
EFI_STATUS ParseFormset(FORMSET_ENTRY *Entry);
// A new copy of the first forms package of the handle's list when it
// starts with FORM_SET, or NULL.
UINT8 *GetFormsPackage(EFI_HII_HANDLE Handle, UINTN *Size);
VOID ReadFormsetClass(FORMSET_ENTRY *Entry);
// The entry holding the form, or the root entry's index.
UINTN FindFormsetEntryForForm(const FORMSET_ID_RECORD *Formset, UINT16 FormId);

// One entry parsed again into the current tables while setup runs: the
// tables become build buffers again, the entry is parsed, and the finished
// tables replace the current ones (the front end's pages are rebound to
// them). ParseFormset's status.
EFI_STATUS ReparseFormset(FORMSET_ENTRY *Entry);
// A page of the formset being parsed took the place of the removed page
// KeptId instead of the new id NewId: the form map hands out KeptId for
// that form and one less for every later form.
VOID RenumberFormMapPage(UINT16 NewId, UINT16 KeptId);

// Per formset being parsed.
EFI_STATUS ParseVarstore(const UINT8 *Opcode, EFI_HII_HANDLE Handle);
EFI_STATUS FindOrAddFormsetId(const EFI_GUID *Guid, UINT16 Class, UINT16 SubClass, UINT16 *Index);
EFI_STATUS BuildFormMap(const UINT8 *FormSet, UINT16 FirstPageId);
UINT16 PageIdOfForm(UINT16 FormId);
UINT16 ParentOfForm(UINT16 FormId);
UINT32 VariableIndexOfVarstore(UINT16 VarStoreId, EFI_HII_HANDLE Handle, const UINT8 *Question);
// The formset's "Setup" variable in the tables under construction.
EFI_STATUS FindFormsetSetupVariable(const EFI_GUID *Guid, UINT32 *Index);

// Destination and focus of a REF control across formsets.
EFI_STATUS ResolveCrossFormsetRef(PAGE_RECORD *Page, CONTROL_RECORD *Control);
EFI_STATUS FindPageIdByFormsetAndForm(const EFI_GUID *Guid, UINT16 FormId, UINT16 *PageId);

// " Unrecoverable Error" with the text in an information box for 20
// seconds, or on the console.
VOID ReportUnrecoverableError(const CHAR16 *Text);
