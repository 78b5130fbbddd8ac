// A decoder of GUID-defined sections, installed under the definition GUID
// of the sections it opens (the protocol GUID is that GUID).
#pragma once

#include "platform/Uefi.h"

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL {
  // The section's contents: in place (OutputBuffer points into the section)
  // or in pool memory the caller frees. AuthenticationStatus gets the
  // EFI_AUTH_STATUS_ bits of the check, if the decoder made one.
  EFI_STATUS(EFIAPI *ExtractSection)(IN const EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL *This,
                                     IN const VOID *InputSection, OUT VOID **OutputBuffer, OUT UINTN *OutputSize,
                                     OUT UINT32 *AuthenticationStatus);
};
