// The stand-in for the graphical setup's run: a text menu of selection
// popups over the formsets' pages.
#pragma once

#include "platform/Uefi.h"

EFI_STATUS RunGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Items a feature above the engine adds to the text menu until its own
// pages exist: registered at the driver's or the setup's entry (a few
// features; the same one once), dropped as setup ends.
struct TEXT_SETUP_EXTENSION {
  UINTN ItemCount;
  const CHAR16 *const *ItemTitles;
  VOID (*RunItem)(UINTN Item);
  VOID (*SetupEnding)(VOID);
};
VOID RegisterTextSetupExtension(const TEXT_SETUP_EXTENSION *Extension);
// A selection popup of the lines under the title: TRUE with the chosen
// line, FALSE when it was left.
BOOLEAN TextSetupChoose(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN Count, UINTN *Chosen);
