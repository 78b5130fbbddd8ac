#include "engine/core/TextScreen.h"

#include "platform/Library/UefiBootServicesTableLib.h"

EFI_GRAPHICS_OUTPUT_PROTOCOL *gGraphicsOutput = NULL;

namespace {

// The post text screen's size when the console cannot report its mode.
constexpr UINTN kFallbackColumns = 80;
constexpr UINTN kFallbackRows = 24;

UINTN gWantedColumns = kFallbackColumns;
UINTN gWantedRows = kFallbackRows;

}  // namespace

VOID GetWantedTextSize(UINTN *Columns, UINTN *Rows) {
  *Columns = gWantedColumns;
  *Rows = gWantedRows;
}

VOID SetWantedTextSize(UINTN Columns, UINTN Rows) {
  gWantedColumns = Columns;
  gWantedRows = Rows;
}

// The screen images, the flush and the post message area come with the
// text popups; until then nothing is drawn through them.
EFI_STATUS AllocateScreenImages(UINT8 Attribute) { return EFI_SUCCESS; }
VOID RepackScreenImage(UINTN Columns) {}
EFI_STATUS SetDesiredTextMode(VOID) { return EFI_UNSUPPORTED; }
VOID ClearGraphicsScreen(VOID) {}
VOID LocateGraphicsOutput(VOID) {}
VOID SetPostMessageStartRow(UINTN Row) {}
