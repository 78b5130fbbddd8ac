// The controls scene (1024 x 768): the toolkit's controls on one page,
// made the way the front end's factory makes them (create under the
// parent, drop a reference, then the property list, value type, value,
// callback and state):
// - a title label with a colour sequence;
// - a vertical list with a separator, two tree nodes (three icon buttons
//   under "Storage", a fan-curve graph and an area chart under "Fans")
//   and thirty icon buttons;
// - a sliding page container of three icon buttons with a 1-s timer;
// - the fan-curve editor in the manual profile with its five points, as
//   the fan page drives it (s saves, z restores, m the next profile);
// - a help label of about 1,000 characters.
// The log: focus, activate, event23, expand and collapse, points, tooltip
// and scroll lines.
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Protocol/ImagePackage.h"
#include "platform/Protocol/TurvoFanTable.h"
#include "resources/EmbeddedFont.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoScene.h"
#include "toolkit/Application.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"
#include "toolkit/WindowManager.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/FanCurveEditor.h"
#include "toolkit/controls/FontTable.h"
#include "toolkit/controls/Graph.h"
#include "toolkit/controls/IconButton.h"
#include "toolkit/controls/PageContainer.h"
#include "toolkit/controls/Separator.h"
#include "toolkit/controls/SlidePageContainer.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/Tooltip.h"
#include "toolkit/controls/TreeNodeContainer.h"
#include "toolkit/controls/ValueText.h"
#include "toolkit/controls/VerticalListContainer.h"

namespace {

// Builds one page of toolkit controls and writes a log line when their state changes.
// BuildControls clears mScene, registers the typeface and then builds labels, list, pages and
// editor, stopping at the first failure. Callbacks log activations and timer events as they
// arrive, while OnControlsPass compares focus, node, scroll and tooltip state with the values
// mScene remembers and logs the differences. TearDownControls frees the property lists and the
// typeface, so it has to run after the controls that use them are gone.
constexpr UINT32 kPageBackground = 0xFF1A1A1A;
constexpr UINT32 kWhite = 0xFFFFFFFF;
constexpr INT32 kScreenWidth = 1024;
constexpr INT32 kScreenHeight = 768;

// The one typeface of the font table, under a fixed id.
constexpr EFI_GUID kDemoFontId = {0x3D0F6C1E, 0x7A52, 0x4B9E, {0x8C, 0x21, 0x5E, 0x4A, 0x90, 0x17, 0xD3, 0x6B}};

// Looks of the icon buttons.
constexpr UINT32 kButtonBackground = 0xFF2A2A2A;
constexpr UINT32 kButtonFocused = 0xFF3A5F8A;
constexpr UINT32 kButtonHovered = 0xFF404040;
constexpr UINT32 kButtonHoveredFocused = 0xFF4A6F9A;
constexpr UINT32 kButtonText = 0xFFD0D0D0;
constexpr UINT32 kButtonFocusedText = 0xFFFFFFFF;

constexpr INT32 kListX = 40, kListY = 50, kListWidth = 420, kListHeight = 620;
constexpr INT32 kListSpacing = 8;
constexpr INT32 kItemWidth = 400, kItemHeight = 40;
constexpr INT32 kChildButtonWidth = 360, kChildButtonHeight = 30;
constexpr UINTN kItemCount = 30;
constexpr INT32 kPagesX = 500, kPagesY = 50, kPagesWidth = 480, kPagesHeight = 120;
// Three buttons fill the container exactly: they start at 10, 170 and 330, and the last ends at
// 480, which is kPagesWidth. A wider button or gap needs a wider container.
constexpr INT32 kPageButtonWidth = 150, kPageButtonHeight = 100, kPageButtonGap = 10;
constexpr UINT8 kPageTimerTicks = 10;
constexpr INT32 kEditorX = 500, kEditorY = 190;
constexpr INT32 kPointSize = 12;
// The curve passes through the middle of the point views.
constexpr INT32 kPointCentre = kPointSize / 2;
constexpr INT32 kHelpX = 500, kHelpY = 460, kHelpWidth = 500, kHelpHeight = 280;
constexpr INT32 kGraphWidth = 236, kCurveHeight = 143, kChartHeight = 100;
constexpr UINT32 kSampleCount = 60;
constexpr UINT16 kSampleMaximum = 100;
constexpr UINT32 kGraphLineColor = 0xFFF2B700;
// The scene names 40 controls (the editor, the page container with its three buttons, two nodes,
// three drives and thirty items). Raise this limit before adding more than eight, because Name
// hands out no entry past it.
constexpr UINTN kMaxNamed = 48;
constexpr UINTN kItemNameSize = 12;
// Size in bytes of one tooltip log line, terminator included; LogTooltip cuts longer text.
constexpr UINTN kLogTextSize = 64;

const CHAR16 kTitle[] = u"Kova \x1b[0;31;0mtoolkit\x1b[0;45;0m controls";

// About a thousand characters of help, with line feeds and one colour
// sequence.
const CHAR16 kHelp[] =
    u"Controls of the toolkit\n"
    u"The list on the left holds a separator, two tree nodes and thirty icon buttons. Up and Down move the "
    u"focus from node to node, Right opens a node and Left closes it again; Home and End jump to the first "
    u"and the last entry, and the list slides so that the focused entry stays a few pixels inside its edge. "
    u"On an icon button Delete is the small badge at its right and F4 the button itself; Enter does "
    u"nothing there.\n"
    u"The sliding pages above the chart form a ring: Left from the first button reaches the last one and "
    u"Right from the last the first. Their timer ticks once a second.\n"
    u"\x1b[0;33;0mThe fan-curve editor\x1b[0;45;0m shows the manual profile. Drag one of the three middle "
    u"points: its temperature stays five degrees away from its neighbours, and the duty never falls as the "
    u"temperature rises, so the points beside it follow. While you drag, a tooltip gives the temperature "
    u"and the fan power duty of the point. Press s to keep the curve, z to put the last kept curve back and "
    u"m to look at the next profile: Standard, Silent, Turbo, Manual and Full Speed.\n"
    u"Esc ends the demo.";

// The manual curve in chart pixels (20, 40, 60, 80, 100 degrees C at 20,
// 35, 50, 75, 100 % duty); the other curves in chart pixels too.
constexpr INT32 kManualX[] = {99, 198, 297, 396, 495};
// Y counts down from the top of the chart, so a higher duty has a smaller value. With 0 % at 246,
// 20 % lies at 246 - 49 = 197 and 100 % at 0.
constexpr INT32 kManualY[] = {197, 160, 123, 62, 0};
constexpr TURVO_FAN_CURVE kStandardCurve = {{99, 198, 297, 396, 495}, {197, 172, 123, 74, 0}};
constexpr TURVO_FAN_CURVE kSilentCurve = {{99, 223, 322, 421, 495}, {221, 197, 160, 98, 0}};
constexpr TURVO_FAN_CURVE kTurboCurve = {{99, 173, 247, 346, 495}, {172, 123, 74, 37, 0}};
constexpr TURVO_FAN_CURVE kFullSpeedCurve = {{99, 198, 297, 396, 495}, {0, 0, 0, 0, 0}};

// What the log calls a view, and its node's last state.
struct NAMED {
  // OnControlsPass calls through this pointer, so the view must live for as long as passes run.
  CView *View;
  CControl *Control;
  // Borrowed, not copied: the text has to outlive the entry, as string literals and
  // mScene.ItemNames do.
  const CHAR8 *Name;
  // Starts FALSE from the ZeroMem in BuildControls, so a node logs nothing until it first opens.
  BOOLEAN Expanded;
};

// All state shared between building, callbacks, passes and teardown. The control pointers are
// borrowed, since the makers drop their references after creation.
struct SCENE_STATE {
  NAMED Named[kMaxNamed];
  UINTN NamedCount;
  // Storage for the log names "Item 1" to "Item 30". NAMED keeps just the pointer, so these cannot
  // be locals of BuildList.
  CHAR8 ItemNames[kItemCount][kItemNameSize];
  // Heads of the property lists to free at teardown. The scene keeps 44 of them, well below the 96
  // places.
  PROPERTY_RECORD *Lists[kMaxNamed * 2];
  UINTN ListCount;
  FONT_TABLE_ENTRY Font;
  CVerticalListContainer *List;
  CFanCurveEditor *Editor;
  // Used for comparison alone and not dereferenced, so it may outlast the view it points to.
  CView *LastFocus;
  // The list holder's Y at the last check; a different value means that the list has scrolled.
  INT32 LastHolderY;
  CHAR16 LastTooltip[CFanCurveEditor::kTooltipCharacters];
};
SCENE_STATE mScene = {};

//
// Property lists, as the front end builds them.
//

struct LIST_BUILDER {
  // Both pointers start null for an empty list. The tail lets AddProperty append without walking
  // the list and keeps the records in the order they were added.
  PROPERTY_RECORD *First;
  PROPERTY_RECORD *Last;
};

// Appends a record that carries its own copy of the value in the same allocation, so callers may
// pass the address of a local. The zeroed memory leaves Next null, which ends the list. When the
// allocation fails the property is left out and the list stays well formed.
VOID AddProperty(LIST_BUILDER *Builder, UINT32 Id, const VOID *Data, UINT16 Length) {
  PROPERTY_RECORD *Record = static_cast<PROPERTY_RECORD *>(AllocateZeroPool(sizeof(PROPERTY_RECORD) + Length));
  if (Record == NULL) {
    return;
  }
  Record->Id = Id;
  Record->Length = Length;
  CopyMem(Record->Data(), Data, Length);
  if (Builder->Last != NULL) {
    Builder->Last->Next = Record;
  } else {
    Builder->First = Record;
  }
  Builder->Last = Record;
}
// The record's length comes from the type of Value, so choosing AddU32, AddU16 or AddU8 also
// chooses whether four, two or one bytes are stored.
VOID AddU32(LIST_BUILDER *Builder, UINT32 Id, UINT32 Value) { AddProperty(Builder, Id, &Value, sizeof(Value)); }
VOID AddU16(LIST_BUILDER *Builder, UINT32 Id, UINT16 Value) { AddProperty(Builder, Id, &Value, sizeof(Value)); }
VOID AddU8(LIST_BUILDER *Builder, UINT32 Id, UINT8 Value) { AddProperty(Builder, Id, &Value, sizeof(Value)); }
VOID AddGeometry(LIST_BUILDER *Builder, INT32 X, INT32 Y, INT32 Width, INT32 Height) {
  AddU32(Builder, PROPERTY_X, (UINT32)X);
  AddU32(Builder, PROPERTY_Y, (UINT32)Y);
  AddU32(Builder, PROPERTY_WIDTH, (UINT32)Width);
  AddU32(Builder, PROPERTY_HEIGHT, (UINT32)Height);
}

// The scene frees the lists once the controls are gone.
PROPERTY_RECORD *Keep(LIST_BUILDER *Builder) {
  // A list that finds no place is still returned and applied, but teardown will not free it. Pass
  // a builder here once: a head recorded twice would be freed twice.
  if (mScene.ListCount < sizeof(mScene.Lists) / sizeof(mScene.Lists[0])) {
    mScene.Lists[mScene.ListCount++] = Builder->First;
  }
  return Builder->First;
}

// Gives a control a text buffer separate from the caller's, terminator included: "SATA" takes (4 +
// 1) * 2 = 10 bytes. BuildList depends on the copy because it formats its titles in a local array.
// Returns NULL when the pool is exhausted.
VOID *TextValue(const CHAR16 *Text) {
  UINTN Size = (StrLen(Text) + 1) * sizeof(CHAR16);
  VOID *Copy = AllocateZeroPool(Size);
  if (Copy != NULL) {
    CopyMem(Copy, Text, Size);
  }
  return Copy;
}

// Records a control for the log and returns the entry, which the makers pass on as callback
// context. Entries therefore must not move or be removed while the controls can still call back.
// Returns NULL for a null control or a full table.
NAMED *Name(CControl *Control, const CHAR8 *Text) {
  if (Control == NULL || mScene.NamedCount >= kMaxNamed) {
    return NULL;
  }
  NAMED *Entry = &mScene.Named[mScene.NamedCount++];
  Entry->View = Control->GetView();
  Entry->Control = Control;
  Entry->Name = Text;
  return Entry;
}

// Returns NULL for a view that has no entry, and also for a null view, so losing the focus
// produces no focus line.
const CHAR8 *NameOf(CView *View) {
  for (UINTN Index = 0; Index < mScene.NamedCount; Index++) {
    if (mScene.Named[Index].View == View) {
      return mScene.Named[Index].Name;
    }
  }
  return NULL;
}

//
// Callbacks.
//

VOID OnButton(VOID *Context, UINT32 Event, UINTN Argument) {
  // The context is the entry that Name returned when the callback was set. Buttons, nodes and the
  // page container share this handler and are told apart by that entry alone.
  const NAMED *Entry = static_cast<const NAMED *>(Context);
  if (Event == EVENT_ACTIVATE) {
    DemoLog("activate %a part %u", Entry->Name, (UINT32)Argument);
  } else if (Event == EVENT_TIMER_CALLBACK) {
    DemoLog("event23 %a", Entry->Name);
  }
}

// Prints ten numbers, so it relies on the editor having five points of two coordinates. It reads
// mScene.Editor, which is set only after MakeEditor returns; the editor's callback must not report
// an activation before then.
VOID LogPoints(VOID) {
  INT32 P[2 * CCurvePointLayout::kCurvePoints] = {};
  mScene.Editor->GetPoints(P);
  DemoLog("points %d %d %d %d %d %d %d %d %d %d", P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7], P[8], P[9]);
}

VOID OnEditor(VOID *Context, UINT32 Event, UINTN Argument) {
  if (Event == EVENT_ACTIVATE) {
    LogPoints();
  }
}

//
// The controls.
//

CIconButton *MakeButton(CView *Parent, const CHAR16 *Title, const CHAR8 *LogName, INT32 X, INT32 Y, INT32 Width,
                        INT32 Height, BOOLEAN Hidden) {
  // Creation under the parent comes first; on failure nothing has been named or kept yet, so there
  // is nothing to undo.
  CIconButton *Button = CIconButton::Create(Parent);
  if (Button == NULL) {
    return NULL;
  }
  // Gives up the creator's reference, after which the button's life depends on its parent. The
  // pointer stays usable here because the parent still holds the button.
  Button->DropReference();
  LIST_BUILDER Style = {};
  AddGeometry(&Style, X, Y, Width, Height);
  AddU32(&Style, PROPERTY_BACKGROUND_COLOR, kButtonBackground);
  AddU32(&Style, PROPERTY_FOCUSED_BACKGROUND, kButtonFocused);
  // The two ids after PROPERTY_FOCUSED_BACKGROUND take the hovered colour and then the hovered and
  // focused one.
  AddU32(&Style, PROPERTY_FOCUSED_BACKGROUND + 1, kButtonHovered);
  AddU32(&Style, PROPERTY_FOCUSED_BACKGROUND + 2, kButtonHoveredFocused);
  AddU32(&Style, PROPERTY_TEXT_COLOR, kButtonText);
  AddU32(&Style, PROPERTY_FOCUSED_TEXT_COLOR, kButtonFocusedText);
  AddU32(&Style, PROPERTY_HOVERED_FOCUSED_TEXT_COLOR, kButtonFocusedText);
  AddU8(&Style, PROPERTY_LABEL_AUTO_SIZE, 0);
  AddU8(&Style, PROPERTY_LABEL_AUTO_SIZE_HEIGHT, 0);
  AddU32(&Style, PROPERTY_LABEL_X, 10);
  AddU16(&Style, PROPERTY_BADGE_IMAGE, 604);
  AddU16(&Style, PROPERTY_BADGE_HOVER_IMAGE, 605);
  AddProperty(&Style, PROPERTY_FONT_ID, &kDemoFontId, sizeof(kDemoFontId));
  Button->ApplyProperties(Keep(&Style));
  // The value type is set before the value, so that the pointer that follows is taken as text.
  Button->SetValueType(VALUE_TYPE_TEXT);
  Button->SetValue(TextValue(Title), 0);
  Button->SetCallback(OnButton, Name(Button, LogName));
  Button->SetState(CONTROL_STATE_NORMAL);
  if (Hidden) {
    // Children of a node start hidden; the node shows them.
    Button->GetView()->SetVisible(FALSE);
    // Being invisible is not enough: the layout must also skip the child, or a closed node would
    // keep room for it.
    Button->GetView()->SetIgnoredByLayout(TRUE);
  }
  Button->RegisterFocusable();
  return Button;
}

// Makes a node with a fixed width and an automatic height, so that it can grow when its children
// are shown. Callers add those children to the node's extra view afterwards.
CTreeNodeContainer *MakeNode(CView *Parent, const CHAR16 *Title, const CHAR8 *LogName) {
  CTreeNodeContainer *Node = CTreeNodeContainer::Create(Parent);
  if (Node == NULL) {
    return NULL;
  }
  Node->DropReference();
  Node->GetView()->SetAutoSizeHeight(TRUE);
  Node->GetView()->SetFocusable(TRUE);
  LIST_BUILDER Style = {};
  AddU32(&Style, PROPERTY_WIDTH, kItemWidth);
  AddU8(&Style, PROPERTY_EXPANDABLE, 1);
  // The arrows (expanded, collapsed) and the icons (normal, hovered).
  AddU16(&Style, PROPERTY_EXPANDED_ARROW, 600);
  AddU16(&Style, PROPERTY_COLLAPSED_ARROW, 599);
  AddU16(&Style, PROPERTY_NODE_ICON, 602);
  AddU16(&Style, PROPERTY_NODE_HOVER_ICON, 603);
  AddProperty(&Style, PROPERTY_NORMAL_IMAGE_PACKAGE, &gSetupImagePackageGuid, sizeof(EFI_GUID));
  AddU32(&Style, PROPERTY_TITLE_X, 22);
  AddU32(&Style, PROPERTY_FIRST_LAYOUT_VALUE + 1, 4);
  AddU32(&Style, PROPERTY_FIRST_LAYOUT_VALUE + 3, 4);
  AddProperty(&Style, PROPERTY_FONT_ID, &kDemoFontId, sizeof(kDemoFontId));
  Node->ApplyProperties(Keep(&Style));
  Node->SetValueType(VALUE_TYPE_TEXT);
  Node->SetValue(TextValue(Title), 0);
  // OnButton logs the node's activation, but opening and closing are not reported through it;
  // OnControlsPass finds those by polling.
  Node->SetCallback(OnButton, Name(Node, LogName));
  Node->SetState(CONTROL_STATE_NORMAL);
  Node->RegisterFocusable();
  return Node;
}

// Fills a complete table in the Standard profile. The callers then change their own copy:
// MakeGraph scales the Standard curve and MakeEditor switches to the manual profile.
VOID FillFanTable(TURVO_FAN_TABLE *Table) {
  ZeroMem(Table, sizeof(*Table));
  Table->FanId = TURVO_FAN_ID_CPU;
  Table->Profile = TURVO_PROFILE_STANDARD;
  Table->ControlMode = TURVO_MODE_PWM;
  Table->Standard = kStandardCurve;
  Table->Silent = kSilentCurve;
  Table->Turbo = kTurboCurve;
  Table->FullSpeed = kFullSpeedCurve;
  for (UINTN Index = 0; Index < TURVO_CURVE_POINTS; Index++) {
    // The manual curve comes from the arrays that also place the editor's point views, so the
    // drawn line and the dots agree.
    Table->Manual.Temperature[Index] = (UINT32)kManualX[Index];
    Table->Manual.Duty[Index] = (UINT32)kManualY[Index];
  }
}

// Makes either a fan-curve graph or an area chart of samples. Both start hidden and outside the
// layout, like a node's buttons, until the Fans node shows them.
CGraph *MakeGraph(CView *Parent, BOOLEAN FanCurve, INT32 Height) {
  CGraph *Graph = CGraph::Create(Parent);
  if (Graph == NULL) {
    return NULL;
  }
  Graph->DropReference();
  LIST_BUILDER Style = {};
  UINT8 Range[CGraph::kRangeBytes] = {};
  Range[0] = FanCurve ? 1 : 0;
  // Copied byte by byte, because a 16-bit value inside a byte array need not be aligned.
  CopyMem(&Range[CGraph::kRangeMaximumOffset], &kSampleMaximum, sizeof(kSampleMaximum));
  AddU32(&Style, PROPERTY_WIDTH, FanCurve ? (UINT32)kGraphWidth : kSampleCount);
  AddU32(&Style, PROPERTY_HEIGHT, (UINT32)Height);
  AddProperty(&Style, PROPERTY_GRAPH_RANGE, Range, sizeof(Range));
  if (FanCurve) {
    TURVO_FAN_TABLE Table;
    FillFanTable(&Table);
    // The graph's chart is about half the editor's: the curve scaled down.
    TURVO_FAN_CURVE *Curve = &Table.Standard;
    for (UINTN Index = 0; Index < TURVO_CURVE_POINTS; Index++) {
      // Multiplying before dividing keeps the precision of integer arithmetic. On a chart 495
      // pixels wide, 99 becomes 99 * 236 / 495 = 47, whereas dividing first would give 0.
      Curve->Temperature[Index] = Curve->Temperature[Index] * (UINT32)kGraphWidth / CFanCurveEditor::kChartWidth;
      // Scales to ten pixels less than the graph's height, 133 of 143, which leaves a margin for
      // the line together with the bottom offset below.
      Curve->Duty[Index] = Curve->Duty[Index] * (UINT32)(kCurveHeight - 10) / CFanCurveEditor::kChartHeight;
    }
    // Table is a local, which is fine because AddProperty copies its bytes.
    AddProperty(&Style, PROPERTY_GRAPH_FAN_TABLE, &Table, sizeof(Table));
    AddU32(&Style, PROPERTY_GRAPH_BOTTOM_OFFSET, 5);
    AddU32(&Style, PROPERTY_GRAPH_LINE_COLOR, kGraphLineColor);
  } else {
    AddProperty(&Style, PROPERTY_NORMAL_IMAGE_PACKAGE, &gSetupImagePackageGuid, sizeof(EFI_GUID));
  }
  Graph->ApplyProperties(Keep(&Style));
  if (!FanCurve) {
    // The samples' count is the one 303 gave; the width follows the chart.
    Graph->GetView()->SetWidth(kGraphWidth);
    UINT16 *Samples = Graph->Samples();
    for (UINT32 Index = 0; Samples != NULL && Index <= kSampleCount; Index++) {
      // A slow rise and fall, like a temperature over a minute.
      INT32 Phase = (INT32)(Index % 30);
      // The value climbs by 4 from 30 to 90 at phase 15, then falls to 34 at phase 29 before the
      // next period starts. It stays below kSampleMaximum.
      Samples[Index] = (UINT16)(30 + (Phase < 15 ? Phase * 4 : (30 - Phase) * 4));
    }
  }
  Graph->SetState(CONTROL_STATE_NORMAL);
  Graph->GetView()->SetVisible(FALSE);
  Graph->GetView()->SetIgnoredByLayout(TRUE);
  return Graph;
}

// A point of the editor: a small control that draws a dot.
class CCurvePoint : public CControl {
 public:
  static CCurvePoint *Create(CView *Parent) {
    CCurvePoint *Point = new CCurvePoint();
    // Construct is the step that can fail after allocation. A half-built point is deleted here, so
    // callers get a complete one or NULL.
    if (Point != NULL && !Point->Construct(Parent)) {
      delete Point;
      return NULL;
    }
    return Point;
  }
  VOID Draw(CSurface *Surface) override {
    if (Surface == NULL) {
      return;
    }
    gfx::Paint Dot(kWhite);
    Dot.SetAntiAlias(TRUE);
    const gfx::Scalar Size = (gfx::Scalar)kPointSize;
    // Corner radii of half the side turn the 12-pixel square into a circle of radius 6.
    Surface->Canvas()->DrawRoundRect(gfx::Rect::MakeWH(Size, Size), Size / 2, Size / 2, Dot);
  }

 private:
  CCurvePoint() = default;
};

// Builds the editor in two stages: first the control with its table, then the five point views
// that it reads and moves. If a point cannot be made it returns NULL, and BuildControls fails with
// it.
CFanCurveEditor *MakeEditor(CView *Parent) {
  CFanCurveEditor *Editor = CFanCurveEditor::Create(Parent);
  if (Editor == NULL) {
    return NULL;
  }
  Editor->DropReference();
  TURVO_FAN_TABLE Table;
  FillFanTable(&Table);
  // FillFanTable selects the Standard profile, so this has to follow it.
  Table.Profile = TURVO_PROFILE_MANUAL;
  LIST_BUILDER Style = {};
  AddGeometry(&Style, kEditorX, kEditorY, CFanCurveEditor::kChartWidth, CFanCurveEditor::kChartHeight);
  AddU32(&Style, PROPERTY_BACKGROUND_COLOR, 0xFF242424);
  AddProperty(&Style, PROPERTY_EDITOR_FAN_TABLE, &Table, sizeof(Table));
  // Shifts the curve by half a point, since views are placed by their top left corner. The view at
  // (99, 197) has its middle at (105, 203), and the line has to pass there.
  AddU32(&Style, PROPERTY_EDITOR_X_ORIGIN, kPointCentre);
  AddU32(&Style, PROPERTY_EDITOR_Y_OFFSET, kPointCentre);
  Editor->ApplyProperties(Keep(&Style));
  Editor->SetCallback(OnEditor, Name(Editor, "editor"));
  Editor->SetState(CONTROL_STATE_NORMAL);
  // The fan page's part: the five points, the profile, the first snapshot.
  for (UINTN Index = 0; Index < CCurvePointLayout::kCurvePoints; Index++) {
    // The points are created from the coldest to the hottest, matching the order of the curve
    // arrays.
    CCurvePoint *Point = CCurvePoint::Create(Editor->GetExtraView());
    if (Point == NULL) {
      return NULL;
    }
    Point->DropReference();
    CView *View = Point->GetView();
    View->SetWidth(kPointSize);
    View->SetHeight(kPointSize);
    View->SetX(kManualX[Index]);
    View->SetY(kManualY[Index]);
  }
  Editor->SetMode(TURVO_PROFILE_MANUAL);
  // The snapshot comes last, when the points are in place and the mode is set, so that z has a
  // curve to restore even before s is first pressed.
  Editor->SavePoints();
  return Editor;
}

BOOLEAN BuildList(CView *Page) {
  CVerticalListContainer *List = CVerticalListContainer::Create(Page);
  if (List == NULL) {
    return FALSE;
  }
  List->DropReference();
  LIST_BUILDER Style = {};
  AddGeometry(&Style, kListX, kListY, kListWidth, kListHeight);
  AddU32(&Style, PROPERTY_LIST_SPACING, kListSpacing);
  List->ApplyProperties(Keep(&Style));
  List->SetState(CONTROL_STATE_NORMAL);
  mScene.List = List;
  // Entries are added to this inner view rather than to the list itself. Its Y changes as the list
  // slides, which is what the scroll log watches.
  CView *Holder = List->GetExtraView();

  CSeparator *Separator = CSeparator::Create(Holder);
  if (Separator == NULL) {
    return FALSE;
  }
  Separator->DropReference();
  LIST_BUILDER Line = {};
  AddU32(&Line, PROPERTY_WIDTH, kItemWidth);
  AddU32(&Line, PROPERTY_HEIGHT, 20);
  AddU32(&Line, PROPERTY_TEXT_COLOR, 0);
  Separator->ApplyProperties(Keep(&Line));
  Separator->SetState(CONTROL_STATE_NORMAL);

  CTreeNodeContainer *Storage = MakeNode(Holder, u"Storage", "Storage");
  if (Storage == NULL) {
    return FALSE;
  }
  static const CHAR16 *const kDrives[] = {u"SATA", u"USB", u"LAN"};
  static const CHAR8 *const kDriveNames[] = {"SATA", "USB", "LAN"};
  for (UINTN Index = 0; Index < 3; Index++) {
    // Position 0, 0 is a placeholder here, as it is for the items below: the container lays its
    // children out.
    if (MakeButton(Storage->GetExtraView(), kDrives[Index], kDriveNames[Index], 0, 0, kChildButtonWidth,
                   kChildButtonHeight, TRUE) == NULL) {
      return FALSE;
    }
  }
  CTreeNodeContainer *Fans = MakeNode(Holder, u"Fans", "Fans");
  if (Fans == NULL || MakeGraph(Fans->GetExtraView(), TRUE, kCurveHeight) == NULL ||
      MakeGraph(Fans->GetExtraView(), FALSE, kChartHeight) == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < kItemCount; Index++) {
    CHAR16 Title[kItemNameSize];
    SPrint(Title, kItemNameSize, u"Item %u", (UINT32)(Index + 1));
    // The log name goes into mScene because its pointer is kept, while Title is reused on the next
    // turn and copied by TextValue.
    AsciiSPrint(mScene.ItemNames[Index], kItemNameSize, "Item %u", (UINT32)(Index + 1));
    if (MakeButton(Holder, Title, mScene.ItemNames[Index], 0, 0, kItemWidth, kItemHeight, FALSE) == NULL) {
      return FALSE;
    }
  }
  // Takes the starting position as the baseline, so that the first pass does not report it as a
  // scroll.
  mScene.LastHolderY = Holder->GetY();
  // LastFocus is still null at this point, so the first pass that finds Storage focused logs it.
  GetApplication()->BroadcastSetFocus(Storage->GetView());
  return TRUE;
}

// Builds the page container, whose timer events reach OnButton under the name "pages", and places
// its buttons by explicit coordinates.
BOOLEAN BuildPages(CView *Page) {
  CSlidePageContainer *Pages = CSlidePageContainer::Create(Page);
  if (Pages == NULL) {
    return FALSE;
  }
  Pages->DropReference();
  LIST_BUILDER Style = {};
  AddGeometry(&Style, kPagesX, kPagesY, kPagesWidth, kPagesHeight);
  AddU8(&Style, PROPERTY_CALLBACK_TIMER, kPageTimerTicks);
  Pages->ApplyProperties(Keep(&Style));
  Pages->SetCallback(OnButton, Name(Pages, "pages"));
  Pages->SetState(CONTROL_STATE_NORMAL);
  static const CHAR16 *const kTitles[] = {u"Left", u"Middle", u"Right"};
  static const CHAR8 *const kNames[] = {"Left", "Middle", "Right"};
  for (UINTN Index = 0; Index < 3; Index++) {
    INT32 X = kPageButtonGap + (INT32)Index * (kPageButtonWidth + kPageButtonGap);
    if (MakeButton(Pages->ContentView(), kTitles[Index], kNames[Index], X, kPageButtonGap, kPageButtonWidth,
                   kPageButtonHeight, FALSE) == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

// Sets the labels up through their setters instead of property lists, so they leave nothing for
// Keep to record.
BOOLEAN BuildLabels(CView *Page) {
  CTextLabel *Title = CTextLabel::Create(Page);
  // Help is attempted only once Title exists, so the single null test below covers a failure of
  // either.
  CTextLabel *Help = Title != NULL ? CTextLabel::Create(Page) : NULL;
  if (Help == NULL) {
    return FALSE;
  }
  Title->DropReference();
  Help->DropReference();
  CView *View = Title->GetView();
  View->SetX(40);
  View->SetY(10);
  View->SetWidth(600);
  View->SetHeight(30);
  View->SetForegroundColor(kWhite);
  Title->SetFontSize(24);
  Title->SetFontId(&kDemoFontId);
  Title->SetText(kTitle);
  View = Help->GetView();
  View->SetX(kHelpX);
  View->SetY(kHelpY);
  View->SetWidth(kHelpWidth);
  View->SetHeight(kHelpHeight);
  View->SetForegroundColor(kWhite);
  Help->SetFontSize(18);
  Help->SetMultiLine(TRUE);
  Help->SetWordWrap(TRUE);
  Help->SetVerticalMode(CTextLabel::kVerticalTop);
  Help->SetFontId(&kDemoFontId);
  Help->SetText(kHelp);
  return TRUE;
}

// Registers the embedded font under kDemoFontId. It must run before the controls are made, because
// they refer to the font by that id.
BOOLEAN RegisterFont(VOID) {
  gfx::MemoryStream *File = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
  gfx::Typeface *Face = File != NULL ? gfx::CreateTypefaceFromStream(File) : NULL;
  if (File != NULL) {
    // Drops this function's own hold on the stream, whether or not a typeface was made from it.
    File->Release();
  }
  if (Face == NULL) {
    return FALSE;
  }
  mScene.Font.Id = kDemoFontId;
  mScene.Font.Face = Face;
  RegisterFontTable(&mScene.Font, 1);
  return TRUE;
}

BOOLEAN BuildControls(CView *Content) {
  // Must come before RegisterFont, which stores the typeface in mScene. It also forgets earlier
  // lists and typeface without freeing them, so a previous run has to be torn down first.
  ZeroMem(&mScene, sizeof(mScene));
  if (!RegisterFont()) {
    DemoLog("no typeface");
    return FALSE;
  }
  CView *Page = CView::Create(Content);
  if (Page == NULL) {
    return FALSE;
  }
  Page->SetWidth(kScreenWidth);
  Page->SetHeight(kScreenHeight);
  Page->SetBackgroundColor(kPageBackground);
  // The first failure skips the remaining builders. Lists kept up to then stay recorded in mScene,
  // where TearDownControls can free them.
  if (!BuildLabels(Page) || !BuildList(Page) || !BuildPages(Page)) {
    return FALSE;
  }
  mScene.Editor = MakeEditor(Page);
  return mScene.Editor != NULL;
}

//
// Keys and the log of each pass.
//

VOID OnControlsKey(UINT32 Action, UINT16 ScanCode, CHAR16 Char) {
  // Keys do nothing until BuildControls has stored a finished editor.
  if (mScene.Editor == NULL) {
    return;
  }
  if (Char == u's') {
    mScene.Editor->SavePoints();
    LogPoints();
  } else if (Char == u'z') {
    mScene.Editor->RestorePoints();
    LogPoints();
  } else if (Char == u'm') {
    // Steps to the next profile and wraps from full speed back to 0.
    mScene.Editor->SetMode((mScene.Editor->Mode() + 1) % (TURVO_PROFILE_FULL_SPEED + 1));
    DemoLog("mode %u", mScene.Editor->Mode());
  }
}

// The tooltip's text with line feeds as "\n", in UTF-8.
VOID LogTooltip(const CHAR16 *Text) {
  CHAR8 Line[kLogTextSize];
  UINTN At = 0;
  // One turn writes at most two bytes, so the limit always leaves room for the terminator: the
  // last turn can start at 59 and end at 61 of 64. Longer text is cut there.
  for (UINTN Index = 0; Text[Index] != 0 && At + 4 < sizeof(Line); Index++) {
    CHAR16 C = Text[Index];
    if (C == u'\n') {
      // A real line feed would split the log entry over two lines.
      Line[At++] = '\\';
      Line[At++] = 'n';
    } else if (C < 0x80) {
      Line[At++] = (CHAR8)C;
    } else if (C < 0x800) {
      // Codes from 0x80 to 0x7FF take two bytes in UTF-8. The degree sign, 0xB0, becomes 0xC2
      // 0xB0.
      Line[At++] = (CHAR8)(0xC0 | (C >> 6));
      Line[At++] = (CHAR8)(0x80 | (C & 0x3F));
    } else {
      // Larger codes are replaced by a question mark, which keeps a turn within two bytes.
      Line[At++] = '?';
    }
  }
  Line[At] = 0;
  DemoLog("tooltip %a", Line);
}

// Finds changes by comparison with the last pass, so a state that changes and returns between two
// passes leaves no line.
VOID OnControlsPass(VOID) {
  CFocusManager *Focus = GetPointerDispatcher() != NULL ? GetPointerDispatcher()->FocusManager() : NULL;
  CView *Focused = Focus != NULL ? Focus->FocusedView() : NULL;
  if (Focused != mScene.LastFocus) {
    // Stored even when the view has no name, so going to an unnamed view and back logs the named
    // one again.
    mScene.LastFocus = Focused;
    const CHAR8 *FocusName = NameOf(Focused);
    if (FocusName != NULL) {
      DemoLog("focus %a", FocusName);
    }
  }
  for (UINTN Index = 0; Index < mScene.NamedCount; Index++) {
    NAMED *Entry = &mScene.Named[Index];
    CComponent *Controller = Entry->View->GetController();
    // Buttons, pages and the editor are in the table too. The class test has to come before the
    // cast below, which does not check.
    if (Controller == NULL || !Controller->IsKindOf(&CTreeNodeContainer::kClass)) {
      continue;
    }
    BOOLEAN Expanded = static_cast<CTreeNodeContainer *>(Controller)->IsExpanded();
    if (Expanded != Entry->Expanded) {
      Entry->Expanded = Expanded;
      DemoLog("%a %a", Expanded ? "expand" : "collapse", Entry->Name);
    }
  }
  if (mScene.List != NULL && mScene.List->GetExtraView()->GetY() != mScene.LastHolderY) {
    mScene.LastHolderY = mScene.List->GetExtraView()->GetY();
    DemoLog("scroll %d", mScene.LastHolderY);
  }
  CWindowManager *Manager = GetWindowManager();
  CView *Bubble = Manager != NULL ? Manager->TooltipView() : NULL;
  const CTooltip *Tooltip = Bubble != NULL ? static_cast<const CTooltip *>(Bubble->GetController()) : NULL;
  // A missing tooltip counts as empty text. Hiding one thus clears LastTooltip, and the same text
  // is logged again when it reappears.
  const CHAR16 *Text = Tooltip != NULL && Tooltip->Text() != NULL ? Tooltip->Text() : u"";
  if (StrnCmp(Text, mScene.LastTooltip, CFanCurveEditor::kTooltipCharacters) != 0) {
    // Copies at most one character less than the buffer holds, which leaves room for the
    // terminator.
    StrnCpyS(mScene.LastTooltip, CFanCurveEditor::kTooltipCharacters, Text, CFanCurveEditor::kTooltipCharacters - 1);
    if (Text[0] != 0) {
      LogTooltip(Text);
    }
  }
}

// Frees what the scene itself allocated and kept. It can run twice without harm, since the list
// count and the typeface pointer are reset.
VOID TearDownControls(VOID) {
  for (UINTN Index = 0; Index < mScene.ListCount; Index++) {
    for (PROPERTY_RECORD *Record = mScene.Lists[Index]; Record != NULL;) {
      // The link is read before the record that holds it is freed.
      PROPERTY_RECORD *Next = Record->Next;
      FreePool(Record);
      Record = Next;
    }
  }
  mScene.ListCount = 0;
  // The table is withdrawn before the typeface is released, so it does not refer to a released
  // face.
  RegisterFontTable(NULL, 0);
  if (mScene.Font.Face != NULL) {
    mScene.Font.Face->Release();
    mScene.Font.Face = NULL;
  }
}

}  // namespace

const DEMO_SCENE gControlsScene = {u"controls", BuildControls, OnControlsKey, OnControlsPass, TearDownControls};
