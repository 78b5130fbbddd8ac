#include "toolkit/controls/Control.h"

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/ControlEvents.h"

namespace {
// Engine actions and the events the base posts for them.
struct ACTION_EVENT {
  UINT32 Action;
  UINT32 Event;
};
constexpr ACTION_EVENT kActionEvents[] = {
    {ACTION_LEFT, EVENT_MOVE_LEFT},     {ACTION_RIGHT, EVENT_MOVE_RIGHT},   {ACTION_UP, EVENT_MOVE_UP},
    {ACTION_DOWN, EVENT_MOVE_DOWN},     {ACTION_PAGE_UP, EVENT_PAGE_UP},    {ACTION_PAGE_DOWN, EVENT_PAGE_DOWN},
    {ACTION_ENTER, EVENT_ENTER},        {ACTION_HOME, EVENT_HOME},          {ACTION_END, EVENT_END},
};

// Image slots of the ids that show an image in the own view (slot 2 has none).
constexpr UINTN kNoSlot = (UINTN)-1;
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

constexpr UINT32 kFileImageIds[] = {PROPERTY_NORMAL_IMAGE_FILE, PROPERTY_FOCUSED_IMAGE_FILE, 0,
                                     PROPERTY_HOVERED_IMAGE_FILE, PROPERTY_HOVERED_FOCUSED_IMAGE_FILE};
}  // namespace

CControl *CControl::Create(CView *Parent) {
  CControl *Control = new CControl();
  if (Control == NULL) {
    return NULL;
  }
  if (!Control->Construct(Parent)) {
    delete Control;
    return NULL;
  }
  return Control;
}

CControl::CControl() {
  for (UINTN Slot = 0; Slot < IMAGE_SLOT_COUNT; Slot++) {
    m_imagePackages[Slot] = gSetupImagePackageGuid;
  }
  m_animation.SetDuration(kAnimationMilliseconds);
  m_animation.SetEasing(EaseInCubic);
  m_animation.SetListener(this, 0);
}

CControl::~CControl() { CControl::Destroy(); }

BOOLEAN CControl::Construct(CView *Parent) {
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
  if (m_value != NULL) {
    FreePool(m_value);
    m_value = NULL;
    m_valueSize = 0;
  }
  for (UINTN Index = 0; Index < CONTROL_TEXT_COUNT; Index++) {
    if (m_texts[Index] != NULL) {
      FreePool(m_texts[Index]);
      m_texts[Index] = NULL;
    }
  }
  m_animation.Unregister();
  if (m_animatedView != NULL) {
    m_animatedView->Release();
    m_animatedView = NULL;
  }
}

//
// Properties.
//

VOID CControl::ApplyProperties(PROPERTY_RECORD *List) {
  m_imageFiles[0] = m_imageFiles[1] = m_imageFiles[3] = m_imageFiles[4] = EFI_GUID{};
  m_fontFile = EFI_GUID{};
  m_propertyList = List;
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    ApplyBaseProperty(Record);
  }
}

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
      PropertyReadGuid(Record, &m_fontFile);
      return;
    case PROPERTY_FONT_SIZE:
      PropertyReadUint32(Record, &m_fontSize);
      return;
    case PROPERTY_HORIZONTAL_MARGIN:
      if (PropertyReadInt32(Record, &Number)) {
        View->SetHorizontalMargin(Number);
        ContentView()->SetHorizontalMargin(Number);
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
    PropertyReadUint32(Record, &m_textColors[LOOK_FOCUSED + (Id - PROPERTY_FOCUSED_TEXT_COLOR)]);
  } else if (Id >= PROPERTY_FOCUSED_BACKGROUND && Id <= PROPERTY_DISABLED_BACKGROUND) {
    // Focused, hovered, hovered-focused, disabled.
    static constexpr UINTN kLooks[] = {LOOK_FOCUSED, LOOK_HOVERED, LOOK_HOVERED_FOCUSED, LOOK_DISABLED};
    PropertyReadUint32(Record, &m_backgroundColors[kLooks[Id - PROPERTY_FOCUSED_BACKGROUND]]);
  } else if (Id >= PROPERTY_FIRST_LAYOUT_VALUE && Id < PROPERTY_FIRST_LAYOUT_VALUE + LAYOUT_VALUE_COUNT) {
    PropertyReadInt32(Record, &m_layoutValues[Id - PROPERTY_FIRST_LAYOUT_VALUE]);
  } else if (Id >= PROPERTY_FIRST_ICON_PACKAGE && Id < PROPERTY_FIRST_ICON_ID) {
    PropertyReadGuid(Record, &m_imagePackages[IMAGE_SLOT_FIRST_ICON + (Id - PROPERTY_FIRST_ICON_PACKAGE)]);
  } else if (Id >= PROPERTY_FIRST_ICON_ID && Id <= PROPERTY_LAST_ICON_ID) {
    PropertyReadUint16(Record, &m_imageIds[IMAGE_SLOT_FIRST_ICON + (Id - PROPERTY_FIRST_ICON_ID)]);
  } else if (ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_PACKAGE) != kNoSlot) {
    UINTN Slot = ViewImageSlot(Id, PROPERTY_NORMAL_IMAGE_PACKAGE);
    if (PropertyReadGuid(Record, &m_imagePackages[Slot])) {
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
  m_value = Data;
  m_valueSize = Size;
}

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

VOID CControl::RegisterFocusable() {
  GetApplication()->BroadcastAddFocusable(GetView(), m_state == CONTROL_STATE_NORMAL);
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

VOID CControl::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (m_hovered) {
    return;
  }
  m_hovered = TRUE;
  GetView()->PostEvent(EVENT_HOVER_IN);
  if (HasCallback() && GetView()->IsFocusable()) {
    SetCursorImage(CURSOR_HAND_IMAGE_ID);
  }
}

VOID CControl::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  m_hovered = FALSE;
  GetView()->PostEvent(EVENT_HOVER_OUT);
  if (HasCallback() && GetView()->IsFocusable()) {
    SetCursorImage(CURSOR_ARROW_IMAGE_ID);
  }
}

VOID CControl::OnFocusGained() {
  m_focused = TRUE;
  LastFocusedView = GetView();
  GetView()->PostEvent(EVENT_FOCUS_IN);
}

VOID CControl::OnFocusLost() {
  m_focused = FALSE;
  GetView()->PostEvent(EVENT_FOCUS_OUT);
}

//
// The slide animation.
//

VOID CControl::AnimateView(CView *View, INT32 X, INT32 Y) {
  if (View == NULL) {
    return;
  }
  View->AddRef();
  if (m_animatedView != NULL) {
    m_animatedView->Release();
  }
  m_animatedView = View;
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
  m_animatedView->SetX(m_fromX + (INT32)((m_toX - m_fromX) * Eased));
  m_animatedView->SetY(m_fromY + (INT32)((m_toY - m_fromY) * Eased));
}

VOID CControl::AnimationFinished(UINT32 Id) {
  if (m_animatedView != NULL) {
    m_animatedView->SetX(m_toX);
    m_animatedView->SetY(m_toY);
    m_animatedView->Release();
    m_animatedView = NULL;
  }
}
