// The toolkit's classes, for headers that only pass them around.
#pragma once

#include "gfx/Forward.h"

class CApplication;
class CComponent;
class CKeyListener;
class CLayout;
class CPointerListener;
class CRootComponent;
class CScreen;
class CSurface;
class CUpdateList;
class CView;
class CViewListener;
class CWindowManager;
struct COMPONENT_CLASS;
