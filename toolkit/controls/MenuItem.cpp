/*
 * Builds a menu item from an icon view and a prompt view that holds the label, and keeps its size
 * and look in step with value, pointer and focus. A click, or the focus when so configured, goes
 * through Activate, whose functor leads to Press and the callback. SetValue and SetText both end
 * in LayOut, which places the views by layout mode. The pointer and focus handlers call
 * UpdateVisualState, which picks one look from the shared state. ApplyProperties belongs before
 * the first SetValue, because LayOut uses the item width, layout mode and icon ids as they stand
 * at that moment.
 */
#include "toolkit/controls/MenuItem.h"

#include "platform/Library/BaseLib.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/ValueText.h"

namespace {
// Icon slots by visual state.
constexpr UINTN kIconNormal = 5;
constexpr UINTN kIconFocused = 6;
constexpr UINTN kIconHovered = 7;
constexpr UINTN kIconHoveredFocused = 8;
// Background slots are ordered differently: 0 normal, 1 focused, 2 disabled, 3 hovered, 4 hovered
// and focused. An icon slot is therefore not simply the background slot plus 5: disabled pairs 2
// with 9, hovered 3 with 7.
constexpr UINTN kIconDisabled = 9;
}  // namespace

CMenuItem *CMenuItem::Create(CView *Parent) {
  CMenuItem *Item = new CMenuItem();
  if (Item == NULL) {
    return NULL;
  }
  if (!Item->Construct(Parent)) {
    delete Item;
    return NULL;
  }
  return Item;
}

BOOLEAN CMenuItem::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  // The icon first, so the prompt is drawn above it.
  m_iconView = CView::Create(ContentView());
  m_promptView = CView::Create(ContentView());
  // A child that cannot be created does not fail the item. Construct still returns TRUE, and
  // ApplyProperties, LayOut and UpdateVisualState each test the three pointers before using them.
  if (m_promptView != NULL) {
    m_label = CTextLabel::Create(m_promptView);
    m_savedPromptAlpha = m_promptView->GetAlpha();
  }
  if (m_label != NULL) {
    m_label->DropReference();
    m_label->SetFontSize((INT32)((float)kFontSize * VerticalScale()));
    m_label->SetVerticalMode(CTextLabel::kVerticalMiddle);
    CView *LabelView = m_label->GetView();
    LabelView->SetForegroundColor(kTextColor);
    LabelView->SetAutoSize(TRUE);
    LabelView->SetAutoSizeHeight(TRUE);
  }
  m_functor = CFunctor::Create(this, PressAction);
  OnWidthChanged();
  OnHeightChanged();
  return TRUE;
}

CMenuItem::~CMenuItem() {
  FreeAndNull(reinterpret_cast<VOID **>(&m_valueText));
  // Others may still hold the functor: it forgets this item and lives on
  // until their references go.
  if (m_functor != NULL) {
    m_functor->ForgetOwner();
    m_functor->Release();
    m_functor = NULL;
  }
}

BOOLEAN CMenuItem::HasIcon() const {
  for (UINTN Slot = IMAGE_SLOT_FIRST_ICON; Slot < IMAGE_SLOT_COUNT; Slot++) {
    if (ImageId(Slot) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN CMenuItem::HasSlotImage(UINTN Slot) const { return ImageFile(Slot) != NULL || ImageId(Slot) != 0; }

// The event carries the address of the parameter, not the number itself. That address is valid
// only until this method returns, so a receiver has to read the number during the call and must
// not keep the pointer.
VOID CMenuItem::FireNumber(UINT32 Event, UINT32 Number) { Fire(Event, (UINTN)&Number); }

VOID CMenuItem::PressAction(CControl *Owner, UINTN Argument) { static_cast<CMenuItem *>(Owner)->Press(); }

VOID CMenuItem::Press() {
  // With reporting on, a press also ends the hover for the receiver, which is sent the hover-out
  // before EVENT_ACTIVATE.
  if (m_reportFocusAndHover) {
    FireNumber(EVENT_MENU_HOVER_OUT, 1);
  }
  if (HasCallback() && (GetView()->IsFocusable() || m_fireWhenNotFocusable)) {
    CallCallback(EVENT_ACTIVATE, 0);
  }
}

VOID CMenuItem::Activate() {
  // Without a functor the press is not reported, but the look is still refreshed.
  if (m_functor != NULL) {
    m_functor->Invoke(0);
  }
  UpdateVisualState();
}

VOID CMenuItem::SetImageSlot1(UINTN Length, const VOID *Guid, UINT16 Id) {
  CControl::SetImageSlot1(Length, Guid, Id);
  // The flag is worked out after the base call, from what the slot holds by then, so clearing the
  // image also clears the flag.
  SetImageFlag(1, HasSlotImage(1));
}

VOID CMenuItem::SetImageSlot3(UINTN Length, const VOID *Guid, UINT16 Id) {
  CControl::SetImageSlot3(Length, Guid, Id);
  SetImageFlag(3, HasSlotImage(3));
}

//
// Pointer and focus.
//

VOID CMenuItem::OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  // When focus activates the item, the click does nothing itself; otherwise one click that also
  // moves the focus would press twice.
  if (IsInactive() || m_activateOnFocus) {
    return;
  }
  Activate();
}

VOID CMenuItem::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  // A repeated enter while already hovered stops here, so the parent and the callback get one
  // enter per hover.
  if (IsInactive() || m_hovered) {
    return;
  }
  CControl::OnHoverEnter(X, Y, Flags, Hit);
  UpdateVisualState();
  if (GetView()->GetParent() != NULL) {
    GetView()->GetParent()->HoverEnter(X, Y, Flags, Hit);
  }
  if (m_reportFocusAndHover) {
    FireNumber(EVENT_MENU_HOVER_IN, 0);
  }
}

VOID CMenuItem::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (IsInactive()) {
    return;
  }
  CControl::OnHoverLeave(X, Y, Flags, Hit);
  UpdateVisualState();
  if (GetView()->GetParent() != NULL) {
    GetView()->GetParent()->HoverLeave(X, Y, Flags, Hit);
  }
  if (m_reportFocusAndHover) {
    FireNumber(EVENT_MENU_HOVER_OUT, 1);
  }
}

VOID CMenuItem::OnFocusGained() {
  CControl::OnFocusGained();
  // An item that activates on focus sends its activation in place of EVENT_MENU_FOCUS_GAINED; if
  // it is inactive it sends neither. The look is refreshed below in each case.
  if (m_activateOnFocus) {
    if (!IsInactive()) {
      Activate();
    }
  } else {
    FireNumber(EVENT_MENU_FOCUS_GAINED, 1);
  }
  UpdateVisualState();
}

VOID CMenuItem::OnFocusLost() {
  CControl::OnFocusLost();
  // Losing the focus also ends the hover. The look then falls back past both hover looks, and the
  // next OnHoverEnter gets through its test of m_hovered.
  m_hovered = FALSE;
  if (m_reportFocusAndHover) {
    FireNumber(EVENT_MENU_HOVER_OUT, 1);
  }
  FireNumber(EVENT_MENU_FOCUS_LOST, 0);
  UpdateVisualState();
}

VOID CMenuItem::OnWidthChanged() {
  CControlObject::OnWidthChanged();
  if (m_promptView != NULL) {
    m_promptView->SetWidth(ContentView()->GetWidth());
  }
}

VOID CMenuItem::OnHeightChanged() {
  CControlObject::OnHeightChanged();
  if (m_promptView != NULL) {
    m_promptView->SetHeight(ContentView()->GetHeight());
  }
}

BOOLEAN CMenuItem::QueryViewFlag() {
  BOOLEAN Marked = CControl::QueryViewFlag();
  UpdateVisualState();
  return Marked;
}

//
// Properties and value.
//

VOID CMenuItem::ApplyProperties(PROPERTY_RECORD *List) {
  // The base class goes first, because the code after the loop reads image slots, font and colours
  // back through its accessors. Records are applied in list order, so for a repeated id the last
  // readable one wins.
  CControl::ApplyProperties(List);
  if (m_label == NULL || m_promptView == NULL || m_iconView == NULL) {
    return;
  }
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    INT32 Number;
    UINT32 Color;
    switch (Record->Id) {
      case PROPERTY_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          LabelView->SetHorizontalAlignment(Byte);
        }
        break;
      case 328:
        if (PropertyReadUint8(Record, &Byte)) {
          LabelView->SetVerticalAlignment(Byte);
        }
        break;
      case PROPERTY_AUTO_HEIGHT:
        // Only a non-zero byte acts here; zero leaves both settings as they were.
        if (PropertyReadUint8(Record, &Byte) && Byte != 0) {
          LabelView->SetAutoSize(FALSE);
          m_promptView->SetAutoSizeHeight(TRUE);
        }
        break;
      case PROPERTY_AUTO_SIZE:
        if (PropertyReadUint8(Record, &Byte)) {
          LabelView->SetAutoSize(Byte != 0);
        }
        break;
      case PROPERTY_MENU_LABEL_X:
        if (PropertyReadInt32(Record, &Number)) {
          LabelView->SetX(Number);
        }
        break;
      case PROPERTY_MENU_PROMPT_AUTO_SIZE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_promptView->SetAutoSize(Byte != 0);
        }
        break;
      case PROPERTY_MENU_ICON_SIZE:
        if (PropertyReadInt32(Record, &Number)) {
          m_iconView->SetWidth(Number);
          m_iconView->SetHeight(Number);
        }
        break;
      case PROPERTY_MENU_ITEM_WIDTH:
        if (PropertyReadInt32(Record, &Number)) {
          // The width is kept as well as applied, because LayOut changes the view's width but
          // starts again from m_itemWidth for each new text.
          m_itemWidth = Number;
          View->SetWidth(Number);
        }
        break;
      case PROPERTY_MENU_LAYOUT_MODE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_layoutMode = Byte;
        }
        break;
      case PROPERTY_MENU_ACTIVATE_ON_FOCUS:
        if (PropertyReadUint8(Record, &Byte)) {
          m_activateOnFocus = Byte != 0;
        }
        break;
      case PROPERTY_MENU_LABEL_BACKGROUND:
        if (PropertyReadUint32(Record, &Color)) {
          m_labelBackground = Color;
        }
        break;
      case PROPERTY_MENU_FOCUSED_LABEL_BACKGROUND:
        if (PropertyReadUint32(Record, &Color)) {
          m_focusedLabelBackground = Color;
        }
        break;
      case PROPERTY_MENU_FIRE_UNFOCUSABLE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_fireWhenNotFocusable = Byte != 0;
        }
        break;
      case PROPERTY_MENU_REPORT_FOCUS_HOVER:
        if (PropertyReadUint8(Record, &Byte)) {
          m_reportFocusAndHover = Byte != 0;
        }
        break;
      case PROPERTY_MENU_WRAP:
        if (PropertyReadUint8(Record, &Byte) && Byte != 0) {
          LabelView->SetAutoSize(FALSE);
          LabelView->SetAutoSizeHeight(TRUE);
        }
        break;
      default:
        break;
    }
  }
  for (UINTN Slot = 1; Slot < FILE_IMAGE_SLOT_COUNT; Slot++) {
    SetImageFlag(Slot, HasSlotImage(Slot));
  }
  m_label->SetFontId(FontGuid());
  // A size of 0 keeps the scaled size set in Construct; any other size is used as given, without
  // scaling.
  if (FontSize() != 0) {
    m_label->SetFontSize((INT32)FontSize());
    LabelView->Invalidate();
  }
  // Zero counts as unset and is replaced by the view's present colour. The normal look writes its
  // colour even when it is 0, so without this step the first refresh would wipe the view's own
  // background.
  if (BackgroundColor(LOOK_NORMAL) == 0) {
    SetBackgroundColorOf(LOOK_NORMAL, View->GetBackgroundColor());
  }
  if (m_labelBackground == 0) {
    m_labelBackground = LabelView->GetBackgroundColor();
  }
  // Read again after the records, since this is the alpha RestoreAlpha goes back to.
  m_savedPromptAlpha = m_promptView->GetAlpha();
  // The label fills the item from its own X to the right edge: a view 200 wide with the label at
  // 10 gives 190. This comes after the loop so that it uses the final X and width.
  LabelView->SetHeight(View->GetHeight());
  LabelView->SetWidth(View->GetWidth() - LabelView->GetX());
}

VOID CMenuItem::SetValue(VOID *Data, UINTN Size) {
  CControl::SetValue(Data, Size);
  // With no value, or one that gives no text, the old label text and m_valueText stay.
  if (Value() == NULL) {
    return;
  }
  CHAR16 *Text = ValueToText(Value(), ValueType(), VALUE_FORMAT_SIGNED);
  if (Text == NULL) {
    return;
  }
  // The label takes the new text before the old one is freed.
  LayOut(Text, TRUE);
  FreeAndNull(reinterpret_cast<VOID **>(&m_valueText));
  m_valueText = Text;
}

VOID CMenuItem::SetText(const CHAR16 *Text) { LayOut(Text, FALSE); }

// Sets the text and sizes the views by layout mode. In most paths the label gets its width first,
// then the text, and only then is its size read back, since an auto-sizing label may change with
// its text. The icon-above arrangement applies only to text from a value; SetText in that mode
// falls through to the plain layout at the end.
VOID CMenuItem::LayOut(const CHAR16 *Text, BOOLEAN FromValue) {
  if (m_label == NULL || m_promptView == NULL || m_iconView == NULL) {
    return;
  }
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  const BOOLEAN Icon = HasIcon();
  const BOOLEAN PromptSizes = IsViewFlagOn(m_promptView, kViewAutoSize);
  if (m_layoutMode == MENU_LAYOUT_ICON_ABOVE && FromValue) {
    LabelView->SetWidth(m_itemWidth);
    m_label->SetText(Text);
    if (Icon) {
      View->SetWidth(m_itemWidth);
      View->SetHeight(m_iconView->GetHeight() + LabelView->GetHeight());
      // Centres the icon across the item: an item width of 100 and an icon 40 wide give X = 50 -
      // 20 = 30.
      m_iconView->SetX(m_itemWidth / 2 - m_iconView->GetWidth() / 2);
      m_iconView->SetY(0);
      m_promptView->SetX(0);
      m_promptView->SetY(m_iconView->GetHeight());
      m_promptView->SetWidth(m_itemWidth);
      m_promptView->SetHeight(LabelView->GetHeight());
      LabelView->SetX(m_itemWidth / 2 - LabelView->GetWidth() / 2);
      LabelView->SetY(0);
    }
    return;
  }
  if (m_layoutMode == MENU_LAYOUT_ICON_LEFT || m_layoutMode == MENU_LAYOUT_ICON_RIGHT) {
    // A prompt that sizes itself makes the item follow the text: the label starts from
    // m_itemWidth, and the view becomes as wide as the label, plus the icon and kSelfSizingExtra
    // when there is an icon.
    if (PromptSizes) {
      LabelView->SetWidth(m_itemWidth);
      m_label->SetText(Text);
      if (!Icon) {
        View->SetWidth(LabelView->GetWidth());
      } else {
        View->SetWidth(m_iconView->GetWidth() + LabelView->GetWidth() + kSelfSizingExtra);
        m_promptView->SetWidth(LabelView->GetWidth());
      }
    } else {
      // Here the view's width is fixed first, and prompt and label share what the icon and the
      // spacing leave of it.
      m_promptView->SetWidth(View->GetWidth() - m_iconView->GetWidth() - kIconSpacing);
      LabelView->SetWidth(View->GetWidth() - kIconSpacing - m_iconView->GetWidth());
      // Items built in code show no text in a prompt that does not size.
      if (FromValue) {
        m_label->SetText(Text);
      }
      if (!Icon) {
        // Without an icon the view shrinks or grows to the label, so the next call starts from
        // that width.
        View->SetWidth(LabelView->GetWidth());
      } else {
        m_promptView->SetWidth(LabelView->GetWidth());
      }
    }
    if (Icon) {
      if (m_layoutMode == MENU_LAYOUT_ICON_LEFT) {
        m_iconView->SetX(kEdgeInset);
        m_promptView->SetX(m_iconView->GetWidth() + kIconSpacing);
      } else {
        m_promptView->SetX(kEdgeInset);
        // The icon follows the prompt, so the prompt's width has to be final before this line.
        m_iconView->SetX(m_promptView->GetWidth() + kIconSpacing);
      }
      // Centres the label vertically: a view 40 high and a label 16 high give Y = 20 - 8 = 12.
      LabelView->SetY(View->GetHeight() / 2 - LabelView->GetHeight() / 2);
      // A taller icon keeps its Y, as centring it would give a negative one.
      if (m_iconView->GetHeight() < View->GetHeight()) {
        m_iconView->SetY(View->GetHeight() / 2 - m_iconView->GetHeight() / 2);
      }
    }
    return;
  }
  if (PromptSizes) {
    LabelView->SetWidth(m_itemWidth);
    m_label->SetText(Text);
    m_promptView->SetWidth(LabelView->GetWidth());
    View->SetWidth(LabelView->GetWidth());
    return;
  }
  m_label->SetText(Text);
  // The item only ever grows here: a shorter text later does not bring the height back down.
  if (IsViewFlagOn(View, kViewAutoSizeHeight) && LabelView->GetHeight() > View->GetHeight()) {
    m_promptView->SetHeight(LabelView->GetHeight() + kTextHeightExtra);
    View->SetHeight(LabelView->GetHeight() + kTextHeightExtra);
  }
}

//
// Looks.
//

VOID CMenuItem::ShowSlot(UINTN Slot) {
  m_promptView->SetShowBackgroundImage(TRUE);
  // A file image takes precedence over a package image in the same slot. The image goes on the
  // prompt view, while the plain colours go on the item's own view.
  if (ImageFile(Slot) != NULL) {
    m_promptView->SetBackgroundImageById(ImageFile(Slot), 0);
  } else if (ImageId(Slot) != 0) {
    m_promptView->SetBackgroundImageById(&ImagePackage(Slot), ImageId(Slot));
  }
}

VOID CMenuItem::ShowIcon(UINTN Slot) {
  // Only the modes with an icon get this far. A look without its own icon id leaves the icon of
  // the previous look showing, so setting just the normal icon is enough for an item whose icon
  // does not change.
  if (m_layoutMode < MENU_LAYOUT_ICON_LEFT || m_layoutMode > MENU_LAYOUT_ICON_ABOVE || ImageId(Slot) == 0) {
    return;
  }
  m_iconView->SetShowBackgroundImage(TRUE);
  m_iconView->SetBackgroundImageById(&ImagePackage(Slot), ImageId(Slot));
}

VOID CMenuItem::RestoreAlpha() {
  if (m_promptView->GetAlpha() != m_savedPromptAlpha) {
    m_promptView->SetAlpha((UINT8)m_savedPromptAlpha);
  }
}

VOID CMenuItem::SetLabelColor(UINT32 Argb) {
  if (Argb != 0 && Argb != m_label->GetView()->GetForegroundColor()) {
    m_label->GetView()->SetForegroundColor(Argb);
  }
}

VOID CMenuItem::SetInnerBackground(UINT32 Argb, BOOLEAN Always) {
  // A colour of 0 normally means that the look has none, and the present background stays. With
  // Always even 0 is written, which lets the normal look remove a colour left by another one.
  if ((Always || Argb != 0) && Argb != GetView()->GetBackgroundColor()) {
    GetView()->SetBackgroundColor(Argb);
  }
}

VOID CMenuItem::SetLabelBackground(UINT32 Argb, BOOLEAN Always) {
  if ((Always || Argb != 0) && Argb != m_label->GetView()->GetBackgroundColor()) {
    m_label->GetView()->SetBackgroundColor(Argb);
  }
}

VOID CMenuItem::UpdateVisualState() {
  CControl::UpdateVisualState();
  if (m_label == NULL || m_promptView == NULL || m_iconView == NULL) {
    return;
  }
  const BOOLEAN Marked = LinkEndMark();
  // The first matching branch wins: disabled or pressed, hovered only, hovered and focused,
  // neither focused nor marked, and last focused or marked. A disabled item therefore never shows
  // its hover look, even while m_hovered is set.
  if (m_state == CONTROL_STATE_DISABLED || IsPressed()) {
    if (HasSlotImage(2)) {
      ShowSlot(2);
    } else {
      SetInnerBackground(BackgroundColor(LOOK_DISABLED), FALSE);
    }
    RestoreAlpha();
    SetLabelColor(TextColor(LOOK_DISABLED));
    ShowIcon(kIconDisabled);
  } else if (m_hovered && !m_focused) {
    if (HasSlotImage(3)) {
      ShowSlot(3);
    } else {
      SetInnerBackground(BackgroundColor(LOOK_HOVERED), FALSE);
    }
    RestoreAlpha();
    SetLabelColor(TextColor(LOOK_HOVERED));
    // Written even when 0, so that the focused label background does not linger once the focus has
    // gone.
    SetLabelBackground(m_labelBackground, TRUE);
    ShowIcon(kIconHovered);
  } else if (m_hovered) {
    if (HasSlotImage(4)) {
      ShowSlot(4);
    } else {
      SetInnerBackground(BackgroundColor(LOOK_HOVERED_FOCUSED), FALSE);
    }
    RestoreAlpha();
    SetLabelColor(TextColor(LOOK_HOVERED_FOCUSED));
    SetLabelBackground(m_focusedLabelBackground, FALSE);
    ShowIcon(kIconHoveredFocused);
  } else if (!m_focused && !Marked) {
    if (HasSlotImage(0)) {
      ShowSlot(0);
    } else {
      // An image left by another look would cover the plain colour, so it is switched off first.
      m_promptView->SetShowBackgroundImage(FALSE);
      SetInnerBackground(BackgroundColor(LOOK_NORMAL), TRUE);
    }
    RestoreAlpha();
    SetLabelColor(TextColor(LOOK_NORMAL));
    SetLabelBackground(m_labelBackground, TRUE);
    ShowIcon(kIconNormal);
  } else {
    // Reached with the focus, or with only the link-end mark. For a mark alone the colour's alpha
    // byte is replaced: 0xFF3366CC keeps 3366CC and takes kMarkedAlpha in place of FF.
    const UINT32 Focused = BackgroundColor(LOOK_FOCUSED);
    if (HasSlotImage(1)) {
      ShowSlot(1);
    } else if (m_focused) {
      SetInnerBackground(Focused, FALSE);
    } else if (Focused != 0) {
      // Marked only: the focused colour, faint.
      SetInnerBackground((Focused & 0x00FFFFFF) | ((UINT32)kMarkedAlpha << 24), FALSE);
    }
    // A mark without the focus leaves the prompt's alpha alone and uses the extra colour for the
    // text, if one is set.
    if (m_focused) {
      RestoreAlpha();
      SetLabelColor(TextColor(LOOK_FOCUSED));
    } else if (ExtraColor() != 0) {
      SetLabelColor(ExtraColor());
    }
    SetLabelBackground(m_focusedLabelBackground, FALSE);
    ShowIcon(kIconFocused);
  }
}
