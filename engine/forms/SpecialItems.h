// Special setup items: questions whose condition tests a varstore of the
// setup data's special-control table. The front end makes one row per
// element of the item's list; these routines find the row's marking
// comparison, copy its opcodes with room for options and fill the option
// lists (languages, boot order, driver order, legacy priorities) with
// string ids that are reused when a page is built again.
#pragma once

#include "engine/forms/SetupRecords.h"

// Special-control kinds.
constexpr UINT32 SPECIAL_KIND_BOOT_OPTIONS = 1;
constexpr UINT32 SPECIAL_KIND_EXIT_ACTION = 2;
constexpr UINT32 SPECIAL_KIND_NOTIFY_DRIVER = 3;
constexpr UINT32 SPECIAL_KIND_LANGUAGE = 5;
constexpr UINT32 SPECIAL_KIND_LEGACY_GROUP = 7;
constexpr UINT32 SPECIAL_KIND_DRIVE_SECURITY = 8;
constexpr UINT32 SPECIAL_KIND_DRIVER_HEALTH_DRIVER = 16;
constexpr UINT32 SPECIAL_KIND_DRIVER_HEALTH_ENTRY = 17;
constexpr UINT32 SPECIAL_KIND_DRIVER_OPTIONS = 18;

// Special-control flags.
constexpr UINT8 SPECIAL_FLAG_ACT_BY_KIND = 0x01;
constexpr UINT8 SPECIAL_FLAG_BOOT_FILE = 0x02;
constexpr UINT8 SPECIAL_FLAG_TRY_PATHS = 0x04;
constexpr UINT8 SPECIAL_FLAG_NOTIFY_FIRST = 0x08;

// The compared value of a template (a row gets its position there).
constexpr UINT16 SPECIAL_TEMPLATE_KEY = 0xFFFF;
// The question id of the CHANGED callback sent before an expansion.
constexpr UINT16 SPECIAL_NOTIFY_QUESTION_ID = 0xFFFE;

// Flags of a built option: bit 0 always, the default flag at the row's
// position.
constexpr UINT8 SPECIAL_OPTION_FLAGS = 0x01;
constexpr UINT8 SPECIAL_OPTION_DEFAULT_FLAGS = 0x11;

// The most condition bytes a row may carry in front of its question: more
// means the condition is not the question's own (a whole form's).
constexpr UINTN MAX_SPECIAL_CONDITION_BYTES = 256;

// The EQ_ID_VAL or EQ_ID_VAL_LIST opcode inside the control's conditions
// that tests a varstore of the special-control table (its variable index
// through VariableIndex), or NULL.
UINT8 *FindSpecialControlCondition(const CONTROL_RECORD *Control, UINT32 *VariableIndex);

// Points the control into a new zero-filled buffer holding its conditions,
// its question and room for OptionCount options of the template's size
// and the closing END; the question's copy, or NULL with the control
// unchanged (no memory, or conditions that do not stand in front of the
// question). The buffer is walkable IFR until FreeControlOpcodes frees
// it; the caller owns it and the buffer it had before.
UINT8 *CopyControlOpcodes(UINTN OptionCount, CONTROL_RECORD *Control);
// The bytes of the control's conditions in front of its question (0 for
// none); FALSE when they stand elsewhere, in another package or beyond
// MAX_SPECIAL_CONDITION_BYTES, and the control cannot be copied.
BOOLEAN GetSpecialConditionBytes(const CONTROL_RECORD *Control, UINTN *ConditionBytes);
// Frees a buffer of CopyControlOpcodes (the control's Condition).
VOID FreeControlOpcodes(VOID *Buffer);

// The option lists. Each replaces the control's opcodes by a copy with the
// list; without memory the control keeps the opcodes it had.
VOID BuildLanguageOptions(CONTROL_RECORD *Control);
VOID BuildBootOrderOptions(CONTROL_RECORD *Control, UINT16 Position);
VOID BuildDriverOrderOptions(CONTROL_RECORD *Control, UINT16 Position);
VOID BuildBbsPriorityOptions(CONTROL_RECORD *Control, UINT16 Position);

// The string id of the name of entry Index of the boot (driver) option
// table in the handle's package; INVALID_STRING_ID when there is none.
EFI_STRING_ID GetBootOptionNameId(EFI_HII_HANDLE Handle, UINTN Index);
EFI_STRING_ID GetDriverOptionNameId(EFI_HII_HANDLE Handle, UINTN Index);

// Teardown: the name-id caches and the reused strings.
VOID FreeSpecialItemCaches(VOID);
