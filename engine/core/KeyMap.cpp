// The key and pointer maps and the post hot keys.
#include "engine/core/KeyMap.h"

#include "engine/core/HookImplementations.h"

namespace {

// Attributes of the engine's popups and controls, in argument order.
constexpr UINT8 kDefaultControlColors[15] = {0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01,
                                             0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10};

}  // namespace

EFI_STATUS GetDefaultControlColors(UINT8 **Colors) {
  for (UINTN K = 0; K < ARRAY_SIZE(kDefaultControlColors); K++) {
    // A caller passes NULL for a colour it does not want.
    if (Colors[K] != NULL) {
      *Colors[K] = kDefaultControlColors[K];
    }
  }
  return EFI_SUCCESS;
}

// Boot hot keys come with the post hot keys; none are loaded yet.
VOID LoadBootHotkeys(VOID) {}
