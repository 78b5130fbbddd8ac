// The layout object of a container view: it places the view's children.
// The view holds one reference, calls Arrange to place the children and
// ChildAdded and ChildRemoved when its child list changes. The concrete
// layouts (tree, stack, fan-curve points) come with their containers and
// add their own setters.
#pragma once

#include "platform/Library/RefCounted.h"
#include "toolkit/Forward.h"

class CLayout : public RefCounted {
 public:
  virtual VOID Arrange(CView *View) {}
  virtual VOID ChildAdded(CView *View) {}
  virtual VOID ChildRemoved(CView *View, CView *Child) {}
  virtual VOID AddChild(CView *View, CView *Child) {}
  virtual VOID RelinkChildren(CView *View) {}

 protected:
  CLayout() = default;
};
