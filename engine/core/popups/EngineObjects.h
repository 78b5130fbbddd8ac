// The engine's object model for its text-mode popups. An object is a plain
// record whose first member points to its kind's method table; a derived
// kind's table holds its base kind's functions where it adds nothing and
// appends its own slots. Every object is driven the same way: create,
// initialise from a 64-byte control record, set position, size, colours
// and callback, then draw it and hand it input actions until its callback
// reports a result, and destroy it.
//
// Memory: create builds the object in the memory the holder points to
// (which the caller provides zero-filled, so several objects can live in
// one caller array), or allocates zero-filled memory into a null holder.
// Destroy frees an object's own buffers always, the object itself only
// with the free flag.
#pragma once

#include "engine/core/hooks/HookTable.h"
#include "engine/forms/SetupRecords.h"

struct ENGINE_OBJECT;
struct INPUT_ACTION_OBJECT;

// Called by an object with (owner, object, callback data) when it has a
// result; the callback data is a small record owned by the caller.
typedef VOID (*OBJECT_CALLBACK)(VOID *Owner, ENGINE_OBJECT *Object, VOID *Data);

// Slots 0-10; kinds with slots of their own embed this as their first
// member. Slots a kind does not use hold a shared method.
struct ENGINE_METHOD_TABLE {
  EFI_STATUS (*Create)(VOID **Holder);                                                  // 0
  EFI_STATUS (*Destroy)(ENGINE_OBJECT *This, UINT8 Free);                               // 1
  EFI_STATUS (*Initialize)(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);          // 2
  EFI_STATUS (*Draw)(ENGINE_OBJECT *This);                                              // 3
  EFI_STATUS (*HandleAction)(ENGINE_OBJECT *This, INPUT_ACTION_OBJECT *Input);          // 4
  EFI_STATUS (*SetCallback)(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback,
                            VOID *Data);                                                // 5
  EFI_STATUS (*SetFocus)(ENGINE_OBJECT *This, UINT8 Flag);                              // 6
  EFI_STATUS (*SetPosition)(ENGINE_OBJECT *This, UINT16 Column, UINT16 Row);            // 7
  EFI_STATUS (*SetSize)(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height);              // 8
  EFI_STATUS (*SetColors)(ENGINE_OBJECT *This, UINT8 Foreground, UINT8 Background);     // 9
  // Frame: an optional frame record (no kind reads it yet).
  EFI_STATUS (*GetHeight)(ENGINE_OBJECT *This, VOID *Frame, UINT16 *Rows);              // 10
};

struct ENGINE_OBJECT {
  const ENGINE_METHOD_TABLE *Methods;
  OBJECT_CALLBACK Callback;
  VOID *CallbackOwner;
  VOID *CallbackData;
};

struct CONTROL_OBJECT {
  ENGINE_OBJECT Object;
  CONTROL_RECORD Record;  // the fixed 64 bytes it was initialised from
  UINT16 Column;
  UINT16 Row;
  UINT16 Width;
  UINT16 Height;
  UINT8 Foreground;  // low nibble
  UINT8 Background;  // already in the high nibble
  UINT8 Focus;       // set by set focus
  UINT8 Active;      // the text entry popup marks its focused field
};

//
// Input: one action at a time, a key or the timer ticks counted since the
// last action.
//
constexpr UINT16 ACTION_KIND_NONE = 0;
constexpr UINT16 ACTION_KIND_KEY = 1;
constexpr UINT16 ACTION_KIND_TICKS = 2;

// The action part of the input object; handle-action methods read it.
struct ACTION_RECORD {
  UINT16 Kind;
  union {
    KEY_RECORD Key;  // kind 1
    UINT32 Ticks;    // kind 2
    UINT8 Bytes[20];
  } Data;
};

struct INPUT_ACTION_METHOD_TABLE {
  EFI_STATUS (*Create)(VOID **Holder);                            // 0
  EFI_STATUS (*Destroy)(INPUT_ACTION_OBJECT *This, UINT8 Free);   // 1
  // EFI_SUCCESS with an action, EFI_UNSUPPORTED when none came (loop).
  EFI_STATUS (*GetAction)(INPUT_ACTION_OBJECT *This);             // 2
  EFI_STATUS (*ClearAction)(INPUT_ACTION_OBJECT *This);           // 3
};

struct INPUT_ACTION_OBJECT {
  const INPUT_ACTION_METHOD_TABLE *Methods;
  ACTION_RECORD Action;
  UINT32 TickCount;  // 100 ms ticks since the last tick action
  EFI_EVENT TimerEvent;
};

// Period of the tick timer (100 ms) and the longest wait for one key
// (50 ms), in 100-ns units.
constexpr UINT64 INPUT_TICK_PERIOD = 1000000;
constexpr UINT64 KEY_WAIT_TIME = 500000;

//
// Answer records handed to callbacks as their data.
//
constexpr UINT32 ANSWER_RECORD_KIND = 3;
constexpr UINT8 NO_ANSWER = 255;

// What a message box reports: the selected button.
struct ANSWER_RECORD {
  UINT32 Kind;  // ANSWER_RECORD_KIND
  UINT32 Size;  // sizeof (ANSWER_RECORD)
  UINT8 Answer;
  UINT8 Reserved[7];
};
static_assert(sizeof(ANSWER_RECORD) == 16, "answer record");

// What a popup edit reports: its text buffer (still the edit's own).
struct TEXT_ANSWER_RECORD {
  UINT32 Kind;
  UINT32 Size;
  CHAR16 *Text;
};
static_assert(sizeof(TEXT_ANSWER_RECORD) == 16, "text answer record");

//
// The statements and questions the services point their control records
// at (IFR layouts).
//
constexpr UINT8 IFR_OPCODE_SUBTITLE = 0x02;

struct IFR_SUBTITLE_STATEMENT {
  UINT8 Opcode;  // IFR_OPCODE_SUBTITLE
  UINT8 Length;  // 7
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  UINT8 Flags;
};

struct IFR_STRING_QUESTION {
  UINT8 Opcode;  // 0x1C
  UINT8 Length;  // 16
  EFI_STRING_ID Prompt;   // 2
  EFI_STRING_ID Help;     // 4
  UINT16 QuestionId;      // 6
  UINT16 VarStoreId;      // 8
  UINT16 VarStoreInfo;    // 10
  UINT8 QuestionFlags;    // 12
  UINT8 MinSize;          // 13
  UINT8 MaxSize;          // 14
  UINT8 Flags;            // 15
};
static_assert(sizeof(IFR_STRING_QUESTION) == 16, "string question");

// A message box's statement: its title, and its message in the package of
// MessageHandle (all ones: the driver's own).
struct MESSAGE_BOX_STATEMENT {
  UINT8 Opcode;  // IFR_OPCODE_SUBTITLE
  UINT8 Length;
  EFI_STRING_ID TitleId;         // 2
  UINT32 Reserved4;
  EFI_HII_HANDLE MessageHandle;  // 8
  EFI_STRING_ID MessageId;       // 16
};
static_assert(OFFSET_OF(MESSAGE_BOX_STATEMENT, MessageHandle) == 8, "message handle at 8");
static_assert(OFFSET_OF(MESSAGE_BOX_STATEMENT, MessageId) == 16, "message id at 16");

VOID BuildSubtitleStatement(IFR_SUBTITLE_STATEMENT *Statement, EFI_STRING_ID Prompt);
VOID BuildStringQuestion(IFR_STRING_QUESTION *Question, EFI_STRING_ID Prompt, UINT8 MaxSize);
// MessageHandle NULL: the driver's own package.
VOID BuildMessageBoxStatement(MESSAGE_BOX_STATEMENT *Statement, EFI_STRING_ID TitleId, EFI_STRING_ID MessageId,
                              EFI_HII_HANDLE MessageHandle);
// Zero-filled, flags bit 0, the opcode; Handle NULL: the driver's own
// package.
VOID BuildControlRecord(CONTROL_RECORD *Record, EFI_HII_HANDLE Handle, UINT16 ControlType, const VOID *Opcode);

//
// Colours: the indexes of hook 0xFFFF0015's fifteen attributes that the
// popups read.
//
constexpr UINTN CONTROL_COLOR_COUNT = 15;
constexpr UINTN CONTROL_COLOR_MEMO_BACKGROUND = 0;
constexpr UINTN CONTROL_COLOR_POPUP_FOREGROUND = 13;
constexpr UINTN CONTROL_COLOR_POPUP_BACKGROUND = 14;

// Bright white on black: selected buttons and items, focused fields.
constexpr UINT8 ATTRIBUTE_HIGHLIGHT = 0x0F;

// The popup pair of the hook (bright white on blue as built).
VOID GetPopupColors(UINT8 *Foreground, UINT8 *Background);

//
// The method tables (constant data).
//
extern const ENGINE_METHOD_TABLE gEngineObjectMethods;
extern const ENGINE_METHOD_TABLE gControlObjectMethods;
extern const INPUT_ACTION_METHOD_TABLE gInputActionMethods;

// Shared methods. ReturnZero and ControlUnsupported take the shape of
// whatever slot they fill.
template <typename... Args>
inline EFI_STATUS ReturnZero(ENGINE_OBJECT *, Args...) {
  return EFI_SUCCESS;
}
template <typename... Args>
inline EFI_STATUS ControlUnsupported(ENGINE_OBJECT *, Args...) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS ObjectForwardCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data);
EFI_STATUS ControlForwardCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data);
EFI_STATUS ControlForwardPosition(ENGINE_OBJECT *This, UINT16 Column, UINT16 Row);
EFI_STATUS ControlSetDimensions(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height);
EFI_STATUS ControlSetAttributes(ENGINE_OBJECT *This, UINT8 Foreground, UINT8 Background);
EFI_STATUS ControlSetFocusFlag(ENGINE_OBJECT *This, UINT8 Flag);

// The own methods of the two base kinds, for derived kinds to run.
EFI_STATUS EngineObjectCreate(VOID **Holder);
EFI_STATUS EngineObjectDestroy(ENGINE_OBJECT *This, UINT8 Free);
EFI_STATUS EngineObjectSetCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data);
EFI_STATUS ControlCreate(VOID **Holder);
EFI_STATUS ControlDestroy(ENGINE_OBJECT *This, UINT8 Free);
// EFI_UNSUPPORTED for a record without an opcode or without flag bit 0.
EFI_STATUS ControlInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record);
EFI_STATUS ControlSetPosition(ENGINE_OBJECT *This, UINT16 Column, UINT16 Row);
EFI_STATUS ControlSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height);
// An attribute of 0 is left as it was.
EFI_STATUS ControlSetColors(ENGINE_OBJECT *This, UINT8 Foreground, UINT8 Background);

// The memory of a derived kind's create: the holder's, or Size new
// zero-filled bytes stored in the holder (*Allocated tells which).
EFI_STATUS ObtainObjectMemory(VOID **Holder, UINTN Size, BOOLEAN *Allocated);
// Undoes ObtainObjectMemory after a failed create: the holder is null
// again when the memory was allocated there.
VOID ReleaseObjectMemory(VOID **Holder, BOOLEAN Allocated);
// A derived kind's create: its memory, its base kind's create on that
// memory, then its own table.
EFI_STATUS CreateDerivedObject(VOID **Holder, UINTN Size, EFI_STATUS (*BaseCreate)(VOID **Holder),
                               const ENGINE_METHOD_TABLE *Methods);

// The control's attribute byte.
inline UINT8 ControlAttribute(const CONTROL_OBJECT *Control) {
  return static_cast<UINT8>(Control->Foreground | Control->Background);
}

//
// Keys and the run loop.
//
// One key of the key-code input interface of the console-input handle,
// waiting at most 50 ms; further records waiting are read and dropped, so
// one call delivers one key. EFI_NOT_READY when no key came.
EFI_STATUS ReadKeyTimed(KEY_RECORD *Key);

// The 100 ms tick timer's notify.
VOID EFIAPI CountInputTicks(EFI_EVENT Event, VOID *Context);

// The input object of the message boxes that engine code runs to their
// answer (ShowMessageAndWait). A service creates it around the call and
// destroys it afterwards; nested calls share one object, which lives until
// the outermost destroy.
extern INPUT_ACTION_OBJECT *gSharedInputObject;
EFI_STATUS CreateSharedInputObject(VOID);
VOID DestroySharedInputObject(VOID);

// An object's callback that stores the answer record's answer byte in the
// UINT8 its owner points at.
VOID StoreAnswerCallback(VOID *Owner, ENGINE_OBJECT *Object, VOID *Data);

// Until *Holder is no longer NO_ANSWER: clear a pending action, draw the
// object, read an action (none: again), hand it to the object (a failing
// handle action puts NO_ANSWER back), flush the screen.
VOID RunObjectUntilAnswer(ENGINE_OBJECT *Object, INPUT_ACTION_OBJECT *Input, UINT8 *Holder);

// Key-waiting loops run at TPL_APPLICATION whatever the caller's level,
// so that the key wait and the timers work; EndKeyWait puts the caller's
// level back.
EFI_TPL BeginKeyWait(VOID);
// How many such waits are open: keys then belong to the popup waiting.
extern UINTN gKeyWaitDepth;
VOID EndKeyWait(EFI_TPL CallerTpl);
