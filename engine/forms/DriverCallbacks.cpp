/*
 * Carries questions between the form engine and the drivers that own them: the cached value
 * becomes a typed value, the driver's callback runs, and what comes back is stored in the cache.
 * Around an edit, the front end first leaves the old bytes and any entered text in static copies,
 * which CallControlCallback consumes and frees. Each driver call is made with a context pushed on
 * a small stack, so that code the driver calls back into can tell whose storage is meant. After a
 * successful callback the queued package updates are finished and the driver's action request is
 * carried out, which may set the discard flag that CallControlCallback checks before storing.
 */
#include "engine/forms/DriverCallbacks.h"

#include "engine/core/security/Passwords.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/FrontEndInterface.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

BOOLEAN gCallbackInProgress;
BOOLEAN gCallbacksRunning;
BOOLEAN gDiscardRequested;

namespace {

// A control with this handle belongs to no driver: CallControlCallback answers success without
// calling anyone.
constexpr UINT64 kNoHiiHandle = ~static_cast<UINT64>(0);
// ACTION: the question-config string id.
constexpr UINTN kActionConfigOffset = 13;
// Year (2 bytes), month and day.
constexpr UINTN kDateBytes = 4;
// Hour, minute and second, one byte each.
constexpr UINTN kTimeBytes = 3;
// Scratch string ids of the texts sent with PASSWORD and STRING values,
// one per package, so that repeated edits do not grow the package.
constexpr UINTN kScratchStringSlots = 8;

CALLBACK_CONTEXT mCallbackContexts[CALLBACK_CONTEXT_DEPTH];
// Also the index of the next free entry; the innermost call is at count - 1.
UINTN mCallbackContextCount;

// The edit the front end left for the next CallControlCallback.
struct VALUE_COPY {
  UINT8 *Bytes;
  UINTN Size;
  // Offset and Size are bytes within the variable. They are kept with the copy so that it can be
  // put back without working them out from the control again.
  UINTN Offset;
  UINT32 VariableIndex;
};
// There is one slot, so a new save drops the copy of an earlier edit.
VALUE_COPY mOldValue;
CHAR16 *mNewText;
UINTN mNewTextSize;

struct SCRATCH_STRING {
  EFI_HII_HANDLE Handle;
  EFI_STRING_ID Id;
};
SCRATCH_STRING mScratchStrings[kScratchStringSlots];
UINTN mScratchNext;

// The record keeps the opcode's address as an integer; zero gives NULL, which callers check before
// reading the opcode.
const UINT8 *OpcodeOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
}

EFI_HII_HANDLE HandleOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Control->HiiHandle));
}

// The top bit of the second opcode byte is the scope flag, not part of the length: 0x8E is a
// 14-byte opcode that opens a scope.
UINTN OpcodeLength(const UINT8 *Opcode) { return Opcode[1] & 0x7F; }

// Gives 0 when the field lies outside the opcode. An ACTION of 13 bytes has no config string:
// offset 13 + 2 = 15 is past its length, so the id is 0 and the bytes of the next opcode are not
// read.
UINT16 ReadOpcode16(const UINT8 *Opcode, UINTN Offset) {
  return Offset + sizeof(UINT16) <= OpcodeLength(Opcode) ? ReadUnaligned16(Opcode + Offset) : 0;
}

// The reset comes last because FreePoolSecure still needs the size.
VOID FreeOldValueCopy(VOID) {
  if (mOldValue.Bytes != NULL) {
    FreePoolSecure(reinterpret_cast<VOID **>(&mOldValue.Bytes), mOldValue.Size);
  }
  mOldValue = VALUE_COPY();
}

VOID FreeNewTextCopy(VOID) {
  if (mNewText != NULL) {
    FreePoolSecure(reinterpret_cast<VOID **>(&mNewText), mNewTextSize);
  }
  mNewText = NULL;
  mNewTextSize = 0;
}

// These two travel to the driver as a string id, not as bytes, and come back the same way.
BOOLEAN IsTextQuestion(UINT8 Op) { return Op == EFI_IFR_PASSWORD_OP || Op == EFI_IFR_STRING_OP; }

// Questions that hear CHANGED after a successful CHANGING.
BOOLEAN SendsChanged(UINT8 Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

// The two numberings must not be mixed: engine action 1 is CHANGING, but 1 in the browser's
// numbering is CHANGED. An action without a mapping gives FALSE and leaves *Action untouched.
BOOLEAN MapEngineAction(UINTN EngineAction, EFI_BROWSER_ACTION *Action) {
  switch (EngineAction) {
    case ENGINE_ACTION_CHANGING: *Action = EFI_BROWSER_ACTION_CHANGING; return TRUE;
    case ENGINE_ACTION_RETRIEVE: *Action = EFI_BROWSER_ACTION_RETRIEVE; return TRUE;
    case ENGINE_ACTION_FORM_OPEN: *Action = EFI_BROWSER_ACTION_FORM_OPEN; return TRUE;
    case ENGINE_ACTION_FORM_CLOSE: *Action = EFI_BROWSER_ACTION_FORM_CLOSE; return TRUE;
    case ENGINE_ACTION_DEFAULT_STANDARD: *Action = EFI_BROWSER_ACTION_DEFAULT_STANDARD; return TRUE;
    case ENGINE_ACTION_DEFAULT_MANUFACTURING: *Action = EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING; return TRUE;
    default: return FALSE;
  }
}

// A string of the package holding the text: the package's scratch id when
// it has one, else a new one.
EFI_STRING_ID ScratchString(EFI_HII_HANDLE Handle, const CHAR16 *Text) {
  for (UINTN Slot = 0; Slot < kScratchStringSlots; Slot++) {
    if (mScratchStrings[Slot].Handle == Handle && mScratchStrings[Slot].Id != 0) {
      EFI_STRING_ID Id = SetStringAllLanguages(Handle, mScratchStrings[Slot].Id, Text);
      if (Id != INVALID_STRING_ID && Id != 0) {
        mScratchStrings[Slot].Id = Id;
        return Id;
      }
      // The id no longer works, so the slot is forgotten and a new string is added below.
      mScratchStrings[Slot] = SCRATCH_STRING();
    }
  }
  EFI_STRING_ID Id = AddStringAllLanguages(Handle, Text);
  if (Id != INVALID_STRING_ID && Id != 0) {
    // Slots are filled in a ring: a ninth package takes the slot of the first, whose next text
    // then gets a new id.
    mScratchStrings[mScratchNext] = {Handle, Id};
    mScratchNext = (mScratchNext + 1) % kScratchStringSlots;
  }
  return Id;
}

// The typed value of the bytes as the question's driver expects it.
VOID BuildTypedValue(const CONTROL_RECORD *Control, const UINT8 *Bytes, UINTN Width, UINT8 *Type,
                     EFI_IFR_TYPE_VALUE *Value) {
  const UINT8 *Opcode = OpcodeOf(Control);
  switch (Opcode[0]) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      *Type = OpcodeLength(Opcode) > IFR_QUESTION_DATA ? (Opcode[IFR_QUESTION_DATA] & IFR_NUMERIC_SIZE_MASK) : 0;
      // The caller hands over a zeroed value, so a narrow number is zero-extended: the bytes 34 12
      // with a width of 2 read back as 0x1234 through any wider member.
      CopyMem(Value, Bytes, Width < sizeof(UINT64) ? Width : sizeof(UINT64));
      break;
    case EFI_IFR_CHECKBOX_OP:
      *Type = EFI_IFR_TYPE_BOOLEAN;
      Value->b = Width > 0 ? Bytes[0] : 0;
      break;
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_STRING_OP:
      *Type = EFI_IFR_TYPE_STRING;
      // Bytes must end in a zero character. CallControlCallback makes sure of it by allocating two
      // zero bytes more than the width.
      Value->string = ScratchString(HandleOf(Control), reinterpret_cast<const CHAR16 *>(Bytes));
      break;
    case EFI_IFR_DATE_OP:
      *Type = EFI_IFR_TYPE_DATE;
      CopyMem(Value, Bytes, Width < kDateBytes ? Width : kDateBytes);
      break;
    case EFI_IFR_TIME_OP:
      *Type = EFI_IFR_TYPE_TIME;
      CopyMem(Value, Bytes, Width < kTimeBytes ? Width : kTimeBytes);
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      // The value buffer is at least Width long (see CallControlCallback).
      *Type = EFI_IFR_TYPE_BUFFER;
      CopyMem(Value, Bytes, Width);
      break;
    default:
      *Type = EFI_IFR_TYPE_UNDEFINED;
      break;
  }
}

// What the driver returned, into the cache at the question's place.
VOID StoreReturnedValue(const CONTROL_RECORD *Control, const EFI_IFR_TYPE_VALUE *Value, UINTN Offset,
                        UINTN Width) {
  const UINT8 *Opcode = OpcodeOf(Control);
  if (!IsTextQuestion(Opcode[0])) {
    // Width bytes are read from Value, so it must be at least that long; CallControlCallback sizes
    // it for this.
    SetVariableValue(Control->VariableIndex, Offset, Width, Value);
    return;
  }
  // A string id without text stores nothing: the cache keeps the value
  // from before the edit.
  CHAR16 *Text = GetHiiString(HandleOf(Control), Value->string, NULL);
  if (Text == NULL) {
    return;
  }
  // The two extra zero bytes end a text that fills the whole field. A shorter one is zero-padded:
  // "abc" in a 20-byte field copies 6 bytes and leaves 14 zeros.
  UINT8 *Field = static_cast<UINT8 *>(AllocateZeroPool(Width + sizeof(CHAR16)));
  if (Field != NULL) {
    UINTN Length = StrLen(Text) * sizeof(CHAR16);
    CopyMem(Field, Text, Length < Width ? Length : Width);
    if (Opcode[0] == EFI_IFR_PASSWORD_OP && IsPasswordEncoded(Control)) {
      // The driver works with plain text while the cache holds the encoded form. When encoding
      // gives no result, nothing is stored.
      CHAR16 *Encoded = EncodePassword(reinterpret_cast<CHAR16 *>(Field), Width);
      if (Encoded != NULL) {
        SetVariableValue(Control->VariableIndex, Offset, Width, Encoded);
        // EncodePassword may hand back the buffer it was given; that one is freed below and must
        // not be freed twice.
        if (Encoded != reinterpret_cast<CHAR16 *>(Field)) {
          FreePoolSecure(reinterpret_cast<VOID **>(&Encoded), Width);
        }
      }
    } else {
      SetVariableValue(Control->VariableIndex, Offset, Width, Field);
    }
    FreePoolSecure(reinterpret_cast<VOID **>(&Field), Width + sizeof(CHAR16));
  }
  FreePoolSecure(reinterpret_cast<VOID **>(&Text), StrSize(Text));
}

}  // namespace

// Either sign is enough: CallDriverCallback sets the flag even when its caller pushed no context.
BOOLEAN IsDriverCallInProgress(VOID) { return gCallbackInProgress || mCallbackContextCount > 0; }

// Pop only after a push that succeeded. A pop after a refused push would remove the entry of the
// outer call.
EFI_STATUS SetCallbackContext(EFI_HII_HANDLE Handle, UINT32 VariableIndex) {
  if (Handle == NULL) {
    if (mCallbackContextCount > 0) {
      mCallbackContextCount--;
    }
    return EFI_SUCCESS;
  }
  if (mCallbackContextCount >= CALLBACK_CONTEXT_DEPTH) {
    return EFI_OUT_OF_RESOURCES;
  }
  mCallbackContexts[mCallbackContextCount].HiiHandle = Handle;
  mCallbackContexts[mCallbackContextCount].VariableIndex = VariableIndex;
  mCallbackContextCount++;
  return EFI_SUCCESS;
}

// Points into the stack itself: after a pop, the next push overwrites the entry.
const CALLBACK_CONTEXT *GetCallbackContext(VOID) {
  return mCallbackContextCount == 0 ? NULL : &mCallbackContexts[mCallbackContextCount - 1];
}

// Any failure on the way leaves no copy, and CallControlCallback then leaves the cache as it is
// during the call.
VOID SaveOldValueCopy(const CONTROL_RECORD *Control) {
  FreeOldValueCopy();
  if (Control == NULL || (Control->Flags & CONTROL_FLAG_CALLBACK) == 0 || OpcodeOf(Control) == NULL) {
    return;
  }
  UINTN Width = GetControlStorageWidth(Control);
  if (Width == 0) {
    return;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroPool(Width));
  if (Bytes == NULL) {
    return;
  }
  UINTN Offset = IfrGetVarOffset(OpcodeOf(Control), Control->HiiHandle);
  if (EFI_ERROR(GetVariableValue(Control->VariableIndex, Offset, Width, Bytes, FALSE))) {
    FreePool(Bytes);
    return;
  }
  mOldValue = {Bytes, Width, Offset, Control->VariableIndex};
}

// The earlier text is dropped first, even when nothing new is saved, so that it cannot be sent for
// another control. CallControlCallback uses the copy for PASSWORD questions; a STRING is read from
// the cache.
VOID SaveNewStringCopy(const CONTROL_RECORD *Control, const CHAR16 *Text) {
  FreeNewTextCopy();
  if (Control == NULL || Text == NULL || (Control->Flags & CONTROL_FLAG_CALLBACK) == 0 || OpcodeOf(Control) == NULL) {
    return;
  }
  UINTN Width = IfrGetWidth(OpcodeOf(Control));
  // Up to the text's end, never past it; the rest stays zero.
  mNewText = static_cast<CHAR16 *>(AllocateZeroPool(Width + sizeof(CHAR16)));
  if (mNewText == NULL) {
    return;
  }
  mNewTextSize = Width + sizeof(CHAR16);
  UINTN Length = StrLen(Text) * sizeof(CHAR16);
  // A text longer than the field is cut: 12 characters are 24 bytes, of which a 20-byte field
  // takes 10 characters.
  CopyMem(mNewText, Text, Length < Width ? Length : Width);
}

// Goes from the package list to the driver handle that registered it, and from there to the
// protocol. *Access is NULL on every failure.
EFI_STATUS FindConfigAccess(EFI_HII_HANDLE Handle, EFI_HII_CONFIG_ACCESS_PROTOCOL **Access) {
  *Access = NULL;
  EFI_STATUS Status = LocateHiiProtocols();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE DriverHandle = NULL;
  Status = gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &DriverHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->HandleProtocol(DriverHandle, &gEfiHiiConfigAccessProtocolGuid, reinterpret_cast<VOID **>(Access));
  if (EFI_ERROR(Status) || *Access == NULL) {
    *Access = NULL;
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CallDriverCallback(EFI_HII_HANDLE Handle, UINT16 QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION Action) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  EFI_STATUS Status = FindConfigAccess(Handle, &Access);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Access->Callback == NULL) {
    return EFI_UNSUPPORTED;
  }
  // Drivers commonly leave the request untouched.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Calls can nest when a driver's callback leads to another one. Restoring the saved values,
  // instead of writing FALSE, keeps the flags set for the outer call.
  BOOLEAN WasInProgress = gCallbackInProgress;
  BOOLEAN WasRunning = gCallbacksRunning;
  gCallbackInProgress = TRUE;
  gCallbacksRunning = TRUE;
  Status = Access->Callback(Access, Action, QuestionId, Type, Value, &Request);
  gCallbackInProgress = WasInProgress;
  gCallbacksRunning = WasRunning;
  // After a failed callback its action request is ignored.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS FinishStatus = FinishCallbackUpdates();
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    return ProcessActionRequest(Request);
  }
  return FinishStatus;
}

// In order: read the new value, put the old one back in the cache, call the driver, store what it
// returns, then send CHANGED. The saved copies are freed on each path that gets past the action
// check.
EFI_STATUS CallControlCallback(CONTROL_RECORD *Control, UINT16 QuestionId, UINTN EngineAction) {
  EFI_BROWSER_ACTION Action = 0;
  if (Control == NULL || !MapEngineAction(EngineAction, &Action)) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Opcode = OpcodeOf(Control);
  if (Control->HiiHandle == kNoHiiHandle || Opcode == NULL) {
    FreeOldValueCopy();
    FreeNewTextCopy();
    return EFI_SUCCESS;
  }
  UINTN Offset = 0;
  UINTN Width = 0;
  UINT8 *Bytes = NULL;
  UINTN BytesSize = 0;
  // A buffer value longer than the union travels in a buffer of its size.
  UINTN ValueSize = sizeof(EFI_IFR_TYPE_VALUE);
  // FORM_OPEN carries no value, and ACTION and REF questions have no cached bytes to send.
  BOOLEAN ReadsValue = Action != EFI_BROWSER_ACTION_FORM_OPEN && Opcode[0] != EFI_IFR_ACTION_OP &&
                       Opcode[0] != EFI_IFR_REF_OP;
  EFI_STATUS Status = EFI_SUCCESS;
  if (ReadsValue) {
    Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
    Width = GetControlStorageWidth(Control);
    // Texts keep a terminator behind their width.
    BytesSize = Width + sizeof(CHAR16);
    Bytes = static_cast<UINT8 *>(AllocateZeroPool(BytesSize));
    if (Bytes == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else if (Opcode[0] == EFI_IFR_PASSWORD_OP && mNewText != NULL) {
      // The entered text goes to the driver because the cache may hold the password in encoded
      // form.
      CopyMem(Bytes, mNewText, Width < mNewTextSize ? Width : mNewTextSize);
    } else {
      Status = GetVariableValue(Control->VariableIndex, Offset, Width, Bytes, FALSE);
    }
    if (Width > ValueSize) {
      ValueSize = Width;
    }
  }
  auto *Value = static_cast<EFI_IFR_TYPE_VALUE *>(AllocateZeroPool(ValueSize));
  if (!EFI_ERROR(Status) && Value == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    FreePool(Value);
    if (Bytes != NULL) {
      FreePoolSecure(reinterpret_cast<VOID **>(&Bytes), BytesSize);
    }
    FreeOldValueCopy();
    FreeNewTextCopy();
    return Status;
  }

  UINT8 Type = EFI_IFR_TYPE_UNDEFINED;
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    Type = EFI_IFR_TYPE_UNDEFINED;
  } else if (Opcode[0] == EFI_IFR_ACTION_OP) {
    Type = EFI_IFR_TYPE_OTHER;
    // The value of an ACTION is the id of its config string.
    Value->u16 = ReadOpcode16(Opcode, kActionConfigOffset);
  } else if (Opcode[0] == EFI_IFR_REF_OP) {
    Type = EFI_IFR_TYPE_REF;
  } else {
    // During the call the cache holds the value from before the edit; the
    // driver hears of the new one.
    if (mOldValue.Bytes != NULL) {
      // The new value was read into Bytes above; putting the old one back before that would send
      // the driver the old value.
      SetVariableValue(mOldValue.VariableIndex, mOldValue.Offset, mOldValue.Size, mOldValue.Bytes);
    }
    BuildTypedValue(Control, Bytes, Width, &Type, Value);
  }

  EFI_HII_HANDLE Handle = HandleOf(Control);
  // Cleared before the call, because ProcessActionRequest sets it but does not clear it.
  gDiscardRequested = FALSE;
  // With the stack full the driver is not called, and the error also keeps the value from being
  // stored below.
  Status = SetCallbackContext(Handle, Control->VariableIndex);
  if (!EFI_ERROR(Status)) {
    Status = CallDriverCallback(Handle, QuestionId, Type, Value, Action);
    SetCallbackContext(NULL, 0);
  }

  BOOLEAN ValueQuestion = ReadsValue && (Control->ControlType & CONTROL_TYPE_MASK) != CONTROL_TYPE_REF;
  // This store is also what brings the edit back. Say 5 was edited to 7: the cache is set back to
  // 5 and the driver gets 7. If it succeeds without touching the value, 7 is stored; if it refuses
  // with another error or asks to discard, the cache is left alone. EFI_NOT_FOUND counts as
  // acceptance.
  if (ValueQuestion && (Status == EFI_SUCCESS || Status == EFI_NOT_FOUND) && !gDiscardRequested) {
    StoreReturnedValue(Control, Value, Offset, Width);
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING && Status == EFI_SUCCESS && SendsChanged(Opcode[0])) {
    if (!EFI_ERROR(SetCallbackContext(Handle, Control->VariableIndex))) {
      // Sent after the store, so the driver finds the accepted value in the cache. The result is
      // ignored and a value returned here is not stored; the caller gets the status of CHANGING.
      CallDriverCallback(Handle, QuestionId, Type, Value, EFI_BROWSER_ACTION_CHANGED);
      SetCallbackContext(NULL, 0);
    }
  }

  gDiscardRequested = FALSE;
  FreePoolSecure(reinterpret_cast<VOID **>(&Value), ValueSize);
  if (Bytes != NULL) {
    FreePoolSecure(reinterpret_cast<VOID **>(&Bytes), BytesSize);
  }
  FreeOldValueCopy();
  FreeNewTextCopy();
  return Status;
}

// Unlike CallControlCallback, this stores nothing, sends no CHANGED and leaves the saved copies of
// an edit alone.
EFI_STATUS CallActionRefreshCallback(CONTROL_RECORD *Control, UINT16 QuestionId) {
  if (Control == NULL || OpcodeOf(Control) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IFR_TYPE_VALUE Value;
  ZeroMem(&Value, sizeof(Value));
  Value.u16 = ReadOpcode16(OpcodeOf(Control), IFR_STATEMENT_PROMPT);
  EFI_STATUS Status = SetCallbackContext(HandleOf(Control), Control->VariableIndex);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CallDriverCallback(HandleOf(Control), QuestionId, EFI_IFR_TYPE_OTHER, &Value, EFI_BROWSER_ACTION_CHANGING);
  SetCallbackContext(NULL, 0);
  return Status;
}

// The result of each driver is dropped, so the answer is EFI_SUCCESS even when some of them fail.
EFI_STATUS CallAllControlCallbacks(UINTN EngineAction) {
  BOOLEAN WasRunning = gCallbacksRunning;
  gCallbacksRunning = TRUE;
  ForEachPageControl([EngineAction](CONTROL_RECORD *Control) -> BOOLEAN {
    if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0 && (Control->Flags & CONTROL_FLAG_PARSED) != 0) {
      // A copy left from an edit would otherwise be written back to the cache during this
      // control's call.
      FreeOldValueCopy();
      CallControlCallback(Control, Control->QuestionId, EngineAction);
    }
    return TRUE;
  });
  gCallbacksRunning = WasRunning;
  return EFI_SUCCESS;
}

// RESET, SUBMIT and EXIT are left to the front end's confirmations; the FORM requests act on the
// page shown.
EFI_STATUS ProcessActionRequest(EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      FrontEnd()->ConfirmResetWithoutSaving();
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      FrontEnd()->ConfirmSaveAndExit();
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      FrontEnd()->ConfirmExitWithoutSaving();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // The page is submitted before going up, while it is still the one shown.
      SubmitPage(FrontEnd()->ShownPageIndex());
      FrontEnd()->GoUpOrConfirmExit(0);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      // Without the flag, CallControlCallback would store the driver's value over the page just
      // discarded.
      gDiscardRequested = TRUE;
      DiscardPage(FrontEnd()->ShownPageIndex());
      FrontEnd()->GoUpOrConfirmExit(0);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      SubmitPage(FrontEnd()->ShownPageIndex());
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      gDiscardRequested = TRUE;
      DiscardPage(FrontEnd()->ShownPageIndex());
      break;
    default:
      break;
  }
  // Runs after every request, including one not listed above.
  ClearVisitedPages();
  return EFI_SUCCESS;
}
