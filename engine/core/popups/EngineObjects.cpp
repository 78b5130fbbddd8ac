// The two base kinds, the input object, the key read and the run loop.
#include "engine/core/popups/EngineObjects.h"

#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

// Gives the popups their common base: method tables that stand in for virtual functions, builders
// for the records objects are initialised from, and the loop that runs an object to its answer.
// Creation goes from the outermost kind down to the base on one block of memory, and each level
// then installs its own table over the one below. In the loop, the input object turns timer ticks
// and key reads into one pending action, which the drawn object handles and may answer through its
// callback. One input object is shared by nested users and counted, so creates and destroys must
// pair up.
INPUT_ACTION_OBJECT *gSharedInputObject = NULL;

namespace {

// 1 + 1 + 2 + 2 + 1 bytes. It is spelled out because sizeof would give 8 with natural alignment,
// one padding byte too many.
constexpr UINT8 kSubtitleLength = 7;
constexpr UINT8 kStringQuestionLength = 16;

// Nested users of the shared input object.
UINTN gSharedInputUsers = 0;

EFI_STATUS InputActionCreate(VOID **Holder);
EFI_STATUS InputActionDestroy(INPUT_ACTION_OBJECT *This, UINT8 Free);
EFI_STATUS InputActionGet(INPUT_ACTION_OBJECT *This);
EFI_STATUS InputActionClear(INPUT_ACTION_OBJECT *This);

}  // namespace

// Slots follow the order of ENGINE_METHOD_TABLE. Initialize and Draw succeed without doing
// anything, so a derived kind can run the base step and go on.
const ENGINE_METHOD_TABLE gEngineObjectMethods = {
    EngineObjectCreate,       EngineObjectDestroy, ReturnZero,         ReturnZero,
    ControlUnsupported,       EngineObjectSetCallback,
    // An engine object is no control: the control slots refuse.
    ControlUnsupported,       ControlUnsupported,  ControlUnsupported, ControlUnsupported,
    ControlUnsupported,
};

// Focus, input and height are refused here; a derived kind that needs them must fill those slots
// in its own table.
const ENGINE_METHOD_TABLE gControlObjectMethods = {
    ControlCreate,      ControlDestroy,        ControlInitialize,  ReturnZero,
    ControlUnsupported, ObjectForwardCallback, ControlUnsupported, ControlSetPosition,
    ControlSetSize,     ControlSetColors,      ControlUnsupported,
};

const INPUT_ACTION_METHOD_TABLE gInputActionMethods = {
    InputActionCreate,
    InputActionDestroy,
    InputActionGet,
    InputActionClear,
};

//
// Records the services build.
//
VOID BuildSubtitleStatement(IFR_SUBTITLE_STATEMENT *Statement, EFI_STRING_ID Prompt) {
  ZeroMem(Statement, sizeof(*Statement));
  Statement->Opcode = IFR_OPCODE_SUBTITLE;
  Statement->Length = kSubtitleLength;
  Statement->Prompt = Prompt;
}

VOID BuildStringQuestion(IFR_STRING_QUESTION *Question, EFI_STRING_ID Prompt, UINT8 MaxSize) {
  ZeroMem(Question, sizeof(*Question));
  Question->Opcode = IFR_OPCODE_STRING;
  Question->Length = kStringQuestionLength;
  Question->Prompt = Prompt;
  Question->MaxSize = MaxSize;
}

VOID BuildMessageBoxStatement(MESSAGE_BOX_STATEMENT *Statement, EFI_STRING_ID TitleId, EFI_STRING_ID MessageId,
                              EFI_HII_HANDLE MessageHandle) {
  ZeroMem(Statement, sizeof(*Statement));
  Statement->Opcode = IFR_OPCODE_SUBTITLE;
  // Uses the subtitle opcode but the length of this larger record, not the 7 bytes of a plain
  // subtitle.
  Statement->Length = sizeof(*Statement);
  Statement->TitleId = TitleId;
  Statement->MessageHandle = MessageHandle != NULL ? MessageHandle : OwnPackageHandle();
  Statement->MessageId = MessageId;
}

VOID BuildControlRecord(CONTROL_RECORD *Record, EFI_HII_HANDLE Handle, UINT16 ControlType, const VOID *Opcode) {
  ZeroMem(Record, sizeof(*Record));
  Record->HiiHandle = reinterpret_cast<UINTN>(Handle != NULL ? Handle : OwnPackageHandle());
  Record->ControlType = ControlType;
  // ControlInitialize refuses a record without this flag.
  Record->Flags = CONTROL_FLAG_PARSED;
  // Only the address is kept, so the statement must stay in place for as long as the record or a
  // control initialised from it is used.
  Record->Opcode = reinterpret_cast<UINTN>(Opcode);
}

VOID GetPopupColors(UINT8 *Foreground, UINT8 *Background) {
  // Fifteen destinations, of which only entries 13 and 14 are set; the rest stay null because the
  // popups need just this pair.
  UINT8 *Colors[CONTROL_COLOR_COUNT] = {};
  Colors[CONTROL_COLOR_POPUP_FOREGROUND] = Foreground;
  Colors[CONTROL_COLOR_POPUP_BACKGROUND] = Background;
  GetControlColors(Colors);
}

//
// Memory of creates.
//
EFI_STATUS ObtainObjectMemory(VOID **Holder, UINTN Size, BOOLEAN *Allocated) {
  *Allocated = FALSE;
  if (Holder == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Memory supplied by the caller is taken as it is and not cleared here. Allocated stays FALSE,
  // so a failed create will not free it.
  if (*Holder != NULL) {
    return EFI_SUCCESS;
  }
  *Holder = AllocateZeroPool(Size);
  if (*Holder == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Allocated = TRUE;
  return EFI_SUCCESS;
}

VOID ReleaseObjectMemory(VOID **Holder, BOOLEAN Allocated) {
  if (Allocated) {
    FreeAndClearPool(Holder);
  }
}

//
// ENGINE_OBJECT.
//
EFI_STATUS CreateDerivedObject(VOID **Holder, UINTN Size, EFI_STATUS (*BaseCreate)(VOID **Holder),
                               const ENGINE_METHOD_TABLE *Methods) {
  BOOLEAN Allocated;
  EFI_STATUS Status = ObtainObjectMemory(Holder, Size, &Allocated);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The holder is non-null by now, so the base create builds in the same block and does not
  // allocate. If it fails, only the level that allocated the block frees it.
  Status = BaseCreate(Holder);
  if (EFI_ERROR(Status)) {
    ReleaseObjectMemory(Holder, Allocated);
    return Status;
  }
  // Must come after the base create, which has just stored its own table in this field.
  static_cast<ENGINE_OBJECT *>(*Holder)->Methods = Methods;
  return EFI_SUCCESS;
}

EFI_STATUS EngineObjectCreate(VOID **Holder) {
  BOOLEAN Allocated;
  EFI_STATUS Status = ObtainObjectMemory(Holder, sizeof(ENGINE_OBJECT), &Allocated);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static_cast<ENGINE_OBJECT *>(*Holder)->Methods = &gEngineObjectMethods;
  return EFI_SUCCESS;
}

// The base kind owns no buffers, so without the free flag this leaves the object untouched.
EFI_STATUS EngineObjectDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EngineObjectSetCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data) {
  This->Callback = Callback;
  This->CallbackOwner = Owner;
  This->CallbackData = Data;
  return EFI_SUCCESS;
}

//
// Shared methods.
//
EFI_STATUS ObjectForwardCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data) {
  return gEngineObjectMethods.SetCallback(This, Owner, Callback, Data);
}

// Goes through the control table, whose slot forwards to the engine object table, so the call ends
// in EngineObjectSetCallback.
EFI_STATUS ControlForwardCallback(ENGINE_OBJECT *This, VOID *Owner, OBJECT_CALLBACK Callback, VOID *Data) {
  return gControlObjectMethods.SetCallback(This, Owner, Callback, Data);
}

EFI_STATUS ControlForwardPosition(ENGINE_OBJECT *This, UINT16 Column, UINT16 Row) {
  return gControlObjectMethods.SetPosition(This, Column, Row);
}

EFI_STATUS ControlSetDimensions(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height) {
  return gControlObjectMethods.SetSize(This, Width, Height);
}

EFI_STATUS ControlSetAttributes(ENGINE_OBJECT *This, UINT8 Foreground, UINT8 Background) {
  return gControlObjectMethods.SetColors(This, Foreground, Background);
}

// The base control table refuses focus; this is for derived kinds that accept it. The cast relies
// on ENGINE_OBJECT being the first member of CONTROL_OBJECT.
EFI_STATUS ControlSetFocusFlag(ENGINE_OBJECT *This, UINT8 Flag) {
  reinterpret_cast<CONTROL_OBJECT *>(This)->Focus = Flag;
  return EFI_SUCCESS;
}

//
// CONTROL_OBJECT.
//
EFI_STATUS ControlCreate(VOID **Holder) {
  return CreateDerivedObject(Holder, sizeof(CONTROL_OBJECT), EngineObjectCreate, &gControlObjectMethods);
}

EFI_STATUS ControlDestroy(ENGINE_OBJECT *This, UINT8 Free) {
  // Passes 0 so that the base step does not free the block, which is released once below.
  EngineObjectDestroy(This, 0);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ControlInitialize(ENGINE_OBJECT *This, const CONTROL_RECORD *Record) {
  EFI_STATUS Status = gEngineObjectMethods.Initialize(This, Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Record == NULL || Record->Opcode == 0 || (Record->Flags & CONTROL_FLAG_PARSED) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Copies the 64-byte record, so the caller's record may go away afterwards, but the statement
  // its Opcode field points to is not copied.
  CopyMem(&reinterpret_cast<CONTROL_OBJECT *>(This)->Record, Record, sizeof(CONTROL_RECORD));
  return EFI_SUCCESS;
}

EFI_STATUS ControlSetPosition(ENGINE_OBJECT *This, UINT16 Column, UINT16 Row) {
  auto *Control = reinterpret_cast<CONTROL_OBJECT *>(This);
  Control->Column = Column;
  Control->Row = Row;
  return EFI_SUCCESS;
}

EFI_STATUS ControlSetSize(ENGINE_OBJECT *This, UINT16 Width, UINT16 Height) {
  auto *Control = reinterpret_cast<CONTROL_OBJECT *>(This);
  Control->Width = Width;
  Control->Height = Height;
  return EFI_SUCCESS;
}

// Zero means "keep", so one colour can change alone: (0, 0x10) sets the background and leaves the
// foreground. It also means black, being 0, cannot replace a colour set earlier.
EFI_STATUS ControlSetColors(ENGINE_OBJECT *This, UINT8 Foreground, UINT8 Background) {
  auto *Control = reinterpret_cast<CONTROL_OBJECT *>(This);
  if (Foreground != 0) {
    Control->Foreground = Foreground;
  }
  if (Background != 0) {
    Control->Background = Background;
  }
  return EFI_SUCCESS;
}

//
// INPUT_ACTION_OBJECT.
//
VOID EFIAPI CountInputTicks(EFI_EVENT Event, VOID *Context) {
  static_cast<INPUT_ACTION_OBJECT *>(Context)->TickCount++;
}

namespace {

EFI_STATUS InputActionCreate(VOID **Holder) {
  BOOLEAN Allocated;
  EFI_STATUS Status = ObtainObjectMemory(Holder, sizeof(INPUT_ACTION_OBJECT), &Allocated);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Input = static_cast<INPUT_ACTION_OBJECT *>(*Holder);
  Input->Methods = &gInputActionMethods;
  // The timer holds the object's address as its context and counts into it from now on, so the
  // object must not move or be freed while the event is open.
  Status = CreateTimerEvent(&Input->TimerEvent, CountInputTicks, Input, TimerPeriodic, INPUT_TICK_PERIOD,
                            TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    // Cleared before the release, because the release may free the object this field lives in.
    Input->TimerEvent = NULL;
    ReleaseObjectMemory(Holder, Allocated);
  }
  return Status;
}

EFI_STATUS InputActionDestroy(INPUT_ACTION_OBJECT *This, UINT8 Free) {
  // The timer has to be closed before the memory goes, or its next tick would write into freed
  // memory.
  CloseTimerEvent(&This->TimerEvent);
  if (Free != 0) {
    FreePool(This);
  }
  return EFI_SUCCESS;
}

EFI_STATUS InputActionGet(INPUT_ACTION_OBJECT *This) {
  // An action not yet cleared is reported again, so callers must clear it before they can get a
  // new one.
  if (This->Action.Kind != ACTION_KIND_NONE) {
    return EFI_SUCCESS;
  }
  // Ticks go ahead of keys and are handed over in one action: after three timer periods Ticks is
  // 3, meaning 300 ms, and counting restarts at 0.
  if (This->TickCount != 0) {
    This->Action.Kind = ACTION_KIND_TICKS;
    This->Action.Data.Ticks = This->TickCount;
    This->TickCount = 0;
    return EFI_SUCCESS;
  }
  KEY_RECORD Key;
  // Waits up to 50 ms. Any failure, a plain timeout included, becomes EFI_UNSUPPORTED, which the
  // run loop takes as "try again".
  if (EFI_ERROR(ReadKeyTimed(&Key))) {
    return EFI_UNSUPPORTED;
  }
  This->Action.Kind = ACTION_KIND_KEY;
  CopyMem(&This->Action.Data.Key, &Key, sizeof(Key));
  return EFI_SUCCESS;
}

EFI_STATUS InputActionClear(INPUT_ACTION_OBJECT *This) {
  ZeroMem(&This->Action, sizeof(This->Action));
  return EFI_SUCCESS;
}

// True for a record that carries only shift or toggle state, with neither a scan code nor a
// character.
BOOLEAN IsPartialRecord(const KEY_RECORD *Key) {
  return (Key->ToggleState & KEY_TOGGLE_STATE_EXPOSED) != 0 && Key->ScanCode == 0 && Key->UnicodeChar == 0;
}

}  // namespace

EFI_STATUS ReadKeyTimed(KEY_RECORD *Key) {
  KEY_CODE_INPUT_INTERFACE *Input = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(gST->ConsoleInHandle, &gKeyCodeInputInterfaceGuid,
                                          reinterpret_cast<VOID **>(&Input));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_EVENT Timer = NULL;
  Status = CreateTimerEvent(&Timer, NULL, NULL, TimerRelative, KEY_WAIT_TIME, TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The order matters: index 0 is the key and index 1 the timeout, and the check after the wait
  // depends on it. WaitForEvent works only at TPL_APPLICATION, which is what BeginKeyWait
  // provides.
  EFI_EVENT Events[2] = {Input->WaitForKey, Timer};
  UINTN Index = 0;
  Status = gBS->WaitForEvent(ARRAY_SIZE(Events), Events, &Index);
  // Closed before the results are checked, so none of the returns below leaks the event.
  CloseTimerEvent(&Timer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Index != 0) {
    return EFI_NOT_READY;
  }
  Status = Input->ReadKey(Input, Key);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Returns before the draining below, so a real key queued behind a state-only record is left for
  // the next call.
  if (IsPartialRecord(Key)) {
    return EFI_NOT_READY;
  }
  // Keys typed faster than they are read are dropped: one call, one key.
  KEY_RECORD Extra;
  while (!EFI_ERROR(Input->ReadKey(Input, &Extra))) {
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateSharedInputObject(VOID) {
  if (gSharedInputObject == NULL) {
    EFI_STATUS Status = gInputActionMethods.Create(reinterpret_cast<VOID **>(&gSharedInputObject));
    if (EFI_ERROR(Status)) {
      gSharedInputObject = NULL;
      return Status;
    }
  }
  // Counted only after success; a caller whose create failed must not call destroy.
  gSharedInputUsers++;
  return EFI_SUCCESS;
}

VOID DestroySharedInputObject(VOID) {
  // The zero test comes first so that an unmatched destroy cannot wrap the count. With two users,
  // the first destroy lowers 2 to 1 and returns, and the second reaches 0 and frees the object.
  if (gSharedInputUsers == 0 || --gSharedInputUsers != 0 || gSharedInputObject == NULL) {
    return;
  }
  gInputActionMethods.Destroy(gSharedInputObject, 1);
  gSharedInputObject = NULL;
}

//
// The run loop.
//
VOID StoreAnswerCallback(VOID *Owner, ENGINE_OBJECT *Object, VOID *Data) {
  // Reads Data as an ANSWER_RECORD, so it suits only objects that report one. A TEXT_ANSWER_RECORD
  // has its text pointer at the same offset, 8.
  if (Owner != NULL && Data != NULL) {
    *static_cast<UINT8 *>(Owner) = static_cast<ANSWER_RECORD *>(Data)->Answer;
  }
}

VOID RunObjectUntilAnswer(ENGINE_OBJECT *Object, INPUT_ACTION_OBJECT *Input, UINT8 *Holder) {
  // The caller must set the holder to NO_ANSWER first, or the loop ends before drawing anything.
  // The object's callback is expected to write to this same byte.
  while (*Holder == NO_ANSWER) {
    if (Input->Action.Kind != ACTION_KIND_NONE) {
      // Without this, GetAction would return the previous action again and one key would be
      // handled repeatedly.
      Input->Methods->ClearAction(Input);
    }
    Object->Methods->Draw(Object);
    if (EFI_ERROR(Input->Methods->GetAction(Input))) {
      // Skips the flush as well; the object is drawn again on the next pass.
      continue;
    }
    if (EFI_ERROR(Object->Methods->HandleAction(Object, Input))) {
      *Holder = NO_ANSWER;
    }
    FlushScreenBuffer();
  }
}

UINTN gKeyWaitDepth = 0;

EFI_TPL BeginKeyWait(VOID) {
  // Raising the level is how the current one is learned: RaiseTPL returns it. TPL_HIGH_LEVEL is
  // used because a raise may not go below the current level, whatever that is.
  EFI_TPL CallerTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  gKeyWaitDepth++;
  return CallerTpl;
}

VOID EndKeyWait(EFI_TPL CallerTpl) {
  if (gKeyWaitDepth > 0) {
    gKeyWaitDepth--;
  }
  // RestoreTPL can only lower the level, so it is first raised to the top and then brought down to
  // the value BeginKeyWait returned.
  gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(CallerTpl);
}
