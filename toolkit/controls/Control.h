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

#include "platform/Protocol/KeyCodeInput.h"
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
// Layout parameters 340-347; the containers of the core read 342-347 as
// their layout values 0-5.
constexpr UINTN LAYOUT_PARAMETER_COUNT = 8;
constexpr UINTN LAYOUT_VALUE_COUNT = 6;
constexpr UINTN LAYOUT_VALUE_FIRST_PARAMETER = 2;
// Slots 0-4 may show a firmware-volume file instead of a package image.
constexpr UINTN FILE_IMAGE_SLOT_COUNT = 5;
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
constexpr UINT32 PROPERTY_ALIGNMENT = 312;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_FILE = 313;
constexpr UINT32 PROPERTY_FOCUSED_TEXT_COLOR = 314;
constexpr UINT32 PROPERTY_DISABLED_TEXT_COLOR = 315;
constexpr UINT32 PROPERTY_HOVERED_TEXT_COLOR = 316;
constexpr UINT32 PROPERTY_HOVERED_FOCUSED_TEXT_COLOR = 317;
constexpr UINT32 PROPERTY_HORIZONTAL_MARGIN = 322;
constexpr UINT32 PROPERTY_VERTICAL_MARGIN = 323;
constexpr UINT32 PROPERTY_FOCUSED_IMAGE_FILE = 324;
constexpr UINT32 PROPERTY_HOVERED_IMAGE_FILE = 326;
constexpr UINT32 PROPERTY_HOVERED_FOCUSED_IMAGE_FILE = 327;
constexpr UINT32 PROPERTY_ALPHA = 329;
constexpr UINT32 PROPERTY_AUTO_HEIGHT = 330;
constexpr UINT32 PROPERTY_AUTO_WIDTH = 331;
constexpr UINT32 PROPERTY_AUTO_SIZE = 332;
constexpr UINT32 PROPERTY_FOCUSABLE = 335;
constexpr UINT32 PROPERTY_FOCUSED_BACKGROUND = 336;
constexpr UINT32 PROPERTY_HOVERED_BACKGROUND = 337;
constexpr UINT32 PROPERTY_HOVERED_FOCUSED_BACKGROUND = 338;
constexpr UINT32 PROPERTY_DISABLED_BACKGROUND = 339;
constexpr UINT32 PROPERTY_FIRST_LAYOUT_PARAMETER = 340;
constexpr UINT32 PROPERTY_FIRST_LAYOUT_VALUE = 342;
constexpr UINT32 PROPERTY_LINK_FLAGGING = 366;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_PACKAGE = 367;
constexpr UINT32 PROPERTY_NORMAL_IMAGE_ID = 372;
constexpr UINT32 PROPERTY_FIRST_ICON_PACKAGE = 377;
constexpr UINT32 PROPERTY_FIRST_ICON_ID = 382;
constexpr UINT32 PROPERTY_LAST_ICON_ID = 386;
constexpr UINT32 PROPERTY_BORDER_ENABLE = 393;
constexpr UINT32 PROPERTY_FILL_ENABLE = 394;
constexpr UINT32 PROPERTY_SHADOW_ENABLE = 395;
constexpr UINT32 PROPERTY_FORWARD_KEYS = 409;
constexpr UINT32 PROPERTY_FIRST_FILL_COLOR = 1000;
constexpr UINT32 PROPERTY_FIRST_BORDER_COLOR = 1005;
constexpr UINT32 PROPERTY_EXTRA_COLOR = 1024;

// (context, event, argument); a context of 0 or -1 is none.
typedef VOID (*CONTROL_CALLBACK)(VOID *Context, UINT32 Event, UINTN Argument);

// False while a page slides: the periodic refresh of controls then asks no
// driver for values.
extern BOOLEAN ControlRefreshEnabled;

// Frees the pool buffer *Holder names, if any, and clears the pointer; a
// null Holder does nothing.
VOID FreeAndNull(VOID **Holder);

// Which of the five visual states a control is drawn in.
UINTN PickLook(UINT32 State, BOOLEAN Hovered, BOOLEAN Focused);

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

  // Takes over Data (pool memory) and frees the previous value; the
  // buffer already held is kept.
  virtual VOID SetValue(VOID *Data, UINTN Size);
  // Option data, freed by its content code (201, 202, 205).
  VOID SetDataKind(UINT32 Kind) { m_dataKind = Kind; }
  UINT32 DataKind() const { return m_dataKind; }
  VOID SetOptionData(VOID *Data);
  VOID *OptionData() const { return m_optionData; }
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
  VOID SetCallbackContext(VOID *Context) { m_callbackContext = Context; }
  VOID *GetCallbackContext() const { return m_callbackContext; }
  CONTROL_CALLBACK GetCallback() const { return m_callback; }
  // A callback with a context that is neither 0 nor -1.
  BOOLEAN HasCallback() const;
  // Calls the callback when there is one (HasCallback).
  VOID Notify(UINT32 Event, UINTN Argument);
  // The usual firing rule: HasCallback and a focusable inner view.
  BOOLEAN MayFire() const;
  VOID Fire(UINT32 Event, UINTN Argument);
  // Calls a set callback whatever the context (pages and static texts).
  VOID CallCallback(UINT32 Event, UINTN Argument);

  // Enter or a click; the base does nothing.
  virtual VOID Activate() {}
  // Event 9 with a null argument under the usual rule.
  VOID FireActivated();
  // Action 9 activates; the others go to HandleAction.
  BOOLEAN HandleActivateKey(UINT32 Action);
  // Fill and border colours of the current visual state.
  virtual VOID UpdateVisualState();
  // The view the control's children go under; the base has none.
  virtual CView *GetExtraView() const { return NULL; }

  VOID SetFocusable(BOOLEAN On);
  BOOLEAN IsPressed() const { return m_pressed; }
  VOID SetPressed(BOOLEAN On) { m_pressed = On; }
  // Image slots 1-4 present (index 1-4; 0 unused).
  BOOLEAN HasImage(UINTN Slot) const { return Slot > 0 && Slot < FILE_IMAGE_SLOT_COUNT ? m_imageFlags[Slot] : FALSE; }

  // The key being dispatched; null with RequireKeyDevice when keys do not
  // come from the key-code input.
  const KEY_RECORD *GetKeyRecord(BOOLEAN RequireKeyDevice) const;
  CHAR16 GetKeyChar() const;
  UINT16 GetKeyScanCode() const;
  // To every key listener of the application (empty places skipped).
  VOID QueryFocus(UINT32 Kind, CView **Found) const;
  VOID MoveFocusRun(CView **Views, UINTN Count) const;
  VOID InsertFocusRun(CView *After, CView **Views, UINTN Count) const;
  VOID RemoveFocusRun(CView *First, CView **Views, UINTN Count) const;

  // With a non-zero id the package GUID and id of the slot; with id 0 the
  // slot's firmware-volume file GUID (a length under 16 is refused).
  // Nothing is drawn at once.
  VOID SetImageSlot0(UINTN Length, const VOID *Guid, UINT16 Id) { SetImageSlot(0, Length, Guid, Id); }
  VOID SetImageSlot1(UINTN Length, const VOID *Guid, UINT16 Id) { SetImageSlot(1, Length, Guid, Id); }
  VOID SetImageSlot3(UINTN Length, const VOID *Guid, UINT16 Id) { SetImageSlot(3, Length, Guid, Id); }
  // The typeface file of the control's text; under 16 bytes is refused.
  VOID SetFontGuid(UINTN Length, const VOID *Guid);
  // The font GUID of 309, or null without one.
  const EFI_GUID *FontGuid() const { return m_hasFontFile ? &m_fontFile : NULL; }
  const EFI_GUID *ImageFile(UINTN Slot) const {
    return Slot < FILE_IMAGE_SLOT_COUNT && m_hasImageFile[Slot] ? &m_imageFiles[Slot] : NULL;
  }
  CView *NearestContainer() const { return m_nearestContainer; }

  // Adds the control's view to every focus list.
  VOID RegisterFocusable();

  BOOLEAN IsHovered() const { return m_hovered; }
  BOOLEAN IsFocused() const { return m_focused; }

  UINT32 TextColor(UINTN Look) const { return Look < LOOK_COUNT ? m_textColors[Look] : 0; }
  UINT32 BackgroundColor(UINTN Look) const { return Look < LOOK_COUNT ? m_backgroundColors[Look] : 0; }
  const EFI_GUID &ImagePackage(UINTN Slot) const { return m_imagePackages[Slot < IMAGE_SLOT_COUNT ? Slot : 0]; }
  UINT16 ImageId(UINTN Slot) const { return Slot < IMAGE_SLOT_COUNT ? m_imageIds[Slot] : 0; }
  UINT32 FillColorOf(UINTN Look) const { return Look < LOOK_COUNT ? m_fillColors[Look] : 0; }
  UINT32 BorderColorOf(UINTN Look) const { return Look < LOOK_COUNT ? m_borderColors[Look] : 0; }
  UINT32 ExtraColor() const { return m_extraColor; }
  UINT32 Alignment() const { return m_alignment; }
  INT32 LayoutParameter(UINTN Index) const { return Index < LAYOUT_PARAMETER_COUNT ? m_layoutParameters[Index] : 0; }
  INT32 LayoutValue(UINTN Index) const {
    return Index < LAYOUT_VALUE_COUNT ? m_layoutParameters[Index + LAYOUT_VALUE_FIRST_PARAMETER] : 0;
  }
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

  // Shared overrides the concrete classes put in place of the base ones.
  VOID ImageButtonHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID ImageButtonHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit);
  VOID ControlFocusGainedRedraw();
  VOID ControlFocusLostRedraw();
  VOID ControlSetStateRedraw(UINT32 State);
  VOID ControlClickActivate();
  // The visual state the flags give now.
  UINTN CurrentLook() const { return PickLook(m_state, m_hovered, m_focused); }
  // Frees what a property list allocated; the embedded GUIDs are cleared.
  VOID FreePropertyBuffers();
  VOID SetImageFlag(UINTN Slot, BOOLEAN On) {
    if (Slot < FILE_IMAGE_SLOT_COUNT) {
      m_imageFlags[Slot] = On;
    }
  }
  VOID SetImageSlot(UINTN Slot, UINTN Length, const VOID *Guid, UINT16 Id);
  VOID SetBackgroundColorOf(UINTN Look, UINT32 Argb) {
    if (Look < LOOK_COUNT) {
      m_backgroundColors[Look] = Argb;
    }
  }
  // The design-screen factors (screen width / 1024, height / 768); 1.0
  // until the screen is set.
  static float HorizontalScale();
  static float VerticalScale();
  static BOOLEAN IsViewFlagOn(CView *View, UINT32 Property);

  UINT32 m_state = CONTROL_STATE_NORMAL;
  CHAR16 *m_texts[CONTROL_TEXT_COUNT] = {};
  BOOLEAN m_hovered = FALSE;
  BOOLEAN m_focused = FALSE;

 private:
  VOID ApplyBaseProperty(const PROPERTY_RECORD *Record);
  VOID ShowSlotImage(UINTN Slot);
  VOID SetCursorImage(UINT32 Id);
  // The first ancestor of the inner view with a controller, remembered.
  CView *FindNearestContainer();

  BOOLEAN m_imageFlags[FILE_IMAGE_SLOT_COUNT] = {};
  BOOLEAN m_pressed = FALSE;
  UINT32 m_dataKind = 0;
  VOID *m_optionData = NULL;
  UINT32 m_fillColors[LOOK_COUNT] = {};
  UINT32 m_borderColors[LOOK_COUNT] = {};
  UINT32 m_extraColor = 0;
  UINT32 m_alignment = 0;
  CView *m_nearestContainer = NULL;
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
  // The file GUIDs and the font GUID are the control's own 16-byte copies,
  // so a label that points at one never reads a freed buffer.
  EFI_GUID m_imageFiles[FILE_IMAGE_SLOT_COUNT] = {};
  BOOLEAN m_hasImageFile[FILE_IMAGE_SLOT_COUNT] = {};
  EFI_GUID m_fontId = {};
  EFI_GUID m_fontFile = {};
  BOOLEAN m_hasFontFile = FALSE;
  UINT32 m_fontSize = 0;
  INT32 m_layoutParameters[LAYOUT_PARAMETER_COUNT] = {};
  CAnimation m_animation;
  CView *m_animatedView = NULL;
  INT32 m_fromX = 0;
  INT32 m_fromY = 0;
  INT32 m_toX = 0;
  INT32 m_toY = 0;
};
