// The controller of the screen's content view. It holds the full-screen
// root view, whose three children are, bottom to top, the content view
// (the front end's pages go under it), the tooltip bubble and the cursor.
#pragma once

#include "toolkit/Component.h"

class CRootComponent : public CComponent {
 public:
  // Builds the root tree for a screen of Width x Height pixels, in this
  // order: the root view (no content), the content view, the tooltip, the
  // cursor, and this component as the content view's controller. On
  // failure nothing of it is left.
  EFI_STATUS BuildRoot(UINT32 Width, UINT32 Height);
  // Destroys the whole tree (the content view lets go of this component
  // first) and forgets its views.
  VOID DestroyRoot();

  CView *RootView() const { return m_rootView; }
  CView *ContentView() const { return GetView(); }
  CComponent *CursorComponent() const { return m_cursor; }
  CComponent *TooltipComponent() const { return m_tooltip; }
  UINT32 ScreenWidth() const { return m_screenWidth; }
  UINT32 ScreenHeight() const { return m_screenHeight; }

 protected:
  ~CRootComponent() override;

 private:
  friend CRootComponent *GetRootComponent(VOID);
  friend CRootComponent *FindRootComponent(VOID);
// The root component when one was made, else null (none is made).
CRootComponent *FindRootComponent(VOID);

  CRootComponent() = default;

  CView *m_rootView = NULL;
  CComponent *m_cursor = NULL;
  CComponent *m_tooltip = NULL;
  UINT32 m_screenWidth = 0;
  UINT32 m_screenHeight = 0;
};

// The one root component, made on first use (null when memory is short).
CRootComponent *GetRootComponent(VOID);
// The root component when one was made, else null (none is made).
CRootComponent *FindRootComponent(VOID);
