// Scrolling a container's holder so that one child lies at an edge of the
// content view: the list and tree bring the focused item into view so.
#pragma once

#include "toolkit/controls/Control.h"

constexpr INT32 ALIGN_AXIS_VERTICAL = 0;
constexpr INT32 ALIGN_AXIS_HORIZONTAL = 1;
// The child's top at the content's top + margin, or its bottom at the
// content's bottom - margin.
constexpr INT32 ALIGN_KIND_TOP = 1;
constexpr INT32 ALIGN_KIND_BOTTOM = 2;

// Slides Holder there with the container's 100-ms animation.
VOID LayoutChildByAlignment(CControl *Container, CView *Holder, CView *Child, CView *Content, INT32 Margin,
                            INT32 Axis, INT32 Kind);
// Moves Holder there at once (vertical only).
VOID LayoutChildByAlignmentNoWrap(CControl *Container, CView *Holder, CView *Child, CView *Content, INT32 Margin,
                                  INT32 Axis, INT32 Kind);
