// Views that log what reaches them, for the focus, pointer, timer and
// weak-reference tests: each line is "<event> <name> [x y]" with x and y
// relative to the view, as the pointer dispatcher passes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"

namespace toolkit::testing {

using EventLog = std::vector<std::string>;

class LoggingComponent : public CComponent {
 public:
  static LoggingComponent *Create(std::shared_ptr<EventLog> Log, std::string Name) {
    auto *Component = new LoggingComponent();
    Component->m_log = std::move(Log);
    Component->m_name = std::move(Name);
    return Component;
  }

  VOID OnPointerDown(INT32 X, INT32 Y, UINT32, CView *) override { Add("pointer-down", X, Y); }
  VOID OnPointerUp(INT32 X, INT32 Y, UINT32, CView *) override { Add("pointer-up", X, Y); }
  VOID OnReleasedOutside(INT32, INT32, UINT32, CView *) override { Add("released-outside"); }
  VOID OnClick(INT32 X, INT32 Y, UINT32, CView *) override { Add("click", X, Y); }
  VOID OnDrag(INT32 X, INT32 Y, UINT32, CView *) override { Add("drag", X, Y); }
  VOID OnHoverEnter(INT32, INT32, UINT32, CView *) override { Add("hover-in"); }
  VOID OnHoverLeave(INT32, INT32, UINT32, CView *) override { Add("hover-out"); }
  VOID OnFocusGained() override { Add("focus-in"); }
  VOID OnFocusLost() override { Add("focus-out"); }
  VOID OnTimer(UINT64 Parameter) override { Add("timer " + std::to_string(Parameter)); }
  BOOLEAN HandleAction(UINT32 Action) override {
    Add("action " + std::to_string(Action));
    return Handles;
  }

  BOOLEAN Handles = FALSE;

 private:
  void Add(const std::string &Event) { m_log->push_back(Event + " " + m_name); }
  void Add(const std::string &Event, INT32 X, INT32 Y) {
    m_log->push_back(Event + " " + m_name + " " + std::to_string(X) + " " + std::to_string(Y));
  }
  std::shared_ptr<EventLog> m_log;
  std::string m_name;
};

class InputTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    Dispatcher = GetPointerDispatcher();
    Focus = Dispatcher->FocusManager();
  }

  // A view at (X, Y) under Parent whose component logs under Name; it
  // accepts the pointer and can take the focus.
  CView *MakeLoggingView(CView *Parent, const std::string &Name, INT32 X, INT32 Y, INT32 W, INT32 H,
                         LoggingComponent **Component = nullptr) {
    CView *View = MakeView(Parent, X, Y, W, H);
    LoggingComponent *Logger = LoggingComponent::Create(Log, Name);
    View->SetController(Logger);
    Logger->DropReference();
    View->SetAcceptsPointer(TRUE);
    View->SetFocusable(TRUE);
    if (Component != nullptr) {
      *Component = Logger;
    }
    return View;
  }

  std::shared_ptr<EventLog> Log = std::make_shared<EventLog>();
  CPointerDispatcher *Dispatcher = nullptr;
  CFocusManager *Focus = nullptr;
};

}  // namespace toolkit::testing
