// The post message window of the text post screen: messages line by line
// or at the post cursor, scrolled inside the window.
#pragma once

#include "engine/core/post/TextScreen.h"

// The post message area.
struct POST_MESSAGE_WINDOW {
  UINTN Left;
  UINTN Top;
  UINTN Bottom;
  UINTN RightLimit;  // first column not used
  UINTN CursorColumn;
  UINTN CursorRow;
  BOOLEAN Placed;
  UINT8 Attribute;  // 0 keeps the attributes already in the cells
};
extern POST_MESSAGE_WINDOW gPostMessageWindow;

VOID WritePostMessage(const CHAR16 *Text, BOOLEAN LineMode);
VOID ScrollMessageWindow(VOID);
VOID PlaceMessageWindow(UINTN FirstRow);
VOID RepackMessageRows(UINTN NewColumns);
