// A button with a text label, an optional icon beside the label and an
// optional small badge at the right. Its look (background, text colour,
// icon) follows its state: normal, focused, hovered, hovered and focused,
// disabled. A click in the right 23 px is the badge click (part 0), any
// other click part 3; on the keyboard Delete is part 0 and F4 part 3.
//
//   CIconButton *Button = CIconButton::Create(Holder);
//   Button->DropReference();
//   Button->ApplyProperties(List);
//   Button->SetValueType(VALUE_TYPE_TEXT);
//   Button->SetValue(Title, Size);     // the label shows the value's text
//   Button->SetCallback(OnButton, Context);
//   Button->SetState(CONTROL_STATE_NORMAL);
#pragma once

#include "toolkit/controls/Control.h"

class CTextLabel;
class CIconButtonClickTarget;

constexpr UINT32 PROPERTY_LABEL_ALIGNMENT = 312;
constexpr UINT32 PROPERTY_LABEL_VERTICAL_ALIGNMENT = 328;
constexpr UINT32 PROPERTY_LABEL_AUTO_SIZE_HEIGHT = 330;
constexpr UINT32 PROPERTY_LABEL_AUTO_SIZE = 332;
constexpr UINT32 PROPERTY_LABEL_X = 333;
constexpr UINT32 PROPERTY_LABEL_CONTAINER_AUTO_SIZE = 349;
constexpr UINT32 PROPERTY_ICON_SIZE = 350;
constexpr UINT32 PROPERTY_MAXIMUM_LABEL_WIDTH = 351;
constexpr UINT32 PROPERTY_ICON_LAYOUT = 352;
constexpr UINT32 PROPERTY_ICON_BUTTON_EXTRA = 392;
constexpr UINT32 PROPERTY_HOVERED_LABEL_COLOR = 397;
constexpr UINT32 PROPERTY_BADGE_IMAGE = 604;
constexpr UINT32 PROPERTY_BADGE_HOVER_IMAGE = 605;

// The part an icon button's event 9 names.
constexpr UINTN ICON_BUTTON_PART_BADGE = 0;
constexpr UINTN ICON_BUTTON_PART_BUTTON = 3;

// The arrangement of icon and label.
constexpr UINT8 ICON_LAYOUT_NONE = 0;
constexpr UINT8 ICON_LAYOUT_ICON_LEFT = 1;
constexpr UINT8 ICON_LAYOUT_ICON_RIGHT = 2;

class CIconButton : public CControl {
 public:
  static constexpr INT32 kLabelFontSize = 20;
  static constexpr UINT32 kLabelColor = 0xFF404040;
  static constexpr INT32 kDefaultMaximumLabelWidth = 200;
  static constexpr INT32 kBadgeSize = 10;
  // The badge's distance from the right edge of the content.
  static constexpr INT32 kBadgeRight = 5;
  // The click zone at the right edge, and the badge's hover zone in it.
  static constexpr INT32 kClickZone = 23;
  static constexpr INT32 kBadgeZoneLeft = 15;
  static constexpr INT32 kBadgeZoneRight = 5;
  static constexpr INT32 kBadgeZoneAbove = 5;
  static constexpr INT32 kBadgeZoneBelow = 10;
  // Between icon and label, and before the first of them.
  static constexpr INT32 kIconGap = 5;
  static constexpr INT32 kIconLead = 2;
  static constexpr INT32 kIconExtraWidth = 9;
  static constexpr UINT8 kLinkEndAlpha = 0x14;
  static constexpr UINT8 kLinkEndContainerAlpha = 100;

  static CIconButton *Create(CView *Parent);

  CView *GetExtraView() const override { return m_labelContainer; }
  CTextLabel *Label() const { return m_label; }
  CView *IconView() const { return m_iconView; }
  CView *BadgeView() const { return m_badgeView; }
  const CHAR16 *Text() const { return m_text; }
  BOOLEAN IsOverBadge() const { return m_overBadge; }
  BOOLEAN HasBadge() const { return m_badgeImage != 0 && m_badgeHoverImage != 0; }
  // The look the state gives (LOOK_NORMAL ... LOOK_HOVERED_FOCUSED).
  UINTN CurrentLook() const;

  // Sets the background, text colour, icon and badge of the current look.
  VOID UpdateVisualState() override;
  // Fires the click target (event 9, part 3) and updates the look.
  VOID Activate() override;

  VOID Destroy() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID SetValue(VOID *Data, UINTN Size) override;
  VOID SetState(UINT32 State) override;
  BOOLEAN QueryViewFlag() override;
  VOID OnLinkEndChanged() override { QueryViewFlag(); }
  VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnOtherButton(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  BOOLEAN HandleAction(UINT32 Action) override;
  VOID OnFocusGained() override;
  VOID OnFocusLost() override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CIconButton() = default;
  ~CIconButton() override;
  BOOLEAN Construct(CView *Parent);

 private:
  friend class CIconButtonClickTarget;
  BOOLEAN Ignores() const { return m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN; }
  BOOLEAN InClickZone(INT32 X, INT32 Y) const;
  // Event 9 with that part, for a callback with a context and a focusable view.
  VOID FirePart(UINTN Part);
  BOOLEAN HasStateImage(UINTN Slot) const;
  BOOLEAN HasAnyIcon() const;
  VOID PlaceBadge();

  CView *m_labelContainer = NULL;
  CView *m_iconView = NULL;
  CView *m_badgeView = NULL;
  CTextLabel *m_label = NULL;
  CHAR16 *m_text = NULL;
  UINT8 m_layoutMode = ICON_LAYOUT_NONE;
  INT32 m_maximumLabelWidth = kDefaultMaximumLabelWidth;
  UINT8 m_savedAlpha = 0xFF;
  UINT32 m_hoveredLabelColor = 0;
  UINT32 m_normalLabelColor = 0;
  UINT16 m_badgeImage = 0;
  UINT16 m_badgeHoverImage = 0;
  UINT8 m_extra = 0;
  BOOLEAN m_overBadge = FALSE;
  // Focused, disabled, hovered, hovered-focused have a background image.
  BOOLEAN m_stateImages[4] = {};
  CIconButtonClickTarget *m_clickTarget = NULL;
  BOOLEAN m_dying = FALSE;
};
