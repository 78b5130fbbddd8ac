// The base of the concrete controls: state, hover and focus, a callback,
// a value, the per-state looks from the base properties, and a 100-ms
// animation that slides one chosen view.
//
//   CControl *Control = CControl::Create(Parent);   // two references
//   Control->DropReference();                       // the view keeps one
//   Control->ApplyProperties(List);
//   Control->SetCallback(OnActivate, Context);
//   Control->SetState(CONTROL_STATE_NORMAL);
//
// A new control draws no frame: its margins, corner radius and colours are
// 0, its shadow margin 3, and its view's draw flags are off, until its
// properties or its class turn drawing on.
#pragma once

#include "toolkit/Animation.h"
#include "toolkit/controls/ControlObject.h"
#include "toolkit/controls/PropertyRecord.h"

constexpr UINT32 CONTROL_STATE_NORMAL = 0;
constexpr UINT32 CONTROL_STATE_DISABLED = 1;
constexpr UINT32 CONTROL_STATE_HIDDEN = 2;

// Indexes of the per-state colours.
constexpr UINTN LOOK_NORMAL = 0;
constexpr UINTN LOOK_FOCUSED = 1;
constexpr UINTN LOOK_DISABLED = 2;
constexpr UINTN LOOK_HOVERED = 3;
constexpr UINTN LOOK_HOVERED_FOCUSED = 4;
constexpr UINTN LOOK_COUNT = 5;

// Image slots: 0-4 the view's images by state, 5-9 the icons.
constexpr UINTN IMAGE_SLOT_COUNT = 10;
constexpr UINTN IMAGE_SLOT_FIRST_ICON = 5;
constexpr UINTN LAYOUT_VALUE_COUNT = 6;
constexpr UINTN CONTROL_TEXT_COUNT = 4;

// The cursor's images in the setup's image package.
constexpr UINT32 CURSOR_ARROW_IMAGE_ID = 2560;
constexpr UINT32 CURSOR_HAND_IMAGE_ID = 2561;

// Base property ids.
constexpr UINT32 PROPERTY_X = 301;
constexpr UINT32 PROPERTY_Y = 302;
constexpr UINT32 PROPERTY_WIDTH = 303;
constexpr UINT32 PROPERTY_HEIGHT = 304;
constexpr UINT32 PROPERTY_TEXT_COLOR = 305;
constexpr UINT32 PROPERTY_BACKGROUND_COLOR = 306;
constexpr UINT32 PROPERTY_FONT_ID = 308;
constexpr UINT32 PROPERTY_FONT_FILE = 309;
constexpr UINT32 PROPERTY_FONT_SIZE = 310;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_FILE = 313;
constexpr UINT32 PROPERTY_FOCUSED_TEXT_COLOR = 314;
constexpr UINT32 PROPERTY_HOVERED_FOCUSED_TEXT_COLOR = 317;
constexpr UINT32 PROPERTY_HORIZONTAL_MARGIN = 322;
constexpr UINT32 PROPERTY_VERTICAL_MARGIN = 323;
constexpr UINT32 PROPERTY_FOCUSED_IMAGE_FILE = 324;
constexpr UINT32 PROPERTY_HOVERED_IMAGE_FILE = 326;
constexpr UINT32 PROPERTY_HOVERED_FOCUSED_IMAGE_FILE = 327;
constexpr UINT32 PROPERTY_FOCUSED_BACKGROUND = 336;
constexpr UINT32 PROPERTY_DISABLED_BACKGROUND = 339;
constexpr UINT32 PROPERTY_FIRST_LAYOUT_VALUE = 342;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_PACKAGE = 367;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_ID = 372;
constexpr UINT32 PROPERTY_FIRST_ICON_PACKAGE = 377;
constexpr UINT32 PROPERTY_FIRST_ICON_ID = 382;
constexpr UINT32 PROPERTY_LAST_ICON_ID = 386;

// (context, event, argument); a context of 0 or -1 is none.
typedef VOID (*CONTROL_CALLBACK)(VOID *Context, UINT32 Event, UINTN Argument);

class CControl : public CControlObject, public CAnimationListener {
 public:
  static constexpr UINT32 kAnimationMilliseconds = 100;
  static constexpr INT32 kShadowMargin = 3;

  static CControl *Create(CView *Parent);

  // Frees the value, the texts and the animation's slot; what a subclass
  // allocated is its own to free. Safe to run twice.
  virtual VOID Destroy();

  // Keeps the list and applies the base ids in list order; a record too
  // short for its value is passed over.
  virtual VOID ApplyProperties(PROPERTY_RECORD *List);
  PROPERTY_RECORD *PropertyList() const { return m_propertyList; }

  // Takes over Data (pool memory) and frees the previous value.
  virtual VOID SetValue(VOID *Data, UINTN Size);
  VOID *Value() const { return m_value; }
  UINTN ValueSize() const { return m_valueSize; }
  VOID SetValueType(UINT32 Type) { m_valueType = Type; }
  UINT32 ValueType() const { return m_valueType; }

  // The view is visible unless hidden and enabled only when normal.
  virtual VOID SetState(UINT32 State);
  UINT32 State() const { return m_state; }

  VOID SetCallback(CONTROL_CALLBACK Callback, VOID *Context) {
    m_callback = Callback;
    m_callbackContext = Context;
  }
  // A callback with a context that is neither 0 nor -1.
  BOOLEAN HasCallback() const;
  // Calls the callback when there is one (HasCallback).
  VOID Notify(UINT32 Event, UINTN Argument);

  // Adds the control's view to every focus list.
  VOID RegisterFocusable();

  BOOLEAN IsHovered() const { return m_hovered; }
  BOOLEAN IsFocused() const { return m_focused; }

  UINT32 TextColor(UINTN Look) const { return Look < LOOK_COUNT ? m_textColors[Look] : 0; }
  UINT32 BackgroundColor(UINTN Look) const { return Look < LOOK_COUNT ? m_backgroundColors[Look] : 0; }
  VOID SetBackgroundColor(UINTN Look, UINT32 Argb) {
    if (Look < LOOK_COUNT) {
      m_backgroundColors[Look] = Argb;
    }
  }
  const EFI_GUID &ImagePackage(UINTN Slot) const { return m_imagePackages[Slot < IMAGE_SLOT_COUNT ? Slot : 0]; }
  UINT16 ImageId(UINTN Slot) const { return Slot < IMAGE_SLOT_COUNT ? m_imageIds[Slot] : 0; }
  // The firmware-volume file of a view image slot (zero when none).
  const EFI_GUID &ImageFile(UINTN Slot) const { return m_imageFiles[Slot < IMAGE_SLOT_COUNT ? Slot : 0]; }
  INT32 LayoutValue(UINTN Index) const { return Index < LAYOUT_VALUE_COUNT ? m_layoutValues[Index] : 0; }
  const EFI_GUID &FontId() const { return m_fontId; }
  UINT32 FontSize() const { return m_fontSize; }

  // Slides View from its position to (X, Y) over 100 ms (cubic).
  VOID AnimateView(CView *View, INT32 X, INT32 Y);
  CAnimation &Animation() { return m_animation; }
  CView *AnimatedView() const { return m_animatedView; }

  BOOLEAN HandleAction(UINT32 Action) override;
  VOID HandleEvent(UINT32 Code) override;
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnFocusGained() override;
  VOID OnFocusLost() override;

 protected:
  CControl();
  ~CControl() override;
  BOOLEAN Construct(CView *Parent);

  VOID AnimationStep(UINT32 Id, double Eased) override;
  VOID AnimationFinished(UINT32 Id) override;

  UINT32 m_state = CONTROL_STATE_NORMAL;
  CHAR16 *m_texts[CONTROL_TEXT_COUNT] = {};

 private:
  VOID ApplyBaseProperty(const PROPERTY_RECORD *Record);
  VOID ShowSlotImage(UINTN Slot);
  VOID SetCursorImage(UINT32 Id);

  BOOLEAN m_hovered = FALSE;
  BOOLEAN m_focused = FALSE;
  CONTROL_CALLBACK m_callback = NULL;
  VOID *m_callbackContext = NULL;
  UINT32 m_valueType = 0;
  VOID *m_value = NULL;
  UINTN m_valueSize = 0;
  PROPERTY_RECORD *m_propertyList = NULL;
  UINT32 m_textColors[LOOK_COUNT] = {};
  UINT32 m_backgroundColors[LOOK_COUNT] = {};
  EFI_GUID m_imagePackages[IMAGE_SLOT_COUNT] = {};
  UINT16 m_imageIds[IMAGE_SLOT_COUNT] = {};
  EFI_GUID m_imageFiles[IMAGE_SLOT_COUNT] = {};
  EFI_GUID m_fontId = {};
  EFI_GUID m_fontFile = {};
  UINT32 m_fontSize = 0;
  INT32 m_layoutValues[LAYOUT_VALUE_COUNT] = {};
  CAnimation m_animation;
  CView *m_animatedView = NULL;
  INT32 m_fromX = 0;
  INT32 m_fromY = 0;
  INT32 m_toX = 0;
  INT32 m_toY = 0;
};
