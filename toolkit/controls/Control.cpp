/*
 * Implements the shared behaviour of controls: property records and setters fill in colours,
 * images and view settings, and input, focus and state changes update flags, inform the nearest
 * container and may reach the callback. The plain handlers only track and report, while the
 * ImageButton and Control...Redraw variants call them first and then refresh the colours through
 * UpdateVisualState. Callers pick among Notify, Fire and CallCallback by how strict the conditions
 * for a call should be. The control also holds a reference to the one view it is sliding, from
 * AnimateView until the slide finishes, is replaced or the control is destroyed.
 */
#include "toolkit/controls/Control.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/ValueText.h"

namespace {
// Engine actions and the events the base posts for them.
struct ACTION_EVENT {
  UINT32 Action;
  UINT32 Event;
};
// HandleAction searches this table; an action without a row is reported as not handled.
constexpr ACTION_EVENT kActionEvents[] = {
    {ACTION_LEFT, EVENT_MOVE_LEFT},     {ACTION_RIGHT, EVENT_MOVE_RIGHT},   {ACTION_UP, EVENT_MOVE_UP},
    {ACTION_DOWN, EVENT_MOVE_DOWN},     {ACTION_PAGE_UP, EVENT_PAGE_UP},    {ACTION_PAGE_DOWN, EVENT_PAGE_DOWN},
    {ACTION_ENTER, EVENT_ENTER},        {ACTION_HOME, EVENT_HOME},          {ACTION_END, EVENT_END},
};

// Image slots of the ids that show an image in the own view (slot 2 has none).
constexpr UINTN kNoSlot = (UINTN)-1;
// Turns a property id into an image slot relative to the first id of its group. With First = 367,
// id 370 gives slot 3 and id 369 gives kNoSlot. An id below First wraps to a huge unsigned number
// and also ends in the default case.
UINTN ViewImageSlot(UINT32 Id, UINT32 First) {
  switch (Id - First) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 3:
      return 3;
    case 4:
      return 4;
    default:
      return kNoSlot;
  }
}

// The index is the image slot. The 0 at slot 2 is a gap that ApplyBaseProperty skips.
constexpr UINT32 kFileImageIds[] = {PROPERTY_NORMAL_IMAGE_FILE, PROPERTY_FOCUSED_IMAGE_FILE, 0,
                                     PROPERTY_HOVERED_IMAGE_FILE, PROPERTY_HOVERED_FOCUSED_IMAGE_FILE};

constexpr UINT32 kDefaultTextColor = 0xFF404040;
// Indexed by the LOOK_ constants: normal, focused, disabled, hovered, hovered and focused. A 0
// means the look has no colour of its own, and UpdateVisualState then leaves the current one in
// place.
constexpr UINT32 kDefaultFillColors[LOOK_COUNT] = {0xFFFFFFFF, 0xFFF2B700, 0, 0xFFF2B700, 0};
constexpr UINT32 kDefaultBorderColors[LOOK_COUNT] = {0x33FFFFFF, 0x33FFFFFF, 0x0CFFFFFF, 0x33FFFFFF, 0};
constexpr UINT32 ACTION_ACTIVATE = 9;

// Any non-zero byte counts as TRUE. When the record cannot be read, On is left untouched.
BOOLEAN ReadBoolean(const PROPERTY_RECORD *Record, BOOLEAN *On) {
  UINT8 Byte;
  if (!PropertyReadUint8(Record, &Byte)) {
    return FALSE;
  }
  *On = Byte != 0;
  return TRUE;
}
}  // namespace

BOOLEAN ControlRefreshEnabled = TRUE;

// Takes the address of the pointer so that it can be cleared after the free, which makes a second
// call harmless.
VOID FreeAndNull(VOID **Holder) {
  if (Holder != NULL && *Holder != NULL) {
    FreePool(*Holder);
    *Holder = NULL;
  }
}

// Disabled wins over hover and focus: a disabled control that is both still gets LOOK_DISABLED,
// while a normal one gets LOOK_HOVERED_FOCUSED. The hidden state is not singled out and falls
// through to the hover and focus checks.
UINTN PickLook(UINT32 State, BOOLEAN Hovered, BOOLEAN Focused) {
  if (State == CONTROL_STATE_DISABLED) {
    return LOOK_DISABLED;
  }
  if (Hovered && Focused) {
    return LOOK_HOVERED_FOCUSED;
  }
  if (Hovered) {
    return LOOK_HOVERED;
  }
  return Focused ? LOOK_FOCUSED : LOOK_NORMAL;
}

CControl *CControl::Create(CView *Parent) {
  CControl *Control = new CControl();
  if (Control == NULL) {
    return NULL;
  }
  if (!Control->Construct(Parent)) {
    // The destructor runs CControl::Destroy, so Destroy has to cope with a control whose
    // construction stopped early.
    delete Control;
    return NULL;
  }
  return Control;
}

CControl::CControl() {
  for (UINTN Slot = 0; Slot < IMAGE_SLOT_COUNT; Slot++) {
    // Every slot starts with the setup's package, so a property list that gives just an image id
    // already names a complete image.
    m_imagePackages[Slot] = gSetupImagePackageGuid;
  }
  m_textColors[LOOK_NORMAL] = kDefaultTextColor;
  for (UINTN Look = 0; Look < LOOK_COUNT; Look++) {
    m_fillColors[Look] = kDefaultFillColors[Look];
    m_borderColors[Look] = kDefaultBorderColors[Look];
  }
  m_animation.SetDuration(kAnimationMilliseconds);
  m_animation.SetEasing(EaseInCubic);
  m_animation.SetListener(this, 0);
}

CControl::~CControl() { CControl::Destroy(); }

BOOLEAN CControl::Construct(CView *Parent) {
  // The base must be constructed first, because the settings below go to the view that GetView()
  // returns.
  if (!CControlObject::Construct(Parent)) {
    return FALSE;
  }
  SetCornerRadius(0);
  SetShadowMargin(kShadowMargin);
  SetFillColor(0);
  SetOutlineColor(0);
  SetMargins(0, 0);
  CView *View = GetView();
  View->SetAcceptsPointer(TRUE);
  View->SetProperty(kViewDrawBorder, VIEW_PROPERTY_VALUE::OfNumber(0));
  View->SetProperty(kViewDrawFill, VIEW_PROPERTY_VALUE::OfNumber(0));
  View->SetProperty(kViewDrawShadow, VIEW_PROPERTY_VALUE::OfNumber(0));
  return TRUE;
}

VOID CControl::Destroy() {
  FreeAndNull(&m_value);
  m_valueSize = 0;
  // The kind tells FreeValueData how to release the data, so m_dataKind has to describe the data
  // held at this moment.
  FreeValueData(m_optionData, m_dataKind);
  m_optionData = NULL;
  FreePropertyBuffers();
  for (UINTN Index = 0; Index < CONTROL_TEXT_COUNT; Index++) {
    if (m_texts[Index] != NULL) {
      FreePool(m_texts[Index]);
      m_texts[Index] = NULL;
    }
  }
  // The animation is unregistered before the view is released, so the slide is ended before the
  // control gives up its reference.
  m_animation.Unregister();
  if (m_animatedView != NULL) {
    m_animatedView->Release();
    m_animatedView = NULL;
  }
}

//
// Properties.
//

VOID CControl::FreePropertyBuffers() {
  for (UINTN Slot = 0; Slot < FILE_IMAGE_SLOT_COUNT; Slot++) {
    m_imageFiles[Slot] = EFI_GUID{};
    m_hasImageFile[Slot] = FALSE;
  }
  m_fontFile = EFI_GUID{};
  m_hasFontFile = FALSE;
}

// Only the file images and the font file are reset beforehand; other settings from an earlier list
// remain unless a new record replaces them. The list is kept by pointer, not copied, so it must
// live as long as PropertyList() is used. When an id occurs twice, the later record wins.
VOID CControl::ApplyProperties(PROPERTY_RECORD *List) {
  FreePropertyBuffers();
  m_propertyList = List;
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    ApplyBaseProperty(Record);
  }
}

// Single ids are handled in the switch, and ids that form runs are turned into array indexes below
// it. A value is applied only if its record could be read, so a short record leaves the earlier
// setting.
VOID CControl::ApplyBaseProperty(const PROPERTY_RECORD *Record) {
  CView *View = GetView();
  const UINT32 Id = Record->Id;
  INT32 Number;
  UINT32 Color;
  UINT16 ImageId;
  EFI_GUID Guid;
  switch (Id) {
    case PROPERTY_X:
    case PROPERTY_Y:
    case PROPERTY_WIDTH:
    case PROPERTY_HEIGHT:
      if (PropertyReadInt32(Record, &Number)) {
        if (Id == PROPERTY_X) {
          View->SetX(Number);
        } else if (Id == PROPERTY_Y) {
          View->SetY(Number);
        } else if (Id == PROPERTY_WIDTH) {
          View->SetWidth(Number);
        } else {
          View->SetHeight(Number);
        }
      }
      return;
    case PROPERTY_TEXT_COLOR:
      if (PropertyReadUint32(Record, &Color)) {
        m_textColors[LOOK_NORMAL] = Color;
        // The normal colour is also given to the view at once; the text colours of the other looks
        // are just stored.
        View->SetForegroundColor(Color);
      }
      return;
    case PROPERTY_BACKGROUND_COLOR:
      if (PropertyReadUint32(Record, &Color)) {
        m_backgroundColors[LOOK_NORMAL] = Color;
        View->SetBackgroundColor(Color);
      }
      return;
    case PROPERTY_FONT_ID:
      PropertyReadGuid(Record, &m_fontId);
      return;
    case PROPERTY_FONT_FILE:
      if (PropertyReadGuid(Record, &m_fontFile)) {
        m_hasFontFile = TRUE;
      }
      return;
    case PROPERTY_ALIGNMENT: {
      UINT8 Byte;
      if (PropertyReadUint8(Record, &Byte)) {
        m_alignment = Byte;
      }
      return;
    }
    case PROPERTY_ALPHA: {
      UINT8 Byte;
      if (PropertyReadUint8(Record, &Byte)) {
        View->SetAlpha(Byte);
      }
      return;
    }
    case PROPERTY_AUTO_HEIGHT:
    case PROPERTY_AUTO_WIDTH:
    case PROPERTY_AUTO_SIZE:
    case PROPERTY_FOCUSABLE:
    case PROPERTY_LINK_FLAGGING:
    case PROPERTY_BORDER_ENABLE:
    case PROPERTY_FILL_ENABLE:
    case PROPERTY_SHADOW_ENABLE:
    case PROPERTY_FORWARD_KEYS: {
      BOOLEAN On;
      if (!ReadBoolean(Record, &On)) {
        return;
      }
      if (Id == PROPERTY_AUTO_HEIGHT) {
        View->SetAutoSizeHeight(On);
      } else if (Id == PROPERTY_AUTO_WIDTH) {
        View->SetAutoSizeWidth(On);
      } else if (Id == PROPERTY_AUTO_SIZE) {
        View->SetAutoSize(On);
      } else if (Id == PROPERTY_FOCUSABLE) {
        View->SetFocusable(On);
      } else if (Id == PROPERTY_LINK_FLAGGING) {
        View->SetLinkMarking(On);
      } else if (Id == PROPERTY_BORDER_ENABLE) {
        View->SetProperty(kViewDrawBorder, VIEW_PROPERTY_VALUE::OfNumber(On));
      } else if (Id == PROPERTY_FILL_ENABLE) {
        View->SetProperty(kViewDrawFill, VIEW_PROPERTY_VALUE::OfNumber(On));
      } else if (Id == PROPERTY_SHADOW_ENABLE) {
        View->SetProperty(kViewDrawShadow, VIEW_PROPERTY_VALUE::OfNumber(On));
      } else {
        View->SetForwardsKeys(On);
      }
      return;
    }
    case PROPERTY_EXTRA_COLOR:
      PropertyReadUint32(Record, &m_extraColor);
      return;
    case PROPERTY_FONT_SIZE:
      PropertyReadUint32(Record, &m_fontSize);
      return;
    case PROPERTY_HORIZONTAL_MARGIN:
      if (PropertyReadInt32(Record, &Number)) {
        View->SetHorizontalMargin(Number);
        ContentView()->SetHorizontalMargin(Number);
        // SetMargins takes both margins, so the current vertical one is passed back unchanged.
        SetMargins(Number, VerticalMargin());
      }
      return;
    case PROPERTY_VERTICAL_MARGIN:
      if (PropertyReadInt32(Record, &Number)) {
        View->SetVerticalMargin(Number);
        ContentView()->SetVerticalMargin(Number);
        SetMargins(HorizontalMargin(), Number);
      }
      return;
    default:
      break;
  }
  if (Id >= PROPERTY_FOCUSED_TEXT_COLOR && Id <= PROPERTY_HOVERED_FOCUSED_TEXT_COLOR) {
    // These ids follow the order of the LOOK_ constants: 314 gives index 1, focused, and 317 gives
    // index 4, hovered and focused.
    PropertyReadUint32(Record, &m_textColors[LOOK_FOCUSED + (Id - PROPERTY_FOCUSED_TEXT_COLOR)]);
  } else if (Id >= PROPERTY_FOCUSED_BACKGROUND && Id <= PROPERTY_DISABLED_BACKGROUND) {
    // Focused, hovered, hovered-focused, disabled.
    static constexpr UINTN kLooks[] = {LOOK_FOCUSED, LOOK_HOVERED, LOOK_HOVERED_FOCUSED, LOOK_DISABLED};
    // The background ids run in a different order from the looks, hence the table: id 337 is
    // offset 1, which gives LOOK_HOVERED, index 3, and 339 gives LOOK_DISABLED, index 2.
    PropertyReadUint32(Record, &m_backgroundColors[kLooks[Id - PROPERTY_FOCUSED_BACKGROUND]]);
  } else if (Id >= PROPERTY_FIRST_LAYOUT_PARAMETER && Id < PROPERTY_FIRST_LAYOUT_PARAMETER + LAYOUT_PARAMETER_COUNT) {
    PropertyReadInt32(Record, &m_layoutParameters[Id - PROPERTY_FIRST_LAYOUT_PARAMETER]);
  } else if (Id >= PROPERTY_FIRST_FILL_COLOR && Id < PROPERTY_FIRST_FILL_COLOR + LOOK_COUNT) {
    PropertyReadUint32(Record, &m_fillColors[Id - PROPERTY_FIRST_FILL_COLOR]);
  } else if (Id >= PROPERTY_FIRST_BORDER_COLOR && Id < PROPERTY_FIRST_BORDER_COLOR + LOOK_COUNT) {
    PropertyReadUint32(Record, &m_borderColors[Id - PROPERTY_FIRST_BORDER_COLOR]);
  } else if (Id >= PROPERTY_FIRST_ICON_PACKAGE && Id < PROPERTY_FIRST_ICON_ID) {
    // Icon packages and icon ids are two parallel runs over the same slots: package 378 and id 383
    // both have offset 1 and land in slot 6.
    PropertyReadGuid(Record, &m_imagePackages[IMAGE_SLOT_FIRST_ICON + (Id - PROPERTY_FIRST_ICON_PACKAGE)]);
  } else if (Id >= PROPERTY_FIRST_ICON_ID && Id <= PROPERTY_LAST_ICON_ID) {
    PropertyReadUint16(Record, &m_imageIds[IMAGE_SLOT_FIRST_ICON + (Id - PROPERTY_FIRST_ICON_ID)]);
  } else if (ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_PACKAGE) != kNoSlot) {
    UINTN Slot = ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_PACKAGE);
    if (PropertyReadGuid(Record, &m_imagePackages[Slot])) {
      // Package and id arrive in separate records in either order, so each of them tries to show
      // the image. On a new control a package that comes first shows nothing, as its id is still
      // 0; an id that comes first shows the image from the default package, and the package record
      // then shows it again.
      ShowSlotImage(Slot);
    }
  } else if (ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_ID) != kNoSlot) {
    UINTN Slot = ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_ID);
    if (PropertyReadUint16(Record, &ImageId)) {
      m_imageIds[Slot] = ImageId;
      ShowSlotImage(Slot);
    }
  } else {
    for (UINTN Slot = 0; Slot < sizeof(kFileImageIds) / sizeof(kFileImageIds[0]); Slot++) {
      if (kFileImageIds[Slot] != 0 && kFileImageIds[Slot] == Id && PropertyReadGuid(Record, &Guid)) {
        m_imageFiles[Slot] = Guid;
        m_hasImageFile[Slot] = TRUE;
        View->SetBackgroundImageById(&m_imageFiles[Slot], 0);
      }
    }
  }
}

VOID CControl::ShowSlotImage(UINTN Slot) {
  if (m_imageIds[Slot] != 0) {
    GetView()->SetBackgroundImageById(&m_imagePackages[Slot], m_imageIds[Slot]);
  }
}

//
// Value and state.
//

VOID CControl::SetValue(VOID *Data, UINTN Size) {
  // The same buffer again is already ours: freeing it would leave the
  // control holding freed memory.
  if (Data != m_value && m_value != NULL) {
    FreePool(m_value);
  }
  // Passing NULL clears the value. With the same buffer passed again, just the size changes.
  m_value = Data;
  m_valueSize = Size;
}

VOID CControl::SetOptionData(VOID *Data) {
  // Setting the same pointer again must not free it, since the control would go on holding it.
  if (Data == m_optionData) {
    return;
  }
  // Frees the old data by the current kind, so a caller that switches to another kind must do so
  // after this call.
  FreeValueData(m_optionData, m_dataKind);
  m_optionData = Data;
}

// A non-zero Id stores an image of a package, and 0 stores a file image. Bad slots and GUID data
// shorter than an EFI_GUID are ignored. Unlike the property records, this does not show the image
// in the view.
VOID CControl::SetImageSlot(UINTN Slot, UINTN Length, const VOID *Guid, UINT16 Id) {
  if (Slot >= FILE_IMAGE_SLOT_COUNT || Guid == NULL || Length < sizeof(EFI_GUID)) {
    return;
  }
  if (Id != 0) {
    CopyMem(&m_imagePackages[Slot], Guid, sizeof(EFI_GUID));
    m_imageIds[Slot] = Id;
    return;
  }
  // Replaces the slot's file GUID in place: nothing to leak.
  CopyMem(&m_imageFiles[Slot], Guid, sizeof(EFI_GUID));
  m_hasImageFile[Slot] = TRUE;
}

VOID CControl::SetFontGuid(UINTN Length, const VOID *Guid) {
  if (Guid == NULL || Length < sizeof(EFI_GUID)) {
    return;
  }
  CopyMem(&m_fontFile, Guid, sizeof(EFI_GUID));
  m_hasFontFile = TRUE;
}

// Falls back to 1 without a screen or with a factor that is not positive, so callers can multiply
// or divide by the result.
float CControl::HorizontalScale() {
  CScreen *Screen = GetScreen();
  return Screen != NULL && Screen->ScaleX() > 0 ? Screen->ScaleX() : 1.0f;
}

float CControl::VerticalScale() {
  CScreen *Screen = GetScreen();
  return Screen != NULL && Screen->ScaleY() > 0 ? Screen->ScaleY() : 1.0f;
}

BOOLEAN CControl::IsViewFlagOn(CView *View, UINT32 Property) {
  return View != NULL && View->GetProperty(Property).Number != 0;
}

VOID CControl::SetFocusable(BOOLEAN On) { GetView()->SetFocusable(On); }

VOID CControl::SetState(UINT32 State) {
  m_state = State;
  GetView()->SetVisible(State != CONTROL_STATE_HIDDEN);
  GetView()->SetEnabled(State == CONTROL_STATE_NORMAL);
}

BOOLEAN CControl::HasCallback() const {
  return m_callback != NULL && m_callbackContext != NULL && m_callbackContext != (VOID *)(UINTN)-1;
}

VOID CControl::Notify(UINT32 Event, UINTN Argument) {
  if (HasCallback()) {
    m_callback(m_callbackContext, Event, Argument);
  }
}

// Stricter than HasCallback: the view must be focusable too, so Fire stays silent for a control
// that the user cannot focus, while Notify still calls.
BOOLEAN CControl::MayFire() const { return HasCallback() && GetView() != NULL && GetView()->IsFocusable(); }

VOID CControl::Fire(UINT32 Event, UINTN Argument) {
  if (MayFire()) {
    m_callback(m_callbackContext, Event, Argument);
  }
}

// The loosest of the three ways to call: only the function itself is required, so a context of 0
// or -1 is passed on as it is.
VOID CControl::CallCallback(UINT32 Event, UINTN Argument) {
  if (m_callback != NULL) {
    m_callback(m_callbackContext, Event, Argument);
  }
}

VOID CControl::FireActivated() { Fire(EVENT_ACTIVATE, 0); }

BOOLEAN CControl::HandleActivateKey(UINT32 Action) {
  if (Action == ACTION_ACTIVATE) {
    Activate();
    return TRUE;
  }
  // The qualified call goes straight to the base version, so a subclass can use this helper inside
  // its own HandleAction without calling itself again.
  return CControl::HandleAction(Action);
}

// A look whose colour is 0 keeps what is shown. With the defaults, going from focused to hovered
// and focused leaves the fill at 0xFFF2B700, and going to disabled changes just the border, to
// 0x0CFFFFFF. The view is invalidated once, and only if a colour really changed.
VOID CControl::UpdateVisualState() {
  const UINTN Look = CurrentLook();
  BOOLEAN Changed = FALSE;
  if (m_fillColors[Look] != 0 && m_fillColors[Look] != FillColor()) {
    SetFillColor(m_fillColors[Look]);
    Changed = TRUE;
  }
  if (m_borderColors[Look] != 0 && m_borderColors[Look] != OutlineColor()) {
    SetOutlineColor(m_borderColors[Look]);
    Changed = TRUE;
  }
  if (Changed) {
    GetView()->Invalidate();
  }
}

VOID CControl::RegisterFocusable() {
  if (GetView()->IsFocusable()) {
    GetApplication()->BroadcastAddFocusable(GetView(), m_state == CONTROL_STATE_NORMAL);
  }
}

// Returns NULL only when a key device is required and the application has none. The result points
// at the application's current key rather than at a copy, so read it before another key arrives.
const KEY_RECORD *CControl::GetKeyRecord(BOOLEAN RequireKeyDevice) const {
  CApplication *App = GetApplication();
  if (RequireKeyDevice && !App->HasKeyCodeInput()) {
    return NULL;
  }
  return &App->CurrentKey();
}

CHAR16 CControl::GetKeyChar() const { return GetApplication()->CurrentKey().UnicodeChar; }

UINT16 CControl::GetKeyScanCode() const { return GetApplication()->CurrentKey().ScanCode; }

// Every registered listener gets the same Found pointer, in slot order, so a later one can replace
// an earlier answer. Empty slots are skipped.
VOID CControl::QueryFocus(UINT32 Kind, CView **Found) const {
  CApplication *App = GetApplication();
  for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
    if (App->KeyListener(Slot) != NULL) {
      App->KeyListener(Slot)->Query(Kind, Found);
    }
  }
}

VOID CControl::MoveFocusRun(CView **Views, UINTN Count) const {
  CApplication *App = GetApplication();
  for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
    if (App->KeyListener(Slot) != NULL) {
      App->KeyListener(Slot)->MoveRun(Views, Count);
    }
  }
}

VOID CControl::InsertFocusRun(CView *After, CView **Views, UINTN Count) const {
  CApplication *App = GetApplication();
  for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
    if (App->KeyListener(Slot) != NULL) {
      App->KeyListener(Slot)->InsertAfter(After, Views, Count);
    }
  }
}

VOID CControl::RemoveFocusRun(CView *First, CView **Views, UINTN Count) const {
  CApplication *App = GetApplication();
  for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
    if (App->KeyListener(Slot) != NULL) {
      App->KeyListener(Slot)->RemoveRun(First, Views, Count);
    }
  }
}

//
// Actions, events, hover and focus.
//

BOOLEAN CControl::HandleAction(UINT32 Action) {
  for (const ACTION_EVENT &Row : kActionEvents) {
    if (Row.Action == Action) {
      GetView()->PostEvent(Row.Event);
      return TRUE;
    }
  }
  return FALSE;
}

VOID CControl::HandleEvent(UINT32 Code) {
  // Just these three codes are passed on to the view; hover codes and all others end here.
  if (Code == EVENT_SCROLL_INTO_VIEW || Code == EVENT_FOCUS_IN || Code == EVENT_FOCUS_OUT) {
    GetView()->PostEvent(Code);
  }
}

VOID CControl::SetCursorImage(UINT32 Id) {
  CWindowManager *Manager = GetWindowManager();
  CView *Cursor = Manager != NULL ? Manager->CursorView() : NULL;
  if (Cursor != NULL) {
    Cursor->SetBackgroundImageById(&gSetupImagePackageGuid, Id);
  }
}

// Starts at the parent, so the control never finds its own view, and passes over ancestors without
// a controller. The walk is repeated on each call, so a control that was moved in the tree reports
// to its present container.
CView *CControl::FindNearestContainer() {
  for (CView *Ancestor = GetView()->GetParent(); Ancestor != NULL; Ancestor = Ancestor->GetParent()) {
    if (Ancestor->GetController() != NULL) {
      m_nearestContainer = Ancestor;
      return Ancestor;
    }
  }
  return NULL;
}

static VOID SendTo(CView *Container, UINT32 Code) {
  if (Container != NULL) {
    Container->SendToController(Code);
  }
}

VOID CControl::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  // Repeated enter calls while the pointer stays inside must not send the container another
  // EVENT_HOVER_IN.
  if (m_hovered) {
    return;
  }
  // Set before the container is told, so that its handler already sees IsHovered() as TRUE.
  m_hovered = TRUE;
  SendTo(FindNearestContainer(), EVENT_HOVER_IN);
  // The hand cursor marks controls that can be activated, so it needs both a usable callback and a
  // focusable view.
  if (HasCallback() && GetView()->IsFocusable()) {
    SetCursorImage(CURSOR_HAND_IMAGE_ID);
  }
}

VOID CControl::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  m_hovered = FALSE;
  SendTo(FindNearestContainer(), EVENT_HOVER_OUT);
  if (HasCallback() && GetView()->IsFocusable()) {
    SetCursorImage(CURSOR_ARROW_IMAGE_ID);
  }
}

VOID CControl::OnFocusGained() {
  m_focused = TRUE;
  // OnFocusLost leaves this alone, so it still names the view after the focus has gone.
  LastFocusedView = GetView();
  SendTo(FindNearestContainer(), EVENT_FOCUS_IN);
}

VOID CControl::OnFocusLost() {
  m_focused = FALSE;
  SendTo(FindNearestContainer(), EVENT_FOCUS_OUT);
}

VOID CControl::ImageButtonHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN || m_hovered) {
    return;
  }
  CControl::OnHoverEnter(X, Y, Flags, Hit);
  m_hovered = TRUE;
  UpdateVisualState();
}

VOID CControl::ImageButtonHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN) {
    return;
  }
  CControl::OnHoverLeave(X, Y, Flags, Hit);
  m_hovered = FALSE;
  UpdateVisualState();
}

VOID CControl::ControlFocusGainedRedraw() {
  // The base handler comes first, because the colours have to be chosen from the updated focus
  // flag.
  CControl::OnFocusGained();
  UpdateVisualState();
}

VOID CControl::ControlFocusLostRedraw() {
  CControl::OnFocusLost();
  UpdateVisualState();
}

VOID CControl::ControlSetStateRedraw(UINT32 State) {
  CControl::SetState(State);
  // A hidden control is not drawn, so its colours are left until it gets another state.
  if (State != CONTROL_STATE_HIDDEN) {
    UpdateVisualState();
  }
}

VOID CControl::ControlClickActivate() {
  if (m_state != CONTROL_STATE_DISABLED && m_state != CONTROL_STATE_HIDDEN) {
    Activate();
  }
}

//
// The slide animation.
//

VOID CControl::AnimateView(CView *View, INT32 X, INT32 Y) {
  if (View == NULL) {
    return;
  }
  // The new reference is taken before the old one is dropped. If the same view is animated again,
  // the reverse order could release its last reference.
  View->AddRef();
  if (m_animatedView != NULL) {
    m_animatedView->Release();
  }
  m_animatedView = View;
  // The slide starts from where the view is now, so a new target given in mid-slide continues from
  // there without a jump.
  m_fromX = View->GetX();
  m_fromY = View->GetY();
  m_toX = X;
  m_toY = Y;
  m_animation.Start();
}

VOID CControl::AnimationStep(UINT32 Id, double Eased) {
  if (m_animatedView == NULL) {
    return;
  }
  // The cast drops the fraction: from 100 to 40 with Eased at 0.125, the offset is -7.5, cut to
  // -7, and X becomes 93.
  m_animatedView->SetX(m_fromX + (INT32)((m_toX - m_fromX) * Eased));
  m_animatedView->SetY(m_fromY + (INT32)((m_toY - m_fromY) * Eased));
}

VOID CControl::AnimationFinished(UINT32 Id) {
  if (m_animatedView != NULL) {
    // The exact target is set here, so rounding in the steps cannot leave the view a pixel short.
    // The reference is given up last, after the view has been moved.
    m_animatedView->SetX(m_toX);
    m_animatedView->SetY(m_toY);
    m_animatedView->Release();
    m_animatedView = NULL;
  }
}
