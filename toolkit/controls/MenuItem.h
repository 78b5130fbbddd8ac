// The clickable item of the setup: a text on a prompt area, optionally
// with an icon left of, right of or above it, with per-state background
// pictures, colours and icons. Tabs, menu entries and dialog buttons are
// menu items. Enter or a click fires event 9; with "report focus and
// hover" focus and hover are reported too (26-29).
#pragma once

#include "toolkit/controls/Control.h"
#include "toolkit/controls/Functor.h"
#include "toolkit/controls/TextLabel.h"

constexpr UINT32 CONTROL_TYPE_MENU_ITEM = 1002;

constexpr UINT32 PROPERTY_MENU_LABEL_X = 333;
constexpr UINT32 PROPERTY_MENU_PROMPT_AUTO_SIZE = 349;
constexpr UINT32 PROPERTY_MENU_ICON_SIZE = 350;
constexpr UINT32 PROPERTY_MENU_ITEM_WIDTH = 351;
constexpr UINT32 PROPERTY_MENU_LAYOUT_MODE = 352;
constexpr UINT32 PROPERTY_MENU_ACTIVATE_ON_FOCUS = 392;
constexpr UINT32 PROPERTY_MENU_LABEL_BACKGROUND = 396;
constexpr UINT32 PROPERTY_MENU_FOCUSED_LABEL_BACKGROUND = 397;
constexpr UINT32 PROPERTY_MENU_FIRE_UNFOCUSABLE = 399;
constexpr UINT32 PROPERTY_MENU_REPORT_FOCUS_HOVER = 401;
constexpr UINT32 PROPERTY_MENU_WRAP = 406;

constexpr UINT32 MENU_LAYOUT_TEXT = 0;
constexpr UINT32 MENU_LAYOUT_ICON_LEFT = 1;
constexpr UINT32 MENU_LAYOUT_ICON_RIGHT = 2;
constexpr UINT32 MENU_LAYOUT_ICON_ABOVE = 3;

// Events of a menu item; the argument points at a 32-bit number.
constexpr UINT32 EVENT_MENU_FOCUS_GAINED = 26;
constexpr UINT32 EVENT_MENU_FOCUS_LOST = 27;
constexpr UINT32 EVENT_MENU_HOVER_IN = 28;
constexpr UINT32 EVENT_MENU_HOVER_OUT = 29;

class CMenuItem : public CControl {
 public:
  static constexpr INT32 kFontSize = 20;
  static constexpr INT32 kDefaultItemWidth = 200;
  static constexpr UINT32 kTextColor = 0xFF404040;
  // Between icon and prompt, and the edge inset of the first of them.
  static constexpr INT32 kIconSpacing = 5;
  static constexpr INT32 kEdgeInset = 2;
  static constexpr INT32 kSelfSizingExtra = 9;
  static constexpr INT32 kTextHeightExtra = 4;
  static constexpr UINT8 kMarkedAlpha = 0x14;

  static CMenuItem *Create(CView *Parent);

  CTextLabel *Label() const { return m_label; }
  CView *PromptView() const { return m_promptView; }
  CView *IconView() const { return m_iconView; }
  CFunctor *Functor() const { return m_functor; }
  UINT32 LayoutMode() const { return m_layoutMode; }
  INT32 ItemWidth() const { return m_itemWidth; }
  const CHAR16 *ValueText() const { return m_valueText; }
  // Whether any of the icon slots 5-9 has an id.
  BOOLEAN HasIcon() const;

  // What the functor runs: 29 with report-focus-and-hover, then 9.
  VOID Press();
  // Lays Text out as a value text is (the caller keeps it alive).
  VOID SetText(const CHAR16 *Text);
  VOID SetImageSlot1(UINTN Length, const VOID *Guid, UINT16 Id);
  VOID SetImageSlot3(UINTN Length, const VOID *Guid, UINT16 Id);

  VOID Activate() override;
  VOID ApplyProperties(PROPERTY_RECORD *List) override;
  VOID SetValue(VOID *Data, UINTN Size) override;
  VOID SetState(UINT32 State) override { ControlSetStateRedraw(State); }
  VOID UpdateVisualState() override;
  CView *GetExtraView() const override { return m_promptView; }
  BOOLEAN QueryViewFlag() override;

  BOOLEAN HandleAction(UINT32 Action) override { return HandleActivateKey(Action); }
  VOID OnClick(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverEnter(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnHoverLeave(INT32 X, INT32 Y, UINT32 Flags, CView *Hit) override;
  VOID OnFocusGained() override;
  VOID OnFocusLost() override;
  VOID OnWidthChanged() override;
  VOID OnHeightChanged() override;

 protected:
  CMenuItem() = default;
  ~CMenuItem() override;
  BOOLEAN Construct(CView *Parent);

 private:
  static VOID PressAction(CControl *Owner, UINTN Argument);
  BOOLEAN IsInactive() const { return m_state == CONTROL_STATE_DISABLED || m_state == CONTROL_STATE_HIDDEN; }
  VOID FireNumber(UINT32 Event, UINT32 Number);
  VOID LayOut(const CHAR16 *Text, BOOLEAN FromValue);
  VOID ShowSlot(UINTN Slot);
  VOID ShowIcon(UINTN Slot);
  VOID RestoreAlpha();
  VOID SetLabelColor(UINT32 Argb);
  VOID SetInnerBackground(UINT32 Argb, BOOLEAN Always);
  VOID SetLabelBackground(UINT32 Argb, BOOLEAN Always);
  BOOLEAN HasSlotImage(UINTN Slot) const;

  CHAR16 *m_valueText = NULL;
  CTextLabel *m_label = NULL;
  CView *m_promptView = NULL;
  CView *m_iconView = NULL;
  UINT32 m_layoutMode = MENU_LAYOUT_TEXT;
  INT32 m_itemWidth = kDefaultItemWidth;
  BOOLEAN m_activateOnFocus = FALSE;
  UINT32 m_focusedLabelBackground = 0;
  UINT32 m_labelBackground = 0;
  UINT16 m_savedPromptAlpha = 0xFF;
  BOOLEAN m_fireWhenNotFocusable = FALSE;
  BOOLEAN m_reportFocusAndHover = FALSE;
  CFunctor *m_functor = NULL;
};
