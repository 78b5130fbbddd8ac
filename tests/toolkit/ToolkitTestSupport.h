// A simulated machine for the toolkit: a console with its keyboard (the
// key-code input unless a test asks otherwise) published in the system
// table, a display in its 1024 x 768 mode, and helpers that run the
// application's loop through its end-of-pass observer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "sim/devices/Console.h"
#include "sim/devices/Display.h"
#include "sim/devices/KeyNames.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "toolkit/Application.h"
#include "toolkit/Component.h"
#include "toolkit/RootComponent.h"
#include "toolkit/Screen.h"
#include "toolkit/ScreenSetup.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/UpdateList.h"
#include "toolkit/ViewListener.h"
#include "toolkit/WindowManager.h"

namespace toolkit::testing {

constexpr UINT32 kScreenWidth = 1024;
constexpr UINT32 kScreenHeight = 768;
// The display's 1024 x 768 mode.
constexpr UINT32 kMode1024 = 2;
constexpr UINT32 kMode800 = 1;

inline sim::ConsoleConfig ConsoleWith(bool KeyCodeInput) {
  sim::ConsoleConfig Config;
  Config.KeyCodeInput = KeyCodeInput;
  return Config;
}

inline sim::DisplayConfig Display1024() {
  sim::DisplayConfig Config;
  Config.InitialMode = kMode1024;
  return Config;
}

// A straight colour as the display shows it (opaque pixels only).
inline UINT32 ScreenColor(const sim::Display &Display, UINT32 X, UINT32 Y) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = Display.Pixel(X, Y);
  return (UINT32)P.Red << 16 | (UINT32)P.Green << 8 | P.Blue;
}

inline bool Near(UINT32 A, UINT32 B, int Tolerance) {
  for (int Shift = 0; Shift < 24; Shift += 8) {
    int Da = (int)((A >> Shift) & 0xFF) - (int)((B >> Shift) & 0xFF);
    if (Da > Tolerance || -Da > Tolerance) {
      return false;
    }
  }
  return true;
}

// Counts the draws of its view.
class CountingComponent : public CComponent {
 public:
  static CountingComponent *Create() { return new CountingComponent(); }
  VOID Draw(CSurface *Surface) override { Draws++; }
  BOOLEAN DrawsContent() const override { return TRUE; }
  int Draws = 0;
};

// Records the dispatched actions.
class ActionRecorder : public CKeyListener {
 public:
  VOID OnKey(UINT32 Action) override { Actions.push_back(Action); }
  std::vector<UINT32> Actions;
};

// Records the pointer transitions by name.
class PointerRecorder : public CPointerListener {
 public:
  VOID OnPointerMove(INT32 X, INT32 Y, UINT32) override { Calls.push_back("move"); }
  VOID OnLeftDown(INT32 X, INT32 Y, UINT32) override { Calls.push_back("left down"); }
  VOID OnLeftUp(INT32 X, INT32 Y, UINT32) override { Calls.push_back("left up"); }
  VOID OnRightDown(INT32 X, INT32 Y, UINT32) override { Calls.push_back("right down"); }
  VOID OnRightUp(INT32 X, INT32 Y, UINT32) override { Calls.push_back("right up"); }
  VOID OnOtherButton(INT32 X, INT32 Y, UINT32) override { Calls.push_back("other"); }
  std::vector<std::string> Calls;
};

// A pointer source that hands out the queued states one per read.
struct QueuedPointer {
  std::vector<POINTER_STATE> States;
  size_t Next = 0;
  int Reads = 0;
  int Updates = 0;
  static EFI_STATUS Read(VOID *Source, POINTER_STATE *State) {
    auto *Self = static_cast<QueuedPointer *>(Source);
    Self->Reads++;
    if (Self->Next >= Self->States.size()) {
      return EFI_NOT_READY;
    }
    *State = Self->States[Self->Next++];
    return EFI_SUCCESS;
  }
  static VOID Update(VOID *Source) { static_cast<QueuedPointer *>(Source)->Updates++; }
  void Register() { GetApplication()->SetPointerSource(this, Read, Update); }
};

class ToolkitTest : public ::testing::Test {
 protected:
  explicit ToolkitTest(bool KeyCodeInput = true) : Con(M.OwnForBoot<sim::Console>(ConsoleWith(KeyCodeInput))) {}

  void SetUp() override {
    ASSERT_EQ(Con.Install(), EFI_SUCCESS);
    ASSERT_EQ(Con.PublishInSystemTable(), EFI_SUCCESS);
    ASSERT_EQ(Display.Install(), EFI_SUCCESS);
  }

  // The tree goes before the machine, so that the components' own members
  // are destroyed with them.
  void TearDown() override { TearDownScreen(); }

  // The screen set up as the front end does it.
  void SetUpToolkitScreen() {
    GetScreen()->SetGraphicsOutput(Display.Gop(), kScreenWidth, kScreenHeight);
    ASSERT_EQ(SetUpScreen(), EFI_SUCCESS);
  }

  CView *Content() { return GetRootComponent()->ContentView(); }
  CWindowManager *Manager() { return GetWindowManager(); }

  // A view under Parent with the given geometry and background (0: none).
  static CView *MakeView(CView *Parent, INT32 X, INT32 Y, INT32 W, INT32 H, UINT32 Background = 0) {
    CView *View = CView::Create(Parent);
    View->SetX(X);
    View->SetY(Y);
    View->SetWidth(W);
    View->SetHeight(H);
    if (Background != 0) {
      View->SetBackgroundColor(Background);
    }
    return View;
  }

  // Runs Passes passes of CApplication::Run; Each runs at the end of every
  // pass (before the next input is read).
  void RunPasses(int Passes, std::function<void(int)> Each = {}) {
    struct Driver {
      int Left;
      int Pass = 0;
      std::function<void(int)> Each;
      static VOID Observe(VOID *Context) {
        auto *Self = static_cast<Driver *>(Context);
        if (Self->Each) {
          Self->Each(Self->Pass);
        }
        Self->Pass++;
        if (--Self->Left <= 0) {
          GetApplication()->Quit();
        }
      }
    } D{Passes, 0, std::move(Each)};
    GetApplication()->SetEndOfPassObserver(Driver::Observe, &D);
    GetApplication()->Run();
    GetApplication()->SetEndOfPassObserver(NULL, NULL);
  }

  // The render and composite of one pass.
  void Draw() {
    Manager()->HandleEvent(EVENT_KIND_REPAINT, 0);
    Manager()->HandleEvent(EVENT_KIND_DIRTY_RECTS, 1);
  }

  void PushKey(const char *Name) { Con.PushKeyNow(*sim::KeyFromName(Name)); }

  sim::Machine M;
  sim::Console &Con;
  sim::Display &Display = M.OwnForBoot<sim::Display>(Display1024());
};

}  // namespace toolkit::testing
