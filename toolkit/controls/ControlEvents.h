// Event codes that controls post to their ancestors and take from them.
#pragma once

#include "platform/Uefi.h"

// Two separate sets of numbers: events travel between controls and their ancestors, actions come
// in from the engine and are turned into events. The sets overlap, so a code means something only
// together with the call that carries it: 9 is EVENT_ACTIVATE as an event but ACTION_ACTIVATE_KEY
// as an action.
constexpr UINT32 EVENT_RELINK_CHILDREN = 3;
constexpr UINT32 EVENT_ACTIVATE = 9;
constexpr UINT32 EVENT_TIMER_CALLBACK = 23;
constexpr UINT32 EVENT_MOVE_LEFT = 36870;
constexpr UINT32 EVENT_MOVE_RIGHT = 36871;
constexpr UINT32 EVENT_MOVE_UP = 36872;
constexpr UINT32 EVENT_MOVE_DOWN = 36873;
constexpr UINT32 EVENT_SCROLL_INTO_VIEW = 36876;
constexpr UINT32 EVENT_ENTER = 36877;
constexpr UINT32 EVENT_PAGE_UP = 36880;
constexpr UINT32 EVENT_PAGE_DOWN = 36881;
constexpr UINT32 EVENT_HOME = 36882;
constexpr UINT32 EVENT_END = 36883;
constexpr UINT32 EVENT_FOCUS_IN = 65537;
constexpr UINT32 EVENT_FOCUS_OUT = 65538;
constexpr UINT32 EVENT_HOVER_IN = 65539;
constexpr UINT32 EVENT_HOVER_OUT = 65540;
constexpr UINT32 EVENT_POPUP_CLOSED = 65545;

// Engine actions the base turns into the events above.
constexpr UINT32 ACTION_LEFT = 1;
constexpr UINT32 ACTION_RIGHT = 2;
constexpr UINT32 ACTION_UP = 3;
constexpr UINT32 ACTION_DOWN = 4;
constexpr UINT32 ACTION_PAGE_UP = 5;
constexpr UINT32 ACTION_PAGE_DOWN = 6;
constexpr UINT32 ACTION_ENTER = 7;
// Shares the value 7 with ACTION_ENTER, so the two cannot be told apart by value or both be case
// labels in one switch.
constexpr UINT32 ACTION_TAB_KEY = 7;
constexpr UINT32 ACTION_ACTIVATE_KEY = 9;
constexpr UINT32 ACTION_ESCAPE = 13;
constexpr UINT32 ACTION_HOME = 18;
constexpr UINT32 ACTION_END = 19;
