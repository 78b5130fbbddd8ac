// Keeps a view alive across a call that may rebuild the tree under it: a
// view removed meanwhile dies when the hold ends, not inside the call.
#pragma once

#include "toolkit/View.h"

class CViewHold {
 public:
  explicit CViewHold(CView *View) : m_view(View) {
    if (m_view != NULL) {
      m_view->AddRef();
    }
  }
  ~CViewHold() {
    if (m_view != NULL) {
      m_view->Release();
    }
  }
  CViewHold(const CViewHold &) = delete;
  CViewHold &operator=(const CViewHold &) = delete;

 private:
  CView *m_view;
};
