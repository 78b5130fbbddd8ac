/*
 * Runs a button made of a label in a container, an icon beside it and a badge at the right that
 * shows while the pointer is over the button. ApplyProperties stores the settings, SetValue turns
 * the value into text and lays the parts out, and UpdateVisualState paints the look CurrentLook
 * picks from the disabled, hover and focus states. State, pointer and focus handlers update their
 * flags first and then refresh the look. Clicks and keys go through FirePart, which tells the
 * callback whether the button or the badge was meant.
 */
#include "toolkit/controls/IconButton.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/RefCounted.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "toolkit/Application.h"
#include "toolkit/Screen.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/ValueText.h"

namespace {
const CHAR16 kNoText[] = u"";
// The Enter key's engine action: the button takes it and does nothing.
constexpr UINT32 kActionSelect = 9;

// The slots of one look: its view image, text and background colour, icon.
struct LOOK_SLOTS {
  UINTN Image;  // kNoImage: the look has none
  UINTN Icon;
};
constexpr UINTN kNoImage = (UINTN)-1;
// Indexed by look, so the rows must keep the order of the LOOK_ values. Both hovered looks share
// one icon but have separate images.
const LOOK_SLOTS kLookSlots[LOOK_COUNT] = {
    {0, IMAGE_SLOT_FIRST_ICON + 0},         // normal
    {1, IMAGE_SLOT_FIRST_ICON + 1},         // focused
    {kNoImage, IMAGE_SLOT_FIRST_ICON + 4},  // disabled
    {3, IMAGE_SLOT_FIRST_ICON + 2},         // hovered
    {4, IMAGE_SLOT_FIRST_ICON + 2},         // hovered and focused: the hovered icon
};
// Index in the state image flags of the looks that have one (normal has none).
INTN StateImageFlag(UINTN Look) {
  switch (Look) {
    case LOOK_FOCUSED:
      return 0;
    case LOOK_DISABLED:
      return 1;
    case LOOK_HOVERED:
      return 2;
    case LOOK_HOVERED_FOCUSED:
      return 3;
    default:
      return -1;
  }
}

BOOLEAN IsZeroGuid(const EFI_GUID &Guid) {
  static const EFI_GUID kZero = {};
  return CompareMem(&Guid, &kZero, sizeof(Guid)) == 0;
}

// Falls back to 1 without a screen or with a scale that is not positive, so that a font size
// multiplied by it does not become zero.
float ScaleY() { return GetScreen() != NULL && GetScreen()->ScaleY() > 0 ? GetScreen()->ScaleY() : 1.0f; }
}  // namespace

// Sends the button's part-3 click; the activate operation fires it.
class CIconButtonClickTarget : public RefCounted {
 public:
  explicit CIconButtonClickTarget(CIconButton *Button) : m_button(Button) {}
  VOID Fire() {
    if (m_button != NULL) {
      m_button->FirePart(ICON_BUTTON_PART_BUTTON);
    }
  }
  // Another holder may keep this object after the button has let go of it; once forgotten, Fire
  // does nothing.
  VOID Forget() { m_button = NULL; }

 private:
  // Not a counted reference: the button clears it through Forget before it goes.
  CIconButton *m_button;
};

CIconButton *CIconButton::Create(CView *Parent) {
  CIconButton *Button = new CIconButton();
  if (Button == NULL) {
    return NULL;
  }
  if (!Button->Construct(Parent)) {
    delete Button;
    return NULL;
  }
  return Button;
}

BOOLEAN CIconButton::Construct(CView *Parent) {
  if (!CControl::Construct(Parent)) {
    return FALSE;
  }
  // Each step runs if the one before succeeded, so the single test of m_clickTarget below covers
  // every failure in the chain.
  m_labelContainer = CView::Create(ContentView());
  m_iconView = m_labelContainer != NULL ? CView::Create(ContentView()) : NULL;
  m_badgeView = m_iconView != NULL ? CView::Create(ContentView()) : NULL;
  m_label = m_badgeView != NULL ? CTextLabel::Create(m_labelContainer) : NULL;
  m_clickTarget = m_label != NULL ? new CIconButtonClickTarget(this) : NULL;
  if (m_clickTarget == NULL) {
    // The label was created but the click target was not, so the creation reference is still held
    // here and has to be dropped.
    if (m_label != NULL) {
      m_label->DropReference();
      m_label = NULL;
    }
    if (GetView()->GetParent() != NULL) {
      GetView()->GetParent()->RemoveChild(GetView());
    }
    return FALSE;
  }
  // From here the view tree keeps the label alive, and m_label is a borrowed pointer. The
  // destructor relies on this when it leaves the label alone.
  m_label->DropReference();
  m_label->SetFontSize((INT32)((float)kLabelFontSize * ScaleY()));
  m_label->GetView()->SetForegroundColor(kLabelColor);
  m_label->GetView()->SetAutoSize(TRUE);
  m_label->GetView()->SetAutoSizeHeight(TRUE);
  // Kept because the link-end look changes the container's alpha; UpdateVisualState puts this
  // value back.
  m_savedAlpha = m_labelContainer->GetAlpha();
  GetView()->SetFocusable(TRUE);
  return TRUE;
}

CIconButton::~CIconButton() {
  // The view tree, the label with it, is gone already.
  m_dying = TRUE;
  // With m_dying set, Destroy does not touch the label through m_label. Whatever an earlier
  // Destroy released is null by now and is skipped.
  CIconButton::Destroy();
}

VOID CIconButton::Destroy() {
  if (m_clickTarget != NULL) {
    // Forget comes before Release, since the object lives on if someone else holds a reference.
    m_clickTarget->Forget();
    m_clickTarget->Release();
    m_clickTarget = NULL;
  }
  if (m_text != NULL) {
    // The label may outlive this call; it must not show freed text.
    if (!m_dying && m_label != NULL) {
      m_label->SetText(kNoText);
    }
    FreePool(m_text);
    m_text = NULL;
  }
  CControl::Destroy();
}

//
// Properties and value.
//

VOID CIconButton::ApplyProperties(PROPERTY_RECORD *List) {
  // The base goes first: the font cases below take their values from FontId() and FontSize(), not
  // from the record.
  CControl::ApplyProperties(List);
  CView *LabelView = m_label->GetView();
  for (const PROPERTY_RECORD *Record = List; Record != NULL; Record = Record->Next) {
    UINT8 Byte;
    INT32 Number;
    switch (Record->Id) {
      case PROPERTY_LABEL_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_label->SetHorizontalMode(Byte);
        }
        break;
      case PROPERTY_LABEL_VERTICAL_ALIGNMENT:
        if (PropertyReadUint8(Record, &Byte)) {
          m_label->SetVerticalMode(Byte);
        }
        break;
      case PROPERTY_LABEL_AUTO_SIZE_HEIGHT:
        if (PropertyReadUint8(Record, &Byte)) {
          LabelView->SetAutoSizeHeight(Byte != 0);
        }
        break;
      case PROPERTY_LABEL_AUTO_SIZE:
        if (PropertyReadUint8(Record, &Byte)) {
          LabelView->SetAutoSize(Byte != 0);
        }
        break;
      case PROPERTY_LABEL_X:
        if (PropertyReadInt32(Record, &Number)) {
          LabelView->SetX(Number);
        }
        break;
      case PROPERTY_LABEL_CONTAINER_AUTO_SIZE:
        if (PropertyReadUint8(Record, &Byte)) {
          m_labelContainer->SetAutoSize(Byte != 0);
        }
        break;
      case PROPERTY_ICON_SIZE:
        if (PropertyReadInt32(Record, &Number)) {
          m_iconView->SetWidth(Number);
          m_iconView->SetHeight(Number);
        }
        break;
      case PROPERTY_MAXIMUM_LABEL_WIDTH:
        if (PropertyReadInt32(Record, &Number)) {
          // The limit also becomes the button's present width; SetValue later narrows or widens
          // the button to fit its text.
          GetView()->SetWidth(Number);
          m_maximumLabelWidth = Number;
        }
        break;
      case PROPERTY_ICON_LAYOUT:
        PropertyReadUint8(Record, &m_layoutMode);
        break;
      case PROPERTY_ICON_BUTTON_EXTRA:
        PropertyReadUint8(Record, &m_extra);
        break;
      case PROPERTY_HOVERED_LABEL_COLOR:
        PropertyReadUint32(Record, &m_hoveredLabelColor);
        break;
      case PROPERTY_BADGE_IMAGE:
        PropertyReadUint16(Record, &m_badgeImage);
        break;
      case PROPERTY_BADGE_HOVER_IMAGE:
        if (PropertyReadUint16(Record, &m_badgeHoverImage)) {
          // The badge gets its size here, along with the hover image; the plain badge image does
          // not set one.
          m_badgeView->SetWidth(kBadgeSize);
          m_badgeView->SetHeight(kBadgeSize);
        }
        break;
      case PROPERTY_FONT_ID:
        m_label->SetFontId(&FontId());
        break;
      case PROPERTY_FONT_SIZE:
        // A size of 0 means none was given and keeps the label's present size.
        if (FontSize() != 0) {
          m_label->SetFontSize((INT32)FontSize());
        }
        break;
      default:
        break;
    }
  }
  // Remembers which looks have an image, so that UpdateVisualState need not look them up. The
  // normal look has no flag and is checked each time.
  for (UINTN Look = 0; Look < LOOK_COUNT; Look++) {
    INTN Flag = StateImageFlag(Look);
    if (Flag >= 0) {
      m_stateImages[Flag] = HasStateImage(Look);
    }
  }
  // UpdateVisualState takes colour 0 as unset and would not repaint. Adopting the view's own
  // colour gives the button something to return to after another look has changed it.
  if (BackgroundColor(LOOK_NORMAL) == 0) {
    SetBackgroundColorOf(LOOK_NORMAL, GetView()->GetBackgroundColor());
  }
  // This is the label view's background, not its text colour; UpdateVisualState restores it when
  // the focus highlight ends.
  m_normalLabelColor = LabelView->GetBackgroundColor();
  m_savedAlpha = m_labelContainer->GetAlpha();
  LabelView->SetHeight(GetView()->GetHeight());
  LabelView->SetWidth(GetView()->GetWidth());
  // Comes last because it reads the image flags, colours and alpha settled above.
  UpdateVisualState();
}

BOOLEAN CIconButton::HasStateImage(UINTN Look) const {
  UINTN Slot = kLookSlots[Look].Image;
  if (Slot == kNoImage) {
    return FALSE;
  }
  // A file or a nonzero id is enough; UpdateVisualState prefers the file when both are set.
  return ImageFile(Slot) != NULL || ImageId(Slot) != 0;
}

// An icon for any look counts, even if the current look has none, so the width SetValue reserves
// does not change with the look.
BOOLEAN CIconButton::HasAnyIcon() const {
  for (UINTN Slot = IMAGE_SLOT_FIRST_ICON; Slot < IMAGE_SLOT_COUNT; Slot++) {
    if (ImageId(Slot) != 0 && !IsZeroGuid(ImagePackage(Slot))) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CIconButton::SetValue(VOID *Data, UINTN Size) {
  CControl::SetValue(Data, Size);
  // The text is pool memory that the button keeps in m_text until the next value or Destroy. It
  // may be null, in which case the label gets kNoText.
  CHAR16 *Text = ValueToText(Value(), ValueType(), VALUE_FORMAT_SIGNED);
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  const BOOLEAN AutoSizing = LabelView->GetProperty(kViewAutoSize).Number != 0;
  if ((m_layoutMode == ICON_LAYOUT_ICON_LEFT || m_layoutMode == ICON_LAYOUT_ICON_RIGHT) && AutoSizing) {
    if (LabelView->GetWidth() > m_maximumLabelWidth) {
      LabelView->SetWidth(m_maximumLabelWidth);
    }
    // The label shows the new text before the old one is freed.
    m_label->SetText(Text != NULL ? Text : kNoText);
    // An auto-sizing label may have grown with the new text, so the limit is applied again.
    if (LabelView->GetWidth() > m_maximumLabelWidth) {
      LabelView->SetWidth(m_maximumLabelWidth);
    }
    const INT32 LabelWidth = LabelView->GetWidth();
    if (HasAnyIcon()) {
      const INT32 IconWidth = m_iconView->GetWidth();
      // The view's width goes first: OnWidthChanged makes the container as wide as the content,
      // and the next line then narrows it to the label. A label of 80 and an icon of 24 make the
      // view 104 + kIconExtraWidth wide.
      View->SetWidth(LabelWidth + IconWidth + kIconExtraWidth);
      m_labelContainer->SetWidth(LabelWidth);
      // The mode merely swaps the order. With a 24-wide icon on the left, the icon sits at
      // kIconLead and the label container at kIconLead + 24 + kIconGap.
      CView *First = m_layoutMode == ICON_LAYOUT_ICON_LEFT ? m_iconView : m_labelContainer;
      CView *Second = First == m_iconView ? m_labelContainer : m_iconView;
      First->SetX(kIconLead);
      Second->SetX(kIconLead + First->GetWidth() + kIconGap);
      const INT32 Height = ContentView()->GetHeight();
      LabelView->SetY((Height - LabelView->GetHeight()) / 2);
      // An icon as tall as the view or taller keeps its y, which avoids a negative offset.
      if (m_iconView->GetHeight() < View->GetHeight()) {
        m_iconView->SetY((Height - m_iconView->GetHeight()) / 2);
      }
    } else {
      View->SetWidth(LabelWidth);
    }
  } else {
    m_label->SetText(Text != NULL ? Text : kNoText);
    // Outside the icon layouts the button follows the label's width without applying
    // m_maximumLabelWidth.
    if (AutoSizing) {
      View->SetWidth(LabelView->GetWidth());
    }
  }
  // Both branches have handed the label its new text by now, so the old one can go.
  if (m_text != NULL) {
    FreePool(m_text);
  }
  m_text = Text;
  // Follows the width changes because the badge is placed from the right edge.
  PlaceBadge();
}

VOID CIconButton::PlaceBadge() {
  m_badgeView->SetX(ContentView()->GetWidth() - kBadgeRight - m_badgeView->GetWidth());
  m_badgeView->SetY((ContentView()->GetHeight() - m_badgeView->GetHeight()) / 2);
}

VOID CIconButton::SetState(UINT32 State) {
  CControl::SetState(State);
  // A hidden button skips the repaint; its look is worked out again at the next state change.
  if (State == CONTROL_STATE_HIDDEN) {
    GetView()->SetVisible(FALSE);
    return;
  }
  UpdateVisualState();
}

BOOLEAN CIconButton::QueryViewFlag() {
  BOOLEAN Mark = CControl::QueryViewFlag();
  // The query also repaints, since CurrentLook depends on the link-end mark as well as on hover
  // and focus.
  UpdateVisualState();
  return Mark;
}

//
// The look.
//

UINTN CIconButton::CurrentLook() const {
  // The order sets the priority: disabled beats hover, and hover beats focus. A link-end mark
  // looks like focus, but not while the pointer is over the button.
  if (m_state == CONTROL_STATE_DISABLED) {
    return LOOK_DISABLED;
  }
  if (IsHovered()) {
    return IsFocused() ? LOOK_HOVERED_FOCUSED : LOOK_HOVERED;
  }
  if (IsFocused() || LinkEndMark()) {
    return LOOK_FOCUSED;
  }
  return LOOK_NORMAL;
}

VOID CIconButton::UpdateVisualState() {
  // Handlers can call this before Construct has made the label.
  if (m_label == NULL) {
    return;
  }
  CView *View = GetView();
  CView *LabelView = m_label->GetView();
  const UINTN Look = CurrentLook();
  const LOOK_SLOTS &Slots = kLookSlots[Look];
  const INTN Flag = StateImageFlag(Look);
  // Looks with a flag use the answer stored by ApplyProperties; the normal look, with flag -1,
  // asks HasStateImage directly.
  if (Flag >= 0 ? m_stateImages[Flag] : HasStateImage(Look)) {
    m_labelContainer->SetShowBackgroundImage(TRUE);
    if (ImageFile(Slots.Image) != NULL) {
      m_labelContainer->SetBackgroundImageById(ImageFile(Slots.Image), 0);
    } else {
      m_labelContainer->SetBackgroundImageById(&ImagePackage(Slots.Image), ImageId(Slots.Image));
    }
  } else {
    UINT32 Color = BackgroundColor(Look);
    if (Color != 0 && Color != View->GetBackgroundColor()) {
      View->SetBackgroundColor(Color);
    }
    // Other looks without an image of their own leave the container's image as it was; the normal
    // look hides it.
    if (Look == LOOK_NORMAL) {
      m_labelContainer->SetShowBackgroundImage(FALSE);
    }
  }
  UINT32 TextColorOfLook = TextColor(Look);
  if (TextColorOfLook != 0 && TextColorOfLook != LabelView->GetForegroundColor()) {
    LabelView->SetForegroundColor(TextColorOfLook);
  }
  if (LinkEndMark() && !IsFocused()) {
    // Keeps the focused colour's lower 24 bits and replaces the top byte: 0xFF112233 with an alpha
    // of 0x80 becomes 0x80112233. It has to follow the colour code above, which would otherwise
    // overwrite it.
    View->SetBackgroundColor((BackgroundColor(LOOK_FOCUSED) & 0x00FFFFFF) | ((UINT32)kLinkEndAlpha << 24));
    m_labelContainer->SetAlpha(kLinkEndContainerAlpha);
  } else {
    m_labelContainer->SetAlpha(m_savedAlpha);
  }
  // The hovered label colour belongs to the two focused looks; hover without focus gets the normal
  // colour. The disabled look keeps whichever colour was set last.
  if (Look == LOOK_FOCUSED || Look == LOOK_HOVERED_FOCUSED) {
    if (m_hoveredLabelColor != 0) {
      LabelView->SetBackgroundColor(m_hoveredLabelColor);
    }
  } else if (Look != LOOK_DISABLED) {
    LabelView->SetBackgroundColor(m_normalLabelColor);
  }
  // An icon needs both an id and a package. If the current look lacks either, the icon view keeps
  // the icon it already has.
  if ((m_layoutMode == ICON_LAYOUT_ICON_LEFT || m_layoutMode == ICON_LAYOUT_ICON_RIGHT) &&
      ImageId(Slots.Icon) != 0 && !IsZeroGuid(ImagePackage(Slots.Icon))) {
    m_iconView->SetShowBackgroundImage(TRUE);
    m_iconView->SetBackgroundImageById(&ImagePackage(Slots.Icon), ImageId(Slots.Icon));
  }
  if (HasBadge() && IsHovered()) {
    const UINTN HoveredIcon = kLookSlots[LOOK_HOVERED].Icon;
    m_badgeView->SetShowBackgroundImage(TRUE);
    // The badge has ids of its own but no package, so it borrows the one of the hovered icon.
    m_badgeView->SetBackgroundImageById(&ImagePackage(HoveredIcon), m_overBadge ? m_badgeHoverImage : m_badgeImage);
  } else {
    m_badgeView->SetShowBackgroundImage(FALSE);
  }
  View->Invalidate();
}

//
// Pointer, keys and focus.
//

BOOLEAN CIconButton::InClickZone(INT32 X, INT32 Y) const {
  const INT32 W = ContentView()->GetWidth();
  const INT32 H = ContentView()->GetHeight();
  // The left and top bounds are excluded, the right and bottom included: with a width of 200 and a
  // zone of 30, x from 171 to 200 counts and 170 does not. The zone runs the full height.
  return X > W - kClickZone && X <= W && Y > 0 && Y <= H;
}

VOID CIconButton::FirePart(UINTN Part) {
  // A button that cannot take the focus sends nothing, whether the request came from a click, a
  // key or the click target.
  if (HasCallback() && GetView()->IsFocusable()) {
    Notify(EVENT_ACTIVATE, Part);
  }
}

VOID CIconButton::Activate() {
  if (m_clickTarget != NULL) {
    // Goes through the click target, which sends the button part; activation without a pointer
    // never means the badge.
    m_clickTarget->Fire();
  }
  UpdateVisualState();
}

VOID CIconButton::OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (Ignores()) {
    return;
  }
  // Uses the full-height click zone, not the smaller box around the badge that OnHoverEnter tests,
  // so a click may count for the badge while its hover image is not showing.
  FirePart(InClickZone(X, Y) ? ICON_BUTTON_PART_BADGE : ICON_BUTTON_PART_BUTTON);
  UpdateVisualState();
}

VOID CIconButton::OnOtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (Ignores()) {
    return;
  }
  // Inside the badge's zone the other button sends nothing, though the look is still refreshed.
  if (!InClickZone(X, Y)) {
    FirePart(ICON_BUTTON_PART_BUTTON);
  }
  UpdateVisualState();
}

VOID CIconButton::OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (Ignores()) {
    return;
  }
  const INT32 W = ContentView()->GetWidth();
  const INT32 H = ContentView()->GetHeight();
  // A box around the badge, centred on half the height and measured from the right edge, again
  // with left and top excluded.
  BOOLEAN Over = X > W - kBadgeZoneLeft && X <= W - kBadgeZoneRight && Y > H / 2 - kBadgeZoneAbove &&
                 Y <= H / 2 + kBadgeZoneBelow;
  // Repeated calls do work just when hovering starts or the pointer crosses the edge of the badge
  // box; other movement causes no repaint.
  if (Over != m_overBadge || !IsHovered()) {
    m_overBadge = Over;
    // The control's own hover handling comes before the repaint, because CurrentLook and the badge
    // both ask IsHovered().
    CControl::OnHoverEnter(X, Y, Flags, Hit);
    UpdateVisualState();
    CComponent::OnHoverEnter(X, Y, Flags, Hit);
  }
}

VOID CIconButton::OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) {
  if (Ignores()) {
    return;
  }
  CControl::OnHoverLeave(X, Y, Flags, Hit);
  // Cleared before the repaint, so the next hover starts with the plain badge image.
  m_overBadge = FALSE;
  UpdateVisualState();
  CComponent::OnHoverLeave(X, Y, Flags, Hit);
}

BOOLEAN CIconButton::HandleAction(UINT32 Action) {
  if (Action == kActionSelect) {
    return TRUE;
  }
  // These two keys are told apart by the scan code of the current key, whatever Action says. F4
  // stands for the button and Delete for the badge, and the key counts as handled even when
  // FirePart sends nothing.
  const UINT16 Scan = GetApplication()->CurrentKey().ScanCode;
  if (Scan == SCAN_F4 || Scan == SCAN_DELETE) {
    FirePart(Scan == SCAN_F4 ? ICON_BUTTON_PART_BUTTON : ICON_BUTTON_PART_BADGE);
    return TRUE;
  }
  return CControl::HandleAction(Action);
}

VOID CIconButton::OnFocusGained() {
  CControl::OnFocusGained();
  UpdateVisualState();
}

VOID CIconButton::OnFocusLost() {
  CControl::OnFocusLost();
  // Losing the focus also forgets the badge, so a pointer still over it counts as a change at the
  // next OnHoverEnter and brings the hover image back.
  m_overBadge = FALSE;
  UpdateVisualState();
}

VOID CIconButton::OnWidthChanged() {
  CControl::OnWidthChanged();
  // The base Construct may set a size before the container exists, hence the test.
  if (m_labelContainer != NULL) {
    m_labelContainer->SetWidth(ContentView()->GetWidth());
  }
}

VOID CIconButton::OnHeightChanged() {
  CControl::OnHeightChanged();
  if (m_labelContainer != NULL) {
    // Just the container follows the content here; the label's own height is set in
    // ApplyProperties.
    m_labelContainer->SetHeight(ContentView()->GetHeight());
  }
}
