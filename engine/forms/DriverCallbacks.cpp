#include "engine/forms/DriverCallbacks.h"

// Without parsed formsets no control has a driver callback.
EFI_STATUS CallAllControlCallbacks(UINTN EngineAction) { return EFI_SUCCESS; }

BOOLEAN gCallbackInProgress;
BOOLEAN gCallbacksRunning;
BOOLEAN gDiscardRequested;

BOOLEAN IsDriverCallInProgress(VOID) { return gCallbackInProgress; }

// Stand-in until driver callbacks are built: no driver is asked, so the
// cached value stays as it is.
EFI_STATUS CallControlCallback(CONTROL_RECORD *Control, UINT16 QuestionId, UINTN EngineAction) {
  return EFI_UNSUPPORTED;
}

namespace {

CALLBACK_CONTEXT mCallbackContexts[CALLBACK_CONTEXT_DEPTH];
UINTN mCallbackContextCount;

}  // namespace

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

const CALLBACK_CONTEXT *GetCallbackContext(VOID) {
  return mCallbackContextCount == 0 ? NULL : &mCallbackContexts[mCallbackContextCount - 1];
}
