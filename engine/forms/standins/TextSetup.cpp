// A stand-in for the graphical setup's run until it is built: the first
// build of the engine's tables as the graphical setup makes it, then a text
// menu of selection popups over the formsets' pages. A page lists its
// visible controls with their values; a one-of or checkbox takes a new value
// from its options, which goes to the owning driver as an edit of the front
// end does; a link opens its page; a reset button loads its default set.
// The main menu saves and leaves, or leaves.
#include "engine/forms/standins/TextSetup.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootLaunch.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/core/popups/SelectionPopup.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/DynamicFormsets.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "engine/forms/VariableCache.h"
#include "engine/forms/standins/FrontEndStandIn.h"
#include "engine/forms/standins/SpecialRows.h"
#include "engine/core/security/DriveSecurity.h"
#include "engine/forms/SpecialItems.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "resources/DriverStringIds.h"

namespace {

// Menu texts live under reused ids of the driver's own package.
constexpr UINTN kMenuSlots = 64;
constexpr UINTN kMenuTextChars = 80;
constexpr UINT16 kNoChoice = 0xFFFF;
// Links followed from one top-level page before the menu stops going deeper.
constexpr UINTN kMaxPageDepth = 8;
constexpr UINTN kDrivePasswordChars = 32;
constexpr UINT16 kNoPage = 0xFFFF;

EFI_STRING_ID mMenuIds[kMenuSlots + 1];  // the last one is the title
// Features that add items: the hardware monitor at the setup entry, the
// update client at the driver's entry.
constexpr UINTN kExtensionSlots = 4;
const TEXT_SETUP_EXTENSION *mExtensions[kExtensionSlots];
UINTN mExtensionCount = 0;

EFI_STRING_ID MenuText(UINTN Slot, const CHAR16 *Text) {
  if (Slot > kMenuSlots) {
    return 0;
  }
  if (mMenuIds[Slot] != 0) {
    EFI_STRING_ID Id = SetStringAllLanguages(gDriverHiiHandle, mMenuIds[Slot], Text);
    if (Id != INVALID_STRING_ID && Id != 0) {
      return Id;
    }
  }
  EFI_STRING_ID Id = AddStringAllLanguages(gDriverHiiHandle, Text);
  mMenuIds[Slot] = Id != INVALID_STRING_ID ? Id : 0;
  return mMenuIds[Slot];
}

EFI_HII_HANDLE HandleOf(UINT64 Handle) { return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Handle)); }
const UINT8 *OpcodeOf(const CONTROL_RECORD *Control) {
  return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
}

BOOLEAN IsLivePage(const PAGE_RECORD *Page) {
  return Page != NULL && Page->HiiHandle != 0 && Page->HiiHandle != PAGE_HANDLE_REMOVED;
}

// The one-of's option text for the value, or the number.
VOID FormatValue(const CONTROL_RECORD *Control, CHAR16 *Out, UINTN OutChars) {
  Out[0] = 0;
  const UINT8 *Opcode = OpcodeOf(Control);
  UINTN Width = IfrGetWidth(Opcode);
  UINT64 Value = 0;
  if (Width == 0 || Width > sizeof(Value) ||
      EFI_ERROR(GetVariableValue(Control->VariableIndex, IfrGetVarOffset(Opcode, Control->HiiHandle), Width, &Value,
                                 FALSE))) {
    return;
  }
  EFI_HII_HANDLE Handle = NULL;
  EFI_STRING_ID *Ids = NULL;
  UINT64 *Values = NULL;
  UINTN Count = 0;
  BOOLEAN HasCallback = FALSE;
  UINT16 QuestionId = 0;
  if (Opcode[0] != IFR_OPCODE_NUMERIC &&
      !EFI_ERROR(IfrGetOptionList(Control, &Handle, &Ids, &Values, &Count, &HasCallback, &QuestionId))) {
    for (UINTN K = 0; K < Count; K++) {
      if (Values[K] == Value) {
        CHAR16 *Text = GetHiiString(Handle, Ids[K], NULL);
        if (Text != NULL) {
          SPrint(Out, OutChars, u"%s", Text);
          FreePool(Text);
        }
        break;
      }
    }
  }
  FreePool(Ids);
  FreePool(Values);
  if (Out[0] == 0) {
    SPrint(Out, OutChars, u"%lu", Value);
  }
}

// A reset button's default id follows its statement header.
constexpr UINTN kResetButtonDefaultId = 6;
constexpr UINT16 kManufacturingDefaultId = 1;

BOOLEAN IsResetButton(const CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  return Opcode != NULL && Opcode[0] == IFR_OPCODE_RESET_BUTTON && (Opcode[1] & 0x7F) >= kResetButtonDefaultId + 2;
}

// Loads the button's default set, as the front end does.
VOID PressResetButton(const CONTROL_RECORD *Control) {
  UINT16 DefaultId = 0;
  CopyMem(&DefaultId, OpcodeOf(Control) + kResetButtonDefaultId, sizeof(DefaultId));
  LoadDefaultValues(DefaultId == kManufacturingDefaultId ? &gManufacturingDefaults : &gStandardDefaults);
}

BOOLEAN IsDrivePassword(const CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  return Opcode != NULL && Opcode[0] == IFR_OPCODE_PASSWORD &&
         Control->VariableIndex == ENGINE_VARIABLE_DRIVE_SECURITY;
}

BOOLEAN IsEditable(const CONTROL_RECORD *Control) {
  const UINT8 *Opcode = OpcodeOf(Control);
  return Opcode != NULL && (Opcode[0] == IFR_OPCODE_ONE_OF || Opcode[0] == IFR_OPCODE_CHECKBOX);
}

// The status of the drive chosen last, as its row put it into the cache:
// a drive without security, or locked or frozen, refuses every password.
BOOLEAN DriveTakesPasswords(VOID) {
  UINT16 Supported = 0;
  UINT16 Locked = 0;
  UINT16 Frozen = 0;
  return !EFI_ERROR(GetVariableValue(ENGINE_VARIABLE_DRIVE_SECURITY, IDESECDEV_SUPPORTED, sizeof(Supported),
                                     &Supported, FALSE)) &&
         !EFI_ERROR(GetVariableValue(ENGINE_VARIABLE_DRIVE_SECURITY, IDESECDEV_LOCKED, sizeof(Locked), &Locked,
                                     FALSE)) &&
         !EFI_ERROR(GetVariableValue(ENGINE_VARIABLE_DRIVE_SECURITY, IDESECDEV_FROZEN, sizeof(Frozen), &Frozen,
                                     FALSE)) &&
         Supported != 0 && Locked == 0 && Frozen == 0;
}

// The box the drive security code shows for a drive it cannot set a
// password on, titled by the question.
VOID ShowDriveRefusal(const CONTROL_RECORD *Control) {
  CHAR16 *Title = GetHiiString(HandleOf(Control->HiiHandle), IfrGetPromptToken(OpcodeOf(Control)), NULL);
  CHAR16 *Message = GetHiiString(gDriverHiiHandle, STR_DRIVE_PASSWORD_UNSUPPORTED, NULL);
  if (Message != NULL && gPostServices.ShowMessageBox != NULL) {
    UINT8 Answer = 0;
    gPostServices.ShowMessageBox(Title != NULL ? Title : u"", Message, BUTTON_KIND_OK, &Answer);
  }
  FreePool(Title);
  FreePool(Message);
}

// A drive password question: the masked text entry, as the front end's
// password dialog; an empty entry removes the password. The page then
// shows the drive's new status.
VOID EditDrivePassword(CONTROL_RECORD *Control) {
  if (gPostServices.ShowTextEntryPopup == NULL) {
    return;
  }
  if (!DriveTakesPasswords()) {
    ShowDriveRefusal(Control);
    return;
  }
  CHAR16 Text[kDrivePasswordChars + 1];
  ZeroMem(Text, sizeof(Text));
  EFI_STRING_ID Prompt = IfrGetPromptToken(OpcodeOf(Control));
  TEXT_ENTRY_ITEM Item = {Prompt, static_cast<UINT8>(kDrivePasswordChars), 0, 1, Text};
  if (!EFI_ERROR(gPostServices.ShowTextEntryPopup(HandleOf(Control->HiiHandle), Prompt, &Item, 1, NULL)) &&
      !EFI_ERROR(SetDrivePassword(Control->VariableIndex, IfrGetVarOffset(OpcodeOf(Control), Control->HiiHandle),
                                  Text))) {
    RefreshDriveSecurityVariable();
    if ((Control->Flags & CONTROL_FLAG_RESET_REQUIRED) != 0) {
      gResetRequired = 1;
    }
  }
  SecureZeroMem(Text, sizeof(Text));
}

// The row's prompt: the name its kind gives, or the control's prompt (a
// copy's with its row number). A new string, or NULL.
CHAR16 *RowPrompt(const SPECIAL_ROW *Row) {
  CHAR16 *Prompt = GetSpecialRowText(Row);
  if (Prompt != NULL) {
    return Prompt;
  }
  const CONTROL_RECORD *Control = Row->Control;
  CHAR16 *Template = GetHiiString(HandleOf(Control->HiiHandle), IfrGetPromptToken(OpcodeOf(Control)), NULL);
  if (!Row->IsCopy) {
    return Template;
  }
  // Another driver's text: only its one numeric conversion is honoured.
  Prompt = FormatRowPrompt(Template, Row->Number);
  FreePool(Template);
  return Prompt;
}

// Picks a new value among the control's options and hands it to the
// engine as the front end's edit.
VOID EditControl(const SPECIAL_ROW *Row) {
  CONTROL_RECORD *Control = Row->Control;
  EFI_HII_HANDLE Handle = NULL;
  EFI_STRING_ID *Ids = NULL;
  UINT64 *Values = NULL;
  UINTN Count = 0;
  BOOLEAN HasCallback = FALSE;
  UINT16 QuestionId = Control->QuestionId;
  if (EFI_ERROR(IfrGetOptionList(Control, &Handle, &Ids, &Values, &Count, &HasCallback, &QuestionId)) ||
      Count == 0) {
    FreePool(Ids);
    FreePool(Values);
    return;
  }
  UINT16 ItemCount = static_cast<UINT16>(Count < kMenuSlots ? Count : kMenuSlots);
  auto *Items = static_cast<SELECTION_ITEM *>(AllocateZeroPool(ItemCount * sizeof(SELECTION_ITEM)));
  if (Items != NULL) {
    EFI_HII_HANDLE PopupHandle = Handle;
    EFI_STRING_ID TitleId = IfrGetPromptToken(OpcodeOf(Control));
    for (UINT16 K = 0; K < ItemCount; K++) {
      Items[K].StringId = Ids[K];
    }
    if (Row->IsCopy) {
      // A row's title is its own numbered prompt, a menu text of the
      // driver's package: the options are shown from menu texts too.
      CHAR16 *Prompt = RowPrompt(Row);
      TitleId = MenuText(kMenuSlots, Prompt != NULL ? Prompt : u"");
      FreePool(Prompt);
      for (UINT16 K = 0; K < ItemCount; K++) {
        CHAR16 *Text = GetHiiString(Handle, Ids[K], NULL);
        Items[K].StringId = MenuText(K, Text != NULL ? Text : u"");
        FreePool(Text);
      }
      PopupHandle = gDriverHiiHandle;
    }
    UINT16 Chosen = 0;
    EFI_STATUS Status = gPostServices.ShowSelectionPopup(PopupHandle, TitleId, 0, Items, ItemCount, &Chosen);
    if (!EFI_ERROR(Status) && Chosen < ItemCount) {
      const UINT8 *Opcode = OpcodeOf(Control);
      UINTN Width = IfrGetWidth(Opcode);
      UINT64 Value = Values[Chosen];
      SaveOldValueCopy(Control);
      SetVariableValue(Control->VariableIndex, IfrGetVarOffset(Opcode, Control->HiiHandle), Width, &Value);
      if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0) {
        CallControlCallback(Control, QuestionId, ENGINE_ACTION_CHANGING);
      }
      if ((Control->Flags & CONTROL_FLAG_RESET_REQUIRED) != 0) {
        gResetRequired = 1;
      }
    }
    FreePool(Items);
  }
  FreePool(Ids);
  FreePool(Values);
}

// The row's line: its prompt (a special row's with its number, or the
// name its kind gives) and its value. FALSE when it has no text.
BOOLEAN FormatRowLine(const SPECIAL_ROW *Row, CHAR16 *Line) {
  CONTROL_RECORD *Control = Row->Control;
  CHAR16 *Prompt = RowPrompt(Row);
  CHAR16 Value[kMenuTextChars];
  Value[0] = 0;
  if (IsEditable(Control)) {
    FormatValue(Control, Value, kMenuTextChars);
  }
  if (Value[0] != 0) {
    SPrint(Line, kMenuTextChars, u"%s [%s]", Prompt != NULL ? Prompt : u"", Value);
  } else if (IsResetButton(Control)) {
    SPrint(Line, kMenuTextChars, u"%s", Prompt != NULL ? Prompt : u"");
  } else {
    SPrint(Line, kMenuTextChars, u"%s >", Prompt != NULL ? Prompt : u"");
  }
  FreePool(Prompt);
  return TRUE;
}

BOOLEAN IsListed(const CONTROL_RECORD *Control) {
  return IsEditable(Control) || IsDrivePassword(Control) || IsResetButton(Control) ||
         (Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_REF;
}

VOID FreeRows(SPECIAL_ROW *Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    FreeSpecialRow(&Rows[Index]);
  }
}

// One page as a list; returns when the user leaves it. Special items are
// expanded into their rows each time the page is listed.
VOID RunPage(UINT32 PageId, UINTN Depth) {
  SPECIAL_ROW Shown[kMenuSlots];
  UINTN ShownCount = 0;
  while (Depth < kMaxPageDepth) {
    FreeRows(Shown, ShownCount);
    ShownCount = 0;
    ProcessHiiNotifications();
    PAGE_RECORD *Page = GetPageRecord(PageId);
    if (!IsLivePage(Page)) {
      return;
    }
    ShowAdvancedPage(PageId);
    SELECTION_ITEM Items[kMenuSlots];
    ZeroMem(Items, sizeof(Items));
    for (UINT32 Position = 0; Position < Page->ControlCount && ShownCount < kMenuSlots; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (Control == NULL || Control->Opcode == 0 || (Control->Flags & CONTROL_FLAG_PARSED) == 0 ||
          !IsListed(Control)) {
        continue;
      }
      SPECIAL_CONTROL_RECORD *Record = NULL;
      UINT16 Key = GetSpecialControlKey(Control, &Record);
      UINTN First = ShownCount;
      if (Key == SPECIAL_TEMPLATE_KEY) {
        ShownCount += ExpandSpecialControl(Control, Record, Shown + ShownCount, kMenuSlots - ShownCount);
      } else if (GetControlCondition(Control) != CONTROL_CONDITION_SUPPRESSED) {
        SPECIAL_ROW &Row = Shown[ShownCount++];
        ZeroMem(&Row, sizeof(Row));
        Row.Control = Control;
        if (Key != NO_SPECIAL_CONTROL_KEY && Record != NULL) {
          Row.Position = Key;
          Row.Kind = Record->Kind;
          Row.Flags = Record->Flags;
        }
      }
      for (UINTN Index = First; Index < ShownCount; Index++) {
        CHAR16 Line[kMenuTextChars];
        FormatRowLine(&Shown[Index], Line);
        Items[Index].StringId = MenuText(Index, Line);
        if (GetControlCondition(Shown[Index].Control) == CONTROL_CONDITION_GRAYED_OUT) {
          Items[Index].State = SELECTION_ITEM_DISABLED;
        }
      }
    }
    if (ShownCount == 0) {
      return;
    }
    // A page of read-only values still shows them: the popup takes no
    // list without a choice, so its items stay choosable and do nothing.
    BOOLEAN AllGrayed = TRUE;
    for (UINTN K = 0; K < ShownCount; K++) {
      AllGrayed = AllGrayed && Items[K].State == SELECTION_ITEM_DISABLED;
    }
    for (UINTN K = 0; AllGrayed && K < ShownCount; K++) {
      Items[K].State = 0;
    }
    CHAR16 *Title = GetHiiString(HandleOf(Page->HiiHandle), Page->TitleStringId, NULL);
    EFI_STRING_ID TitleId = MenuText(kMenuSlots, Title != NULL ? Title : u"");
    FreePool(Title);
    UINT16 Chosen = 0;
    if (EFI_ERROR(gPostServices.ShowSelectionPopup(gDriverHiiHandle, TitleId, 0, Items,
                                                   static_cast<UINT16>(ShownCount), &Chosen)) ||
        Chosen >= ShownCount) {
      FreeRows(Shown, ShownCount);
      return;
    }
    SPECIAL_ROW *Row = &Shown[Chosen];
    CONTROL_RECORD *Control = Row->Control;
    if (GetControlCondition(Control) == CONTROL_CONDITION_GRAYED_OUT) {
      continue;
    }
    if (IsResetButton(Control)) {
      PressResetButton(Control);
    } else if ((Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_REF) {
      UINT16 Destination = Control->DestinationPageId;
      if (Row->Kind != 0) {
        ActivateSpecialRow(Row, &Destination);
      } else if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0) {
        CallControlCallback(Control, Control->QuestionId, ENGINE_ACTION_CHANGING);
      }
      if (Destination != kNoPage && Destination != PageId) {
        RunPage(Destination, Depth + 1);
      }
    } else if (IsDrivePassword(Control)) {
      EditDrivePassword(Control);
    } else {
      EditControl(Row);
    }
  }
  FreeRows(Shown, ShownCount);
}

// The engine's tables as the graphical setup builds them on entry.
EFI_STATUS BuildSetupTables(VOID) {
  gSetupRequested = 0;
  PrepareSetupEntry();
  EFI_STATUS Status = ParseAllFormsets();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CallAllControlCallbacks(ENGINE_ACTION_FORM_OPEN);
  Status = PrepareDefaults();
  if (!EFI_ERROR(Status)) {
    Status = ReloadVariableCache(&gStandardDefaults);
  }
  if (EFI_ERROR(Status)) {
    FreeLoadedSnapshot();
    return Status;
  }
  CallAllControlCallbacks(ENGINE_ACTION_RETRIEVE);
  FreeLoadedSnapshot();
  DispatchPrepareSetupControls();
  DispatchPrepareSetupServices();
  UINT32 ResetFlag = 0;
  if (FindResetFlagVariable(&ResetFlag) != NULL) {
    UINT16 Zero = 0;
    SetVariableValue(ResetFlag, 0, sizeof(Zero), &Zero);
  }
  BuildAdvancedPages(1, GetPageCount());
  return EFI_SUCCESS;
}

// The main menu: the top-level pages, then saving or leaving.
EFI_STATUS RunMainMenu(VOID) {
  for (;;) {
    ProcessHiiNotifications();
    SELECTION_ITEM Items[kMenuSlots];
    UINT32 Pages[kMenuSlots];
    ZeroMem(Items, sizeof(Items));
    // Leaving comes first, so that Enter alone leaves setup as it was.
    UINT16 Count = 0;
    UINT16 LeaveItem = Count;
    Items[Count++].StringId = STR_EXIT_WITHOUT_SAVING;
    UINT16 SaveItem = Count;
    Items[Count++].StringId = STR_SAVE_AND_EXIT;
    UINT16 FirstPage = Count;
    for (UINT32 PageId = 1; PageId < GetPageCount() && Count < kMenuSlots; PageId++) {
      PAGE_RECORD *Page = GetPageRecord(PageId);
      if (!IsLivePage(Page) || (Page->Flags & PAGE_FLAG_NOT_TOP_LEVEL) != 0 || Page->ParentPageId != 0) {
        continue;
      }
      CHAR16 *Title = GetHiiString(HandleOf(Page->HiiHandle), Page->TitleStringId, NULL);
      Items[Count].StringId = MenuText(Count, Title != NULL ? Title : u"?");
      FreePool(Title);
      if (Items[Count].StringId != 0) {
        Pages[Count++] = PageId;
      }
    }
    // The features' own items come after the pages, the latest
    // registration's first, so that items registered at the setup entry
    // keep their places above those of the driver's entry.
    UINT16 ExtensionItem = Count;
    const TEXT_SETUP_EXTENSION *Owners[kMenuSlots] = {};
    UINTN OwnerItems[kMenuSlots] = {};
    for (UINTN Slot = mExtensionCount; Slot > 0; Slot--) {
      const TEXT_SETUP_EXTENSION *Extension = mExtensions[Slot - 1];
      for (UINTN Item = 0; Item < Extension->ItemCount && Count < kMenuSlots; Item++) {
        Items[Count].StringId = MenuText(Count, Extension->ItemTitles[Item]);
        if (Items[Count].StringId != 0) {
          Owners[Count] = Extension;
          OwnerItems[Count] = Item;
          Count++;
        }
      }
    }
    UINT16 Chosen = kNoChoice;
    EFI_STATUS Status = gPostServices.ShowSelectionPopup(gDriverHiiHandle, STR_SETUP_TITLE, 0, Items, Count, &Chosen);
    if (Status == EFI_ABORTED) {
      continue;
    }
    if (EFI_ERROR(Status) || Chosen == LeaveItem) {
      gSavedThisRun = 0;
      return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
    }
    if (Chosen == SaveItem) {
      // A no-submit condition that holds has said why; setup stays open.
      Status = SaveAllChanges();
      if (Status == EFI_ABORTED) {
        continue;
      }
      gSavedThisRun = 1;
      return Status;
    }
    if (Chosen >= FirstPage && Chosen < ExtensionItem) {
      RunPage(Pages[Chosen], 0);
    } else if (Chosen >= ExtensionItem && Chosen < Count) {
      Owners[Chosen]->RunItem(OwnerItems[Chosen]);
    }
  }
}

}  // namespace

VOID RegisterTextSetupExtension(const TEXT_SETUP_EXTENSION *Extension) {
  if (Extension == NULL) {
    return;
  }
  for (UINTN Slot = 0; Slot < mExtensionCount; Slot++) {
    if (mExtensions[Slot] == Extension) {
      return;
    }
  }
  if (mExtensionCount < kExtensionSlots) {
    mExtensions[mExtensionCount++] = Extension;
  }
}

BOOLEAN TextSetupChoose(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN Count, UINTN *Chosen) {
  SELECTION_ITEM Items[kMenuSlots];
  ZeroMem(Items, sizeof(Items));
  UINT16 Shown = 0;
  for (UINTN Line = 0; Line < Count && Shown < kMenuSlots; Line++) {
    Items[Shown].StringId = MenuText(Shown, Lines[Line]);
    if (Items[Shown].StringId == 0) {
      break;
    }
    Shown++;
  }
  if (Shown == 0) {
    return FALSE;
  }
  UINT16 Choice = kNoChoice;
  EFI_STRING_ID TitleId = MenuText(kMenuSlots, Title);
  if (EFI_ERROR(gPostServices.ShowSelectionPopup(gDriverHiiHandle, TitleId, 0, Items, Shown, &Choice)) ||
      Choice >= Shown) {
    return FALSE;
  }
  *Chosen = Choice;
  return TRUE;
}

EFI_STATUS RunGraphicalSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  (VOID)SystemTable;
  EFI_STATUS Status = BuildSetupTables();
  if (!EFI_ERROR(Status)) {
    Status = RunMainMenu();
  }
  while (mExtensionCount > 0) {
    const TEXT_SETUP_EXTENSION *Extension = mExtensions[--mExtensionCount];
    if (Extension->SetupEnding != NULL) {
      Extension->SetupEnding();
    }
  }
  FreeAdvancedPages();
  TeardownEngine(Status);
  ZeroMem(mMenuIds, sizeof(mMenuIds));
  if (gResetRequired != 0 && gSavedThisRun != 0) {
    RunHook(HOOK_BEFORE_RESET, NULL);
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
  }
  return Status;
}
