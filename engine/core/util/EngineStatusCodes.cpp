/*
 * Finds the platform's status code protocol afresh on each report and passes the code on with
 * instance 0, no caller ID and no data.
 */
#include "engine/core/util/EngineStatusCodes.h"

#include "platform/Library/UefiBootServicesTableLib.h"

VOID ReportEngineStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  EFI_STATUS_CODE_PROTOCOL *StatusCode = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, NULL,
                                    reinterpret_cast<VOID **>(&StatusCode))) ||
      StatusCode == NULL) {
    return;
  }
  StatusCode->ReportStatusCode(Type, Value, 0, NULL, NULL);
}
