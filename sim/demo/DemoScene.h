// The scenes of the toolkit demo. A scene builds its views under the
// content view and takes the keys the demo's listener passes on.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"

struct DEMO_SCENE {
  const CHAR16 *Name;
  // FALSE when the scene could not be built.
  BOOLEAN (*Build)(CView *Content);
  // The engine action of a key with the key's scan code and character.
  VOID (*OnKey)(UINT32 Action, UINT16 ScanCode, CHAR16 Char);
  // After each pass of the loop; may be null.
  VOID (*OnPass)(VOID);
  // After the screen is taken down (the scene's controls are gone); may
  // be null.
  VOID (*TearDown)(VOID);
};

// The scene of that name; null when there is none.
const DEMO_SCENE *FindDemoScene(const CHAR16 *Name);

// The views scene: colours, alpha, clipping, rotation, a colour matrix and
// the 2D layer's shapes, image and text.
extern const DEMO_SCENE gViewsScene;
// The input scene: focus, hover, clicks, a drag, view and callback timers,
// an animation and images from the machine's volumes, flash and image
// package.
extern const DEMO_SCENE gInputScene;
// The rows scene: static texts and menu items in their looks, and a setup
// frame with a tab strip and two sliding pages of rows.
extern const DEMO_SCENE gRowsScene;
// The controls scene: a list with a tree, icon buttons, a line graph and
// an area chart, sliding pages, the fan-curve editor and a help text.
extern const DEMO_SCENE gControlsScene;
