/*
 * Drives a progress box during a flash and a message box after it, both through the post services
 * protocol, which is looked up again on each call. The open box's handle is the shared state:
 * ShowProcessingState obtains it, FlashProgressCallback updates the box from the flash work
 * counters, and EndProcessingState closes and forgets it. If the service is absent, the functions
 * return without showing anything.
 */
#include "update/standins/FlashPageStandIn.h"

#include "engine/core/popups/MessageBox.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/PostServicesInterface.h"
#include "resources/DriverStringIds.h"
#include "update/FirmwareImageValidation.h"

namespace {

VOID *gProcessingBox = nullptr;

POST_SERVICES_INTERFACE *PostServices() {
  POST_SERVICES_INTERFACE *Post = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, nullptr, reinterpret_cast<VOID **>(&Post)))) {
    return nullptr;
  }
  return Post;
}

}  // namespace

VOID ShowProcessingState(VOID) {
  POST_SERVICES_INTERFACE *Post = PostServices();
  if (Post == nullptr || Post->ShowProgressBox == nullptr) {
    return;
  }
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_FLASH_PROCESSING, nullptr);
  POST_HOT_KEY Key = {};
  // Cleared before opening, so if no handle is delivered, later updates and the close are skipped
  // instead of using an old one.
  gProcessingBox = nullptr;
  Post->ShowProgressBox(PROGRESS_BOX_OPEN, Text != nullptr ? Text : u"", u"", nullptr, 0, &gProcessingBox, &Key);
  FreePool(Text);
}

// Done is the count the interface has worked off; a count that went up
// again (done above the initial count) is not shown.
VOID EFIAPI FlashProgressCallback(VOID) {
  // Besides meaning that no work is known yet, an initial count of 0 would be a division by zero
  // below.
  if (gFlashRemainingWork == nullptr || gFlashInitialWork == 0) {
    return;
  }
  // With 100 initially and 30 remaining, 70 are done. With 120 remaining, the unsigned subtraction
  // wraps to 4294967276, which the next test rejects.
  UINT32 Done = gFlashInitialWork - *gFlashRemainingWork;
  if (Done > gFlashInitialWork) {
    return;
  }
  POST_SERVICES_INTERFACE *Post = PostServices();
  if (Post == nullptr || Post->ShowProgressBox == nullptr || gProcessingBox == nullptr) {
    return;
  }
  POST_HOT_KEY Key = {};
  // Widened before multiplying, since in 32 bits a count above 42949672 would overflow when
  // multiplied by 100. The division rounds down: 2 of 3 gives 66.
  UINTN Percentage = static_cast<UINTN>(static_cast<UINT64>(Done) * 100 / gFlashInitialWork);
  Post->ShowProgressBox(PROGRESS_BOX_UPDATE, nullptr, nullptr, nullptr, Percentage, &gProcessingBox, &Key);
}

VOID EndProcessingState(VOID) {
  POST_SERVICES_INTERFACE *Post = PostServices();
  if (Post != nullptr && Post->ShowProgressBox != nullptr && gProcessingBox != nullptr) {
    POST_HOT_KEY Key = {};
    Post->ShowProgressBox(PROGRESS_BOX_CLOSE, nullptr, nullptr, nullptr, 0, &gProcessingBox, &Key);
  }
  // Cleared even when the service was not found, so a late progress call finds no box to update.
  gProcessingBox = nullptr;
}

VOID ShowFlashSuccessBox(VOID) {
  POST_SERVICES_INTERFACE *Post = PostServices();
  if (Post == nullptr || Post->ShowMessageBox == nullptr) {
    return;
  }
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_FLASH_EMPTY_TITLE, nullptr);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_FLASH_UPDATE_SUCCESS, nullptr);
  // The box function needs a place for its answer, but with a single button the value is not used.
  UINT8 Answer = 0;
  Post->ShowMessageBox(Title != nullptr ? Title : u"", Text != nullptr ? Text : u"", BUTTON_KIND_OK, &Answer);
  FreePool(Title);
  FreePool(Text);
}
