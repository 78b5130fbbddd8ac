// The rows scene (1024 x 768): the row controls in their looks and a
// setup frame at work. Left, a column of static texts, one per visual
// state; beside it a wrapped text with a minimum height and an empty one;
// right, menu items in layout modes 0-3 with icons, one marked, one
// pressed, one disabled. Below, a setup frame with a tab strip of eight
// tabs, wider than the frame, and two pages of rows: activating a tab
// changes the page as the front end will (the outgoing page snaps to its
// end and fades out, the incoming one slides in). Tab goes from the strip
// into the shown page. Escape ends the scene through the root page's
// callback. Every callback is logged.
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "resources/EmbeddedFont.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoScene.h"
#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/View.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/FontTable.h"
#include "toolkit/controls/HorizontalListContainer.h"
#include "toolkit/controls/KovaSetupPageContainer.h"
#include "toolkit/controls/MenuItem.h"
#include "toolkit/controls/StaticText.h"
#include "toolkit/controls/ValueText.h"

namespace {

// Builds a tree of controls under a root page, setting each up through linked property lists, and
// answers their callbacks with log lines and page changes. BuildRows runs first and sets up the
// font, root page, frame and sample controls in that order, because registration order decides
// where the focus starts. From then on control comes in through the callbacks, which tell controls
// apart by the NAMED record passed as context, and through OnRowsKey for raw keys. Both paths meet
// in mShownPage, which ShowPage alone changes after the build and which picks the row that Tab
// goes to.
constexpr UINT32 kActionTab = 7;
constexpr UINT32 kActionEscape = 13;

constexpr UINT32 kPageBackground = 0xFF202830;
// The static texts' state colours.
constexpr UINT32 kNormal = 0xFF3A4A5A;
constexpr UINT32 kFocused = 0xFF2060C0;
constexpr UINT32 kDisabled = 0xFF505050;
constexpr UINT32 kHover = 0xFF20A060;
constexpr UINT32 kHoverFocused = 0xFFC08020;
constexpr UINT32 kTextColor = 0xFFFFFFFF;
// The menu items' and rows' colours.
constexpr UINT32 kItemNormal = 0xFF34404C;
constexpr UINT32 kItemFocused = 0xFF2F6FD0;
constexpr UINT32 kItemHover = 0xFF3C9C5C;
constexpr UINT32 kItemDisabled = 0xFF404040;
constexpr UINT32 kMarkedText = 0xFFFFD040;
constexpr UINT32 kFrameColor = 0xFF2A3440;
constexpr UINT32 kPageColors[] = {0xFF304858, 0xFF583848};

constexpr INT32 kTextX = 40;
constexpr INT32 kTextY = 30;
constexpr INT32 kTextWidth = 220;
constexpr INT32 kTextHeight = 44;
constexpr INT32 kTextStep = 60;
constexpr INT32 kWrapX = 290;
constexpr INT32 kWrapWidth = 200;
constexpr UINT16 kMinimumHeight = 48;
constexpr INT32 kItemX = 540;
constexpr INT32 kItemY = 30;
constexpr INT32 kItemWidth = 200;
constexpr INT32 kItemHeight = 44;
constexpr INT32 kItemStep = 60;
constexpr INT32 kIconSize = 24;
constexpr UINT16 kIcon = 602;
constexpr UINT16 kFocusedIcon = 603;

constexpr INT32 kFrameX = 40;
constexpr INT32 kFrameY = 340;
constexpr INT32 kFrameWidth = 940;
constexpr INT32 kFrameHeight = 400;
// Eight tabs of 150 with seven gaps of 10 need 1270 pixels, against 900 here, so the last tabs
// start out of sight.
constexpr INT32 kStripWidth = 900;
constexpr INT32 kStripHeight = 44;
constexpr INT32 kTabWidth = 150;
constexpr INT32 kTabSpacing = 10;
constexpr INT32 kPageX = 20;
constexpr INT32 kPageY = 70;
constexpr INT32 kPageWidth = 900;
constexpr INT32 kPageHeight = 310;
constexpr INT32 kRowHeight = 40;
constexpr INT32 kRowStep = 50;
constexpr INT32 kRowWidth = 400;

constexpr UINTN kTabs = 8;
// Fewer pages than tabs on purpose: OnTab folds the tab index onto these with a remainder.
constexpr UINTN kPages = 2;
constexpr UINTN kRows = 4;
constexpr UINTN kStates = 5;

const CHAR8 *const kTabNames[kTabs] = {"Main", "Advanced", "Boot", "Security", "Tools", "Monitor", "Power", "Exit"};
const CHAR8 *const kPageNames[kPages] = {"Main", "Advanced"};
const CHAR8 *const kRowNames[kPages][kRows] = {{"Main.row1", "Main.row2", "Main.row3", "Main.row4"},
                                               {"Advanced.row1", "Advanced.row2", "Advanced.row3", "Advanced.row4"}};
const CHAR8 *const kItemNames[] = {"mode0", "mode1", "mode2", "mode3", "marked", "pressed", "disabled"};
const CHAR8 kRootName[] = "Root";

// The names the callbacks get as their contexts.
struct NAMED {
  const CHAR8 *Name;
  // Position within its own array: tab number, page number, row within its page, or item number.
  // Only a tab's index steers anything; the others serve as labels.
  UINTN Index;
};
// The contexts are static because the controls are handed their addresses and pass them back on
// later events, long after the build functions have returned.
NAMED mTabContexts[kTabs];
NAMED mPageContexts[kPages];
NAMED mRowContexts[kPages][kRows];
NAMED mItemContexts[sizeof(kItemNames) / sizeof(kItemNames[0])];
NAMED mRootContext = {kRootName, 0};
NAMED mFrameContext = {"Frame", 0};

FONT_TABLE_ENTRY mFonts[1] = {};
gfx::Typeface *mFace = NULL;
// The control pointers below are borrowed: Place has already given up the creator's reference, so
// nothing here may drop another one.
CPageContainer *mRoot = NULL;
CPageContainer *mPages[kPages] = {};
// An entry stays NULL when that page's first row could not be created, so OnRowsKey tests it
// before use.
CControl *mFirstRows[kPages] = {};
CHorizontalListContainer *mStrip = NULL;
// Index into mPages of the page now on show, always below kPages. It must match the page
// BuildFrame leaves visible, which is page 0.
UINTN mShownPage = 0;

//
// Property lists: one record each from the pool, kept for the scene's life.
//

PROPERTY_RECORD *Property(PROPERTY_RECORD *Next, UINT32 Id, const VOID *Data, UINT16 Length) {
  PROPERTY_RECORD *Record = static_cast<PROPERTY_RECORD *>(AllocateZeroPool(sizeof(PROPERTY_RECORD) + Length));
  if (Record == NULL) {
    // Out of memory costs this one property only: the caller gets the old head back and the rest
    // of the chain stays intact.
    return Next;
  }
  Record->Id = Id;
  Record->Length = Length;
  Record->Next = Next;
  CopyMem(Record->Data(), Data, Length);
  return Record;
}
PROPERTY_RECORD *Number(PROPERTY_RECORD *Next, UINT32 Id, UINT32 Value) { return Property(Next, Id, &Value, 4); }
PROPERTY_RECORD *Flag(PROPERTY_RECORD *Next, UINT32 Id, UINT8 Value) { return Property(Next, Id, &Value, 1); }
PROPERTY_RECORD *Id16(PROPERTY_RECORD *Next, UINT32 Id, UINT16 Value) { return Property(Next, Id, &Value, 2); }

// Every list of the scene; the controls keep pointers to them.
constexpr UINTN kMaxLists = 64;
// The build fills 32 of the 64 slots: 7 lists for static texts, 7 for menu items, 8 for tabs, 8
// for rows, and one each for the frame and the strip.
PROPERTY_RECORD *mLists[kMaxLists] = {};
UINTN mListCount = 0;
PROPERTY_RECORD *Remember(PROPERTY_RECORD *List) {
  // A list past the limit is still returned and applied; it just goes unrecorded here.
  if (mListCount < kMaxLists) {
    mLists[mListCount++] = List;
  }
  return List;
}

// A text value the control takes over.
VOID SetText(CControl *Control, const CHAR8 *Text) {
  UINTN Length = AsciiStrLen(Text);
  CHAR16 *Value = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Value == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Value[Index] = (CHAR16)Text[Index];
  }
  Control->SetValueType(VALUE_TYPE_TEXT);
  Control->SetValue(Value, (Length + 1) * sizeof(CHAR16));
}

//
// Callbacks.
//

VOID OnTab(VOID *Context, UINT32 Event, UINTN Argument);

// Swaps the shown page for another. Asking for the page already shown does nothing, so activating
// "Boot" (tab 2, page 0) while page 0 is up starts no animation.
VOID ShowPage(UINTN Index) {
  if (Index == mShownPage || Index >= kPages) {
    return;
  }
  CPageContainer *Out = mPages[mShownPage];
  CPageContainer *In = mPages[Index];
  // The outgoing page snaps to its end, then fades; the new one slides.
  Out->AnimationFinished(CPageContainer::kSlideAnimationId);
  Out->SetFade(TRUE);
  Out->StartSlideIn();
  // Page 1 is built hidden, and a page shown earlier has left through a fade, so visibility and
  // full opacity are both restored before the slide begins.
  In->GetView()->SetVisible(TRUE);
  In->GetView()->SetAlpha(0xFF);
  In->StartSlideIn();
  // Set last, since the outgoing page is looked up through the old value above.
  mShownPage = Index;
}

VOID OnTab(VOID *Context, UINT32 Event, UINTN Argument) {
  const NAMED *Tab = static_cast<const NAMED *>(Context);
  // Focus events are let through for the log alone; only activation changes the page.
  if (Event != EVENT_ACTIVATE && Event != EVENT_MENU_FOCUS_GAINED) {
    return;
  }
  DemoLog("tab '%a' event %u", Tab->Name, Event);
  if (Event == EVENT_ACTIVATE) {
    // Eight tabs share two pages: even tabs (Main, Boot, Tools, Power) give page 0 and odd ones
    // page 1, for example Security: 3 % 2 = 1.
    ShowPage(Tab->Index % kPages);
  }
}

VOID OnItem(VOID *Context, UINT32 Event, UINTN Argument) {
  if (Event == EVENT_ACTIVATE) {
    DemoLog("item '%a' event %u", static_cast<const NAMED *>(Context)->Name, Event);
  }
}

VOID OnRow(VOID *Context, UINT32 Event, UINTN Argument) {
  if (Event == EVENT_ACTIVATE) {
    DemoLog("row '%a' event %u", static_cast<const NAMED *>(Context)->Name, Event);
  }
}

VOID OnFrame(VOID *Context, UINT32 Event, UINTN Argument) {
  // For this event the argument is used as the address of a NAMED record, the context type the
  // scene gives its rows, so a row added to the frame with another context type would break the
  // cast.
  if (Event == EVENT_FRAME_ROW_FOCUSED && Argument != 0) {
    DemoLog("frame event %u '%a'", Event, reinterpret_cast<const NAMED *>(Argument)->Name);
  }
}

// Pages: an action they did not use comes with the handled byte.
VOID OnPage(VOID *Context, UINT32 Event, UINTN Argument) {
  const NAMED *Page = static_cast<const NAMED *>(Context);
  // Page events carry the action number itself, so the event is compared with the key action.
  // Without a handled byte there is nothing to answer.
  if (Event != kActionEscape || Argument == 0) {
    return;
  }
  UINT8 *Handled = reinterpret_cast<UINT8 *>(Argument);
  // The root shares this callback with the two inner pages and is recognised by the address of its
  // context, not its name. The inner pages leave the byte untouched and only log; the root sets it
  // and quits.
  if (Page == &mRootContext) {
    *Handled = 1;
    DemoLog("page '%a' event %u handled", Page->Name, Event);
    GetApplication()->Quit();
    return;
  }
  DemoLog("page '%a' event %u not handled", Page->Name, Event);
}

//
// Building.
//

BOOLEAN RegisterFont(VOID) {
  gfx::MemoryStream *Font = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
  mFace = Font != NULL ? gfx::CreateTypefaceFromStream(Font) : NULL;
  // Our reference to the stream is dropped whether or not the typeface was made, so the failure
  // path does not leak it.
  if (Font != NULL) {
    Font->Release();
  }
  if (mFace == NULL) {
    return FALSE;
  }
  mFonts[0].Face = mFace;
  RegisterFontTable(mFonts, 1);
  return TRUE;
}

// Common first step for each control: takes the result of Create, sets position and size, and puts
// the control in the normal state. NULL passes straight through, so callers make one check after
// the combined call. Being a template, it returns the control's own type without a cast.
template <typename T>
T *Place(T *Control, INT32 X, INT32 Y, INT32 W, INT32 H) {
  if (Control == NULL) {
    return NULL;
  }
  // The creation reference is given up at once; from here the returned pointer is only borrowed.
  Control->DropReference();
  Control->GetView()->SetX(X);
  Control->GetView()->SetY(Y);
  Control->GetView()->SetWidth(W);
  Control->GetView()->SetHeight(H);
  Control->SetState(CONTROL_STATE_NORMAL);
  return Control;
}

// The normal colour goes on the view itself (not 306), so the label stays
// clear and the state colours show through it.
PROPERTY_RECORD *TextLooks(PROPERTY_RECORD *Next) {
  PROPERTY_RECORD *List = Number(Next, PROPERTY_FOCUSED_BACKGROUND, kFocused);
  List = Number(List, PROPERTY_HOVERED_BACKGROUND, kHover);
  List = Number(List, PROPERTY_HOVERED_FOCUSED_BACKGROUND, kHoverFocused);
  List = Number(List, PROPERTY_DISABLED_BACKGROUND, kDisabled);
  // Walks the text colour ids, which are not contiguous: after PROPERTY_TEXT_COLOR it jumps to
  // PROPERTY_FOCUSED_TEXT_COLOR, then counts up by one to the hovered focused id. It relies on
  // those later ids being consecutive.
  for (UINT32 Id = PROPERTY_TEXT_COLOR; Id <= PROPERTY_HOVERED_FOCUSED_TEXT_COLOR; Id = Id == PROPERTY_TEXT_COLOR ? PROPERTY_FOCUSED_TEXT_COLOR : Id + 1) {
    List = Number(List, Id, kTextColor);
  }
  return Flag(List, PROPERTY_ALIGNMENT, CTextLabel::kHorizontalCentre);
}

// Shared by the menu items, tabs and page rows. Auto-size is switched on here; tabs and rows add a
// later record that switches it off.
PROPERTY_RECORD *ItemLooks(PROPERTY_RECORD *Next) {
  PROPERTY_RECORD *List = Number(Next, PROPERTY_BACKGROUND_COLOR, kItemNormal);
  List = Number(List, PROPERTY_FOCUSED_BACKGROUND, kItemFocused);
  List = Number(List, PROPERTY_HOVERED_BACKGROUND, kItemHover);
  List = Number(List, PROPERTY_HOVERED_FOCUSED_BACKGROUND, kItemFocused);
  List = Number(List, PROPERTY_DISABLED_BACKGROUND, kItemDisabled);
  for (UINT32 Id = PROPERTY_TEXT_COLOR; Id <= PROPERTY_HOVERED_FOCUSED_TEXT_COLOR; Id = Id == PROPERTY_TEXT_COLOR ? PROPERTY_FOCUSED_TEXT_COLOR : Id + 1) {
    List = Number(List, Id, kTextColor);
  }
  List = Number(List, PROPERTY_EXTRA_COLOR, kMarkedText);
  List = Flag(List, PROPERTY_FOCUSABLE, 1);
  return Flag(List, PROPERTY_AUTO_SIZE, 1);
}

// Lists are built last record first; this turns one around.
PROPERTY_RECORD *InOrder(PROPERTY_RECORD *List) {
  PROPERTY_RECORD *Reversed = NULL;
  while (List != NULL) {
    PROPERTY_RECORD *Next = List->Next;
    List->Next = Reversed;
    Reversed = List;
    List = Next;
  }
  return Remember(Reversed);
}

// Stacks five texts from y = 30 in steps of 60, so the last ends at 30 + 240 + 44 = 314, above the
// frame at 340. A text that cannot be created leaves a gap and the others keep their places.
VOID BuildStaticTexts(CView *Parent) {
  static const CHAR8 *const kNames[kStates] = {"normal", "focused", "disabled", "hover", "hover focused"};
  for (UINTN Index = 0; Index < kStates; Index++) {
    CStaticText *Text =
        Place(CStaticText::Create(Parent), kTextX, kTextY + (INT32)Index * kTextStep, kTextWidth, kTextHeight);
    if (Text == NULL) {
      continue;
    }
    Text->GetView()->SetBackgroundColor(kNormal);
    Text->ApplyProperties(InOrder(TextLooks(NULL)));
    SetText(Text, kNames[Index]);
    // The states as the focus manager and the dispatcher set them.
    switch (Index) {
      case 1:
        Text->OnFocusGained();
        break;
      case 2:
        Text->SetState(CONTROL_STATE_DISABLED);
        break;
      case 3:
        Text->OnHoverEnter(0, 0, 0, Text->GetView());
        break;
      case 4:
        Text->OnFocusGained();
        Text->OnHoverEnter(0, 0, 0, Text->GetView());
        break;
      default:
        // The normal text goes through no state change, so its looks are refreshed by hand.
        Text->UpdateVisualState();
        break;
    }
  }
  CStaticText *Wrapped = Place(CStaticText::Create(Parent), kWrapX, kTextY, kWrapWidth, kTextHeight);
  if (Wrapped != NULL) {
    PROPERTY_RECORD *List = TextLooks(NULL);
    List = Flag(List, PROPERTY_AUTO_HEIGHT, 1);
    List = Id16(List, PROPERTY_MINIMUM_HEIGHT, kMinimumHeight);
    // Centring measures the whole text, not each line: wrapped text starts left.
    List = Flag(List, PROPERTY_ALIGNMENT, CTextLabel::kHorizontalLeft);
    Wrapped->GetView()->SetBackgroundColor(kNormal);
    Wrapped->ApplyProperties(InOrder(List));
    Wrapped->UpdateVisualState();
    // The text is set after the properties, so automatic height and the minimum of 48 are in place
    // when it arrives.
    SetText(Wrapped, "A longer help text wraps at words and the control grows with its lines.");
  }
  CStaticText *Empty = Place(CStaticText::Create(Parent), kWrapX, kTextY + 3 * kTextStep, kWrapWidth, kTextHeight);
  if (Empty != NULL) {
    Empty->GetView()->SetBackgroundColor(kNormal);
    Empty->ApplyProperties(InOrder(Flag(TextLooks(NULL), PROPERTY_AUTO_HEIGHT, 1)));
    SetText(Empty, "");
  }
}

VOID BuildMenuItems(CView *Parent) {
  for (UINTN Index = 0; Index < sizeof(kItemNames) / sizeof(kItemNames[0]); Index++) {
    // The first four items show modes 0 to 3; the marked, pressed and disabled ones all use mode
    // 1.
    const UINT8 Mode = (UINT8)(Index < 4 ? Index : 1);
    // Columns of four, 220 apart: item 5 lands at x = 540 + 220 = 760 and y = 30 + 60 = 90.
    const INT32 X = kItemX + (INT32)(Index / 4) * (kItemWidth + 20);
    const INT32 Y = kItemY + (INT32)(Index % 4) * kItemStep;
    CMenuItem *Item = Place(CMenuItem::Create(Parent), X, Y, kItemWidth, kItemHeight);
    if (Item == NULL) {
      continue;
    }
    PROPERTY_RECORD *List = ItemLooks(NULL);
    List = Flag(List, PROPERTY_MENU_LAYOUT_MODE, Mode);
    List = Number(List, PROPERTY_MENU_ICON_SIZE, kIconSize);
    List = Number(List, PROPERTY_MENU_ITEM_WIDTH, kItemWidth);
    // Five consecutive icon ids are filled: the first and last with the plain icon, the three
    // between with the focused one.
    List = Id16(List, PROPERTY_FIRST_ICON_ID, kIcon);
    List = Id16(List, PROPERTY_FIRST_ICON_ID + 1, kFocusedIcon);
    List = Id16(List, PROPERTY_FIRST_ICON_ID + 2, kFocusedIcon);
    List = Id16(List, PROPERTY_FIRST_ICON_ID + 3, kFocusedIcon);
    List = Id16(List, PROPERTY_FIRST_ICON_ID + 4, kIcon);
    Item->ApplyProperties(InOrder(List));
    mItemContexts[Index] = {kItemNames[Index], Index};
    Item->SetCallback(OnItem, &mItemContexts[Index]);
    SetText(Item, kItemNames[Index]);
    // Auto-size is on for these items, so the height is settled after the text is set: the
    // icon-above layout keeps the height it has, the others go back to the fixed row height.
    Item->GetView()->SetHeight(Mode == MENU_LAYOUT_ICON_ABOVE ? Item->GetView()->GetHeight() : kItemHeight);
    if (Index == 4) {
      // Marked: the end of a link chain whose start marks it.
      CView *Holder = CView::Create(Parent);
      if (Holder != NULL) {
        // Marking is turned on before the link is made and its end updated; the item is asked for
        // its flag only afterwards, so that it sees the finished chain. If no holder can be
        // created the item simply stays unmarked.
        Holder->SetLinkMarking(TRUE);
        Holder->SetLink(Item->GetView());
        Holder->UpdateLinkEnd();
      }
      Item->QueryViewFlag();
    } else if (Index == 5) {
      Item->SetPressed(TRUE);
    } else if (Index == 6) {
      Item->SetState(CONTROL_STATE_DISABLED);
    }
    Item->UpdateVisualState();
    Item->RegisterFocusable();
  }
}

// Makes one tab inside the strip. It is placed at 0, 0 because the strip spaces its children
// itself; the fixed width is set again after the text so that all tabs stay equally wide.
CMenuItem *MakeTab(CView *Strip, UINTN Index) {
  CMenuItem *Tab = Place(CMenuItem::Create(Strip), 0, 0, kTabWidth, kStripHeight);
  if (Tab == NULL) {
    return NULL;
  }
  Tab->ApplyProperties(InOrder(Flag(ItemLooks(NULL), PROPERTY_AUTO_SIZE, 0)));
  mTabContexts[Index] = {kTabNames[Index], Index};
  Tab->SetCallback(OnTab, &mTabContexts[Index]);
  SetText(Tab, kTabNames[Index]);
  Tab->GetView()->SetWidth(kTabWidth);
  Tab->UpdateVisualState();
  Tab->RegisterFocusable();
  return Tab;
}

// Returns FALSE when the frame, the strip or a page is missing, since later code uses those
// pointers unchecked. A missing tab or row is tolerated.
BOOLEAN BuildFrame(CView *Parent) {
  CKovaSetupPageContainer *Frame =
      Place(CKovaSetupPageContainer::Create(Parent), kFrameX, kFrameY, kFrameWidth, kFrameHeight);
  if (Frame == NULL) {
    return FALSE;
  }
  Frame->GetView()->SetBackgroundColor(kFrameColor);
  Frame->ApplyProperties(InOrder(Flag(NULL, PROPERTY_CLIP_CHILDREN, 1)));
  Frame->SetCallback(OnFrame, &mFrameContext);
  mStrip = Place(CHorizontalListContainer::Create(Frame->GetExtraView()), kPageX, 10, kStripWidth, kStripHeight);
  if (mStrip == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < kTabs; Index++) {
    MakeTab(mStrip->GetExtraView(), Index);
  }
  PROPERTY_RECORD *List = Number(NULL, PROPERTY_STRIP_SPACING, kTabSpacing);
  List = Flag(List, PROPERTY_LINK_FLAGGING, 1);
  mStrip->ApplyProperties(InOrder(List));
  for (UINTN Page = 0; Page < kPages; Page++) {
    // Both pages occupy the same rectangle, so only one may be visible at rest.
    mPages[Page] = Place(CPageContainer::Create(Frame->GetExtraView()), kPageX, kPageY, kPageWidth, kPageHeight);
    if (mPages[Page] == NULL) {
      return FALSE;
    }
    mPages[Page]->GetView()->SetBackgroundColor(kPageColors[Page]);
    mPages[Page]->GetView()->SetClipsChildren(TRUE);
    mPageContexts[Page] = {kPageNames[Page], Page};
    mPages[Page]->SetCallback(OnPage, &mPageContexts[Page]);
    for (UINTN Row = 0; Row < kRows; Row++) {
      CMenuItem *Item = Place(CMenuItem::Create(mPages[Page]->GetExtraView()), 20, 20 + (INT32)Row * kRowStep,
                              kRowWidth, kRowHeight);
      if (Item == NULL) {
        continue;
      }
      Item->ApplyProperties(InOrder(Flag(ItemLooks(NULL), PROPERTY_AUTO_SIZE, 0)));
      mRowContexts[Page][Row] = {kRowNames[Page][Row], Row};
      Item->SetCallback(OnRow, &mRowContexts[Page][Row]);
      SetText(Item, kRowNames[Page][Row]);
      Item->GetView()->SetWidth(kRowWidth);
      Item->UpdateVisualState();
      if (Row == 0) {
        mFirstRows[Page] = Item;
      }
      // Only the rows of the page visible at the start join the focus order now. OnRowsKey
      // registers the first row of the other page when Tab enters it.
      if (Page == 0) {
        Item->RegisterFocusable();
      }
    }
    if (Page != 0) {
      mPages[Page]->GetView()->SetVisible(FALSE);
    }
  }
  return TRUE;
}

// FALSE tells the caller that the scene could not be built.
BOOLEAN BuildRows(CView *Content) {
  if (!RegisterFont()) {
    DemoLog("no typeface");
    return FALSE;
  }
  // These are statics, so the start values are set again in case the scene is built more than
  // once.
  mShownPage = 0;
  mRootContext = {kRootName, 0};
  mRoot = Place(CPageContainer::Create(Content), 0, 0, (INT32)Content->GetWidth(), (INT32)Content->GetHeight());
  if (mRoot == NULL) {
    return FALSE;
  }
  mRoot->GetView()->SetBackgroundColor(kPageBackground);
  mRoot->SetCallback(OnPage, &mRootContext);
  // The tabs first: the focus starts on the first tab.
  if (!BuildFrame(mRoot->GetExtraView())) {
    return FALSE;
  }
  BuildStaticTexts(mRoot->GetExtraView());
  BuildMenuItems(mRoot->GetExtraView());
  // Comes after everything is registered, so that the first focusable control in the order already
  // exists.
  GetApplication()->BroadcastFocusFirst();
  return TRUE;
}

// Tab from the strip goes into the shown page, as the front end will do.
VOID OnRowsKey(UINT32 Action, UINT16 ScanCode, CHAR16 Char) {
  if (Action != kActionTab || mStrip == NULL || LastFocusedView == NULL) {
    return;
  }
  // The link of the strip's parent names the child the focus path runs through. If that is the
  // strip, a tab has the focus; with the focus on a page row or a menu item, Tab is left alone
  // here.
  CView *Path = mStrip->GetView()->GetParent() != NULL ? mStrip->GetView()->GetParent()->GetLink() : NULL;
  if (Path == mStrip->GetView() && mFirstRows[mShownPage] != NULL) {
    // Needed for page 1, whose rows were not registered while it was hidden; the row has to be
    // registered before the focus is sent to it.
    mFirstRows[mShownPage]->RegisterFocusable();
    GetApplication()->BroadcastSetFocus(mFirstRows[mShownPage]->GetView());
  }
}

}  // namespace

const DEMO_SCENE gRowsScene = {u"rows", BuildRows, OnRowsKey, NULL, NULL};
