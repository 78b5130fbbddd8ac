// The toolkit's classes, for headers that only pass them around.
#pragma once

#include "gfx/Forward.h"

class CAnimation;
class CAnimationManager;
class CApplication;
class CComponent;
class CDragTracker;
class CFocusManager;
class CKeyListener;
class CLayout;
class CPointerDispatcher;
class CPointerListener;
class CRootComponent;
class CScreen;
class CSurface;
class CUpdateList;
class CView;
class CViewListener;
class CViewTimerManager;
class CWindowManager;
struct COMPONENT_CLASS;
