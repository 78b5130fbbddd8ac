/*
 * Shows the modal and lasting boxes of the post services: messages, timed information, selections,
 * progress and text entry. The Show functions first refuse to run without a console, then pass the
 * call on when an alternate post UI can be located, and otherwise build the box themselves.
 * Message, info and progress boxes take their texts from strings in the driver's package: the text
 * is stored under an id, a statement names the ids, and the box is made from the statement. Modal
 * boxes then loop over draw, key and handling until an answer lands in a variable. The string ids,
 * the info box and its timer are static and carry over from call to call.
 */
#include "engine/core/popups/PostDialogs.h"

#include "engine/core/popups/EngineObjects.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/popups/MessageBox.h"
#include "engine/core/popups/SelectionPopup.h"
#include "engine/core/post/AlternatePostUi.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostLogo.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/SimpleTextOut.h"

namespace {

// The title and message ids of the boxes that copy their texts into the
// driver's package: the first call adds them, later calls rewrite them.
struct TEXT_PAIR {
  // Zero means not yet added. StoreText chooses by it between adding a string and rewriting one,
  // so the package gains at most one string per id.
  EFI_STRING_ID Title;
  EFI_STRING_ID Message;
};
// One pair per service: an info box can still be on screen while a message box opens, and with a
// shared pair the message box would rewrite the strings the info box's statement names.
TEXT_PAIR gMessageBoxTexts = {0, 0};
TEXT_PAIR gInfoBoxTexts = {0, 0};
TEXT_PAIR gMessageBoxExTexts = {0, 0};

// The one information box and the statement its record points at (the
// box outlives the call that made it).
MESSAGE_BOX_OBJECT *gInfoBox = NULL;
// The event of the info box now shown. The notify compares its own event with this one before it
// closes anything.
EFI_EVENT gInfoBoxTimer = NULL;
MESSAGE_BOX_STATEMENT gInfoBoxStatement;
// The progress boxes all show STR_PROGRESS_BOX_TITLE and STR_PROGRESS_BOX_TEXT.
MESSAGE_BOX_STATEMENT gProgressBoxStatement;

// Control type given to the text entry window's record; the fields inside it and the message boxes
// use 0.
constexpr UINT16 kTextEntryControlType = 19;
// UEFI timers count in units of 100 ns, so a three-second box asks for 30,000,000 of them.
constexpr UINT64 kTicksPerSecond = 10000000;

// Returns the id that now holds the text, or what the string call gave on failure, which
// StoreTexts compares with INVALID_STRING_ID. A NULL text is stored as an empty one, so a box
// never names a string that was not written.
EFI_STRING_ID StoreText(EFI_STRING_ID Id, const CHAR16 *Text) {
  const CHAR16 *Shown = Text != NULL ? Text : u"";
  if (Id == 0) {
    return AddStringAllLanguages(gDriverHiiHandle, Shown);
  }
  return SetStringAllLanguages(gDriverHiiHandle, Id, Shown);
}

// The texts go into the service's own pair of ids.
EFI_STATUS StoreTexts(TEXT_PAIR *Pair, const CHAR16 *Title, const CHAR16 *Message) {
  EFI_STRING_ID TitleId = StoreText(Pair->Title, Title);
  if (TitleId == INVALID_STRING_ID) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Kept before the message is tried: if the message fails, the next call rewrites this title
  // instead of adding a second one.
  Pair->Title = TitleId;
  EFI_STRING_ID MessageId = StoreText(Pair->Message, Message);
  if (MessageId == INVALID_STRING_ID) {
    return EFI_OUT_OF_RESOURCES;
  }
  Pair->Message = MessageId;
  return EFI_SUCCESS;
}

ENGINE_OBJECT *AsObject(MESSAGE_BOX_OBJECT *Box) { return reinterpret_cast<ENGINE_OBJECT *>(Box); }

// A message box of the statement in new memory, filled and initialised;
// destroyed again when anything fails. *Created tells whether the create
// itself worked.
EFI_STATUS MakeMessageBox(MESSAGE_BOX_OBJECT **Holder, const MESSAGE_BOX_STATEMENT *Statement, UINT32 ColorType,
                          const CHAR16 *Footer, const UINT16 *CustomIds, UINT16 CustomCount,
                          BOOLEAN *Created = NULL) {
  *Holder = NULL;
  // The holder was set to NULL, which asks for new memory; the text entry fields below pass the
  // address of memory they already have instead.
  EFI_STATUS Status = gMessageBoxMethods.Base.Create(reinterpret_cast<VOID **>(Holder));
  if (Created != NULL) {
    *Created = !EFI_ERROR(Status);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MESSAGE_BOX_OBJECT *Box = *Holder;
  // Colour, footer and buttons go in before Initialize, which expects them to be filled. The
  // footer and the ids are copies, because the box owns them and the caller's memory may go away
  // first.
  Box->ColorType = ColorType;
  if (Footer != NULL) {
    Box->Footer = DuplicateWideString(Footer);
    if (Box->Footer == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status) && CustomIds != NULL && CustomCount != 0) {
    Box->CustomButtonIds = static_cast<UINT16 *>(AllocateCopyPool(CustomCount * sizeof(UINT16), CustomIds));
    Box->CustomButtonCount = CustomCount;
    if (Box->CustomButtonIds == NULL) {
      // Count and array are kept in step, so the destroy below does not meet a count of, say, 3
      // with no array behind it.
      Box->CustomButtonCount = 0;
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    CONTROL_RECORD Record;
    // The record is local and ends with this call, but the statement it points at is the caller's
    // and has to live as long as the box. That is why the info and progress boxes use static
    // statements while the modal boxes can keep theirs on the stack.
    BuildControlRecord(&Record, NULL, 0, Statement);
    Status = Box->Window.Control.Object.Methods->Initialize(AsObject(Box), &Record);
  }
  if (EFI_ERROR(Status)) {
    // Releases the box together with whatever footer or id copies it already holds; callers then
    // find NULL in the holder and have nothing to clean up.
    Box->Window.Control.Object.Methods->Destroy(AsObject(Box), TRUE);
    *Holder = NULL;
  }
  return Status;
}

// An empty holder is accepted, so callers need not know whether a box exists. With Free set the
// holder is cleared as well, which keeps a static such as gInfoBox from pointing at released
// memory.
VOID DestroyMessageBox(MESSAGE_BOX_OBJECT **Holder, BOOLEAN Free) {
  if (*Holder != NULL) {
    (*Holder)->Window.Control.Object.Methods->Destroy(AsObject(*Holder), Free);
    if (Free) {
      *Holder = NULL;
    }
  }
}

// The cast holds because the base table is the first member of the message box's table and the box
// was created from that table. Callers use this after MakeMessageBox and before the first draw,
// since a kind with buttons changes the box's height.
VOID SetButtonKind(MESSAGE_BOX_OBJECT *Box, UINT8 Kind) {
  reinterpret_cast<const MESSAGE_BOX_METHOD_TABLE *>(Box->Window.Control.Object.Methods)
      ->SetButtonKind(AsObject(Box), Kind);
}

// Scan code and character must be equal, while the shift state goes through MatchKeyShiftState and
// not a plain comparison.
BOOLEAN SameKey(const KEY_RECORD &Key, const POST_HOT_KEY &Wanted) {
  return Key.ScanCode == Wanted.ScanCode && Key.UnicodeChar == Wanted.UnicodeChar &&
         MatchKeyShiftState(Key.ShiftState, Wanted.ShiftState);
}

// A NULL Out is dropped here, so the services can hand on their optional KeyOut unchecked.
VOID CopyKey(POST_HOT_KEY *Out, const KEY_RECORD &Key) {
  if (Out != NULL) {
    Out->ScanCode = Key.ScanCode;
    Out->UnicodeChar = Key.UnicodeChar;
    Out->ShiftState = Key.ShiftState;
  }
}

// The whole graphics screen, kept while a box covers the text post screen.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL *SaveGraphics(UINT64 *Width, UINT64 *Height) {
  // The state is tested first, so in the other states the resolution is not asked for and Width
  // and Height keep the caller's values. NULL then means there is nothing to restore, which
  // RestoreGraphics accepts.
  if (gPostState != POST_STATE_TEXT_SCREEN || EFI_ERROR(GetScreenResolution(Width, Height))) {
    return NULL;
  }
  // Four bytes a pixel: a 1024 x 768 screen takes 3,145,728 bytes.
  UINTN Size = static_cast<UINTN>(*Width * *Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  auto *Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool(Size));
  // A last argument of 0 tells Blt that the buffer's rows are exactly Width pixels long, which is
  // how the size was worked out. RestoreGraphics writes back with the same layout.
  if (Pixels != NULL && EFI_ERROR(gGraphicsOutput->Blt(gGraphicsOutput, Pixels, EfiBltVideoToBltBuffer, 0, 0, 0, 0,
                                                        *Width, *Height, 0))) {
    FreePool(Pixels);
    Pixels = NULL;
  }
  return Pixels;
}

// Takes over the buffer from SaveGraphics and frees it, so it may be called once per save, with
// the same width and height.
VOID RestoreGraphics(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels, UINT64 Width, UINT64 Height) {
  if (Pixels != NULL) {
    gGraphicsOutput->Blt(gGraphicsOutput, Pixels, EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
    FreePool(Pixels);
  }
}

// A message box leaves its cells in the text image when it closes (it
// keeps the screen under it only in the graphical setup's state), and a
// later flush would bring parts of it back. The text under it goes back
// into the live image; the flush then rewrites the box's cells only.
VOID PutBackTextUnder(SCREEN_IMAGE *Under) {
  if (Under == NULL) {
    return;
  }
  if (gLiveScreen != NULL) {
    CopyMem(gLiveScreen->Attributes, Under->Attributes, sizeof(Under->Attributes));
    CopyMem(gLiveScreen->Chars, Under->Chars, sizeof(Under->Chars));
    // The whole image was replaced, not just the box's rows, so the rows are all marked before the
    // flush looks for changes.
    MarkAllRowsDirty();
    FlushScreenBuffer();
  }
  // Freed even when there is no live image to copy into: the caller gives the saved screen away in
  // either case.
  FreePool(Under);
}

}  // namespace

// The built-in message box. It saves what is on the screen before anything is drawn, runs the box
// to its answer and puts the screen back on success and failure alike. The status covers storing
// the texts and making the input object; a box that could not be made shows as NO_ANSWER in
// Answer.
EFI_STATUS PostMessageBoxFallback(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  UINT64 Width = 0;
  UINT64 Height = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Graphics = SaveGraphics(&Width, &Height);
  // In the graphical state the message box keeps the screen under it by itself, so no second copy
  // is taken.
  SCREEN_IMAGE *Under = gPostState != POST_STATE_GRAPHICAL ? SaveScreenImage() : NULL;
  UINT8 Result = NO_ANSWER;
  EFI_STATUS Status = StoreTexts(&gMessageBoxTexts, Title, Message);
  if (!EFI_ERROR(Status)) {
    // Has to come before ShowMessageAndWait, which reads its keys from the shared object, and is
    // paired with the destroy after it.
    Status = CreateSharedInputObject();
  }
  if (!EFI_ERROR(Status)) {
    MESSAGE_BOX_STATEMENT Statement;
    BuildMessageBoxStatement(&Statement, gMessageBoxTexts.Title, gMessageBoxTexts.Message, NULL);
    Result = ShowMessageAndWait(&Statement, BoxType);
    DestroySharedInputObject();
  }
  // Text first, then the pixels: a box over the logo leaves no cells there.
  PutBackTextUnder(Under);
  RestoreGraphics(Graphics, Width, Height);
  if (Answer != NULL) {
    *Answer = Result;
  }
  return Status;
}

EFI_STATUS EFIAPI ShowMessageBox(const CHAR16 *Title, const CHAR16 *Message, UINT8 BoxType, UINT8 *Answer) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->MessageBox(Title, Message, BoxType, Answer);
  }
  return PostMessageBoxFallback(Title, Message, BoxType, Answer);
}

// Runs when the info box's time is up. It destroys the box first and then closes its own event, so
// the service needs no later call to clean up.
VOID EFIAPI CloseInfoBoxTimerNotify(EFI_EVENT Event, VOID *Context) {
  // Only the timer of the box now shown closes it: a replaced box's timer
  // was closed with it.
  if (Event != gInfoBoxTimer) {
    return;
  }
  DestroyMessageBox(&gInfoBox, TRUE);
  CloseTimerEvent(&gInfoBoxTimer);
}

EFI_STATUS EFIAPI ShowInfoBox(const CHAR16 *Title, const CHAR16 *Text, UINTN Seconds, EFI_EVENT *TimerEvent) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->InfoBox(Title, Text, Seconds, TimerEvent);
  }
  // Done before the old box is touched: if the texts cannot be stored, the old box stays up with
  // its timer still running.
  EFI_STATUS Status = StoreTexts(&gInfoBoxTexts, Title, Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A new box takes the place of one still shown; the old one's timer
  // goes with it, so it cannot destroy the new box.
  CloseTimerEvent(&gInfoBoxTimer);
  DestroyMessageBox(&gInfoBox, TRUE);
  BuildMessageBoxStatement(&gInfoBoxStatement, gInfoBoxTexts.Title, gInfoBoxTexts.Message, NULL);
  Status = MakeMessageBox(&gInfoBox, &gInfoBoxStatement, 0, NULL, NULL, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SetButtonKind(gInfoBox, BUTTON_KIND_NONE);
  gInfoBox->Window.Control.Object.Methods->Draw(AsObject(gInfoBox));
  // Zero seconds means no timer: the box stays until the next ShowInfoBox replaces it, and
  // TimerEvent is not written.
  if (Seconds == 0) {
    return EFI_SUCCESS;
  }
  // The event stays the service's: the caller may wait on it, but the
  // notify closes it.
  Status = CreateTimerEvent(&gInfoBoxTimer, CloseInfoBoxTimerNotify, NULL, TimerRelative, Seconds * kTicksPerSecond,
                            TPL_CALLBACK);
  // The box itself was drawn and stays up; only its automatic closing is missing, and the error
  // tells the caller so.
  if (EFI_ERROR(Status)) {
    gInfoBoxTimer = NULL;
    return Status;
  }
  if (TimerEvent != NULL) {
    *TimerEvent = gInfoBoxTimer;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowSelectionPopup(EFI_HII_HANDLE Handle, UINT16 TitleId, UINT16 HelpId, SELECTION_ITEM *Items,
                                     UINT16 ItemCount, UINT16 *Selected) {
  // The state test comes before the alternate UI is looked for, so selections wait for the boot
  // flow whichever UI would show them.
  if (gST->ConOut == NULL || gPostState < POST_STATE_BOOT_FLOW) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->SelectionPopup(Handle, TitleId, HelpId, Items, ItemCount, Selected);
  }
  return ShowSelectionPopupBuiltin(Handle, TitleId, HelpId, Items, ItemCount, Selected);
}

// A message box with its own footer, colour and buttons that can also end on a key. It ends either
// through the box's callback, which fills Answer, or through a hot key, which fills KeyOut. The
// other output is left untouched, so a caller that wants to tell the two apart should preset both.
EFI_STATUS EFIAPI ShowMessageBoxEx(const CHAR16 *Title, const CHAR16 *Message, const CHAR16 *Footer, UINT32 ColorType,
                                   UINT8 ButtonKind, const UINT16 *CustomButtonIds, UINT16 CustomButtonCount,
                                   const POST_HOT_KEY *HotKeys, UINT16 HotKeyCount, UINT8 *Answer,
                                   POST_HOT_KEY *KeyOut) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->MessageBoxEx(Title, Message, Footer, ColorType, ButtonKind, CustomButtonIds,
                                           CustomButtonCount, HotKeys, HotKeyCount, Answer, KeyOut);
  }
  // Only the low four bits choose the buttons: 0x13 is kind 3 with alignment 1. The checks here
  // use the masked kind, while SetButtonKind gets the whole byte so that the alignment is not
  // lost.
  UINT8 Kind = ButtonKind & BUTTON_KIND_MASK;
  // Custom buttons share the width: a kind-4 box needs at least one.
  if (Title == NULL || Message == NULL || (Kind == BUTTON_KIND_CUSTOM && CustomButtonIds == NULL) ||
      (CustomButtonCount != 0 && CustomButtonIds == NULL) || (HotKeyCount != 0 && HotKeys == NULL) ||
      (Kind == BUTTON_KIND_CUSTOM && CustomButtonCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The limit applies to kind 4 alone; with other kinds a longer list is copied into the box
  // without being refused.
  if (Kind == BUTTON_KIND_CUSTOM && CustomButtonCount > MAX_CUSTOM_BUTTONS) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = StoreTexts(&gMessageBoxExTexts, Title, Message);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CreateSharedInputObject();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MESSAGE_BOX_STATEMENT Statement;
  BuildMessageBoxStatement(&Statement, gMessageBoxExTexts.Title, gMessageBoxExTexts.Message, NULL);
  MESSAGE_BOX_OBJECT *Box = NULL;
  // The clear-screen flag travels in ColorType but is no colour, so it is masked out here and
  // acted on further down.
  Status = MakeMessageBox(&Box, &Statement, ColorType & ~MESSAGE_BOX_CLEAR_SCREEN, Footer, CustomButtonIds,
                          CustomButtonCount);
  if (EFI_ERROR(Status)) {
    // From here on a failure has to give back the shared input object as well, which the earlier
    // returns did not have yet.
    DestroySharedInputObject();
    return Status;
  }
  SetButtonKind(Box, ButtonKind);
  UINT8 Holder = NO_ANSWER;
  ANSWER_RECORD Record = {ANSWER_RECORD_KIND, sizeof(ANSWER_RECORD), NO_ANSWER, {0}};
  ENGINE_OBJECT *Object = AsObject(Box);
  // The box answers through this callback, which stores into Holder; the loop only watches Holder.
  // Holder and Record are on the stack, which works because the box is destroyed before the
  // function returns.
  Object->Methods->SetCallback(Object, &Holder, StoreAnswerCallback, &Record);
  if ((ColorType & MESSAGE_BOX_CLEAR_SCREEN) != 0) {
    ClearScreen();
  }
  // Taken after the optional clear and before the first draw, so with the flag set it is the
  // cleared screen that comes back afterwards, not what stood there before.
  SCREEN_IMAGE *Under = gPostState != POST_STATE_GRAPHICAL ? SaveScreenImage() : NULL;

  INPUT_ACTION_OBJECT *Input = gSharedInputObject;
  // Lowers the priority to TPL_APPLICATION for the wait and returns the caller's level. Every way
  // out of the loop is a break, so EndKeyWait always restores it.
  EFI_TPL CallerTpl = BeginKeyWait();
  for (;;) {
    if (Holder != NO_ANSWER) {
      if (Answer != NULL) {
        *Answer = Holder;
      }
      break;
    }
    // Drops the action of the previous pass, or one left in the shared object from earlier, so
    // that an old key is not handled twice.
    if (Input->Action.Kind != ACTION_KIND_NONE) {
      Input->Methods->ClearAction(Input);
    }
    Object->Methods->Draw(Object);
    if (EFI_ERROR(Input->Methods->GetAction(Input))) {
      continue;
    }
    // A hot key, or any key of a box without buttons, ends the box before
    // the box sees it: the answer stays untouched then.
    if (Input->Action.Kind == ACTION_KIND_KEY) {
      const KEY_RECORD &Key = Input->Action.Data.Key;
      BOOLEAN Stop = FALSE;
      // As soon as there are hot keys, only they end the box early. A box of kind 0 with one hot
      // key ignores every other key here, while the same box without hot keys closes on any key.
      if (HotKeyCount != 0) {
        for (UINT16 K = 0; K < HotKeyCount && !Stop; K++) {
          Stop = SameKey(Key, HotKeys[K]);
        }
      } else {
        Stop = Kind == BUTTON_KIND_NONE;
      }
      if (Stop) {
        CopyKey(KeyOut, Key);
        break;
      }
    }
    // May run the callback and so set Holder, which the top of the next pass finds.
    Object->Methods->HandleAction(Object, Input);
    FlushScreenBuffer();
  }
  EndKeyWait(CallerTpl);
  DestroyMessageBox(&Box, TRUE);
  PutBackTextUnder(Under);
  DestroySharedInputObject();
  return EFI_SUCCESS;
}

// The caller keeps the box between calls through BoxHandle: open fills it, update uses it and
// close clears it. Closing an empty handle succeeds, so close may be called twice.
EFI_STATUS EFIAPI ShowProgressBox(UINT8 Action, const CHAR16 *Title, const CHAR16 *Text, const CHAR16 *Footer,
                                  UINTN Percentage, VOID **BoxHandle, POST_HOT_KEY *KeyOut) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->ProgressBox(Action, Title, Text, Footer, Percentage, BoxHandle, KeyOut);
  }
  switch (Action) {
    case PROGRESS_BOX_OPEN: {
      if (BoxHandle == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      SetStringAllLanguages(gDriverHiiHandle, STR_PROGRESS_BOX_TITLE, Title != NULL ? Title : u"");
      SetStringAllLanguages(gDriverHiiHandle, STR_PROGRESS_BOX_TEXT, Text != NULL ? Text : u"");
      BuildMessageBoxStatement(&gProgressBoxStatement, STR_PROGRESS_BOX_TITLE, STR_PROGRESS_BOX_TEXT, NULL);
      MESSAGE_BOX_OBJECT *Box = NULL;
      BOOLEAN Created = FALSE;
      EFI_STATUS Status = MakeMessageBox(&Box, &gProgressBoxStatement, 0, Footer, NULL, 0, &Created);
      if (EFI_ERROR(Status)) {
        // Lets the caller tell a box that could not be created, EFI_UNSUPPORTED, from one that was
        // created but failed later, which keeps its own status.
        return Created ? Status : EFI_UNSUPPORTED;
      }
      // Open starts at 0 whatever Percentage holds; the value counts from the first update on.
      Box->Percentage = 0;
      SetButtonKind(Box, BUTTON_KIND_PERCENTAGE);
      AsObject(Box)->Methods->Draw(AsObject(Box));
      FlushScreenBuffer();
      *BoxHandle = Box;
      return EFI_SUCCESS;
    }
    case PROGRESS_BOX_UPDATE: {
      if (BoxHandle == NULL || *BoxHandle == NULL) {
        return EFI_UNSUPPORTED;
      }
      auto *Box = static_cast<MESSAGE_BOX_OBJECT *>(*BoxHandle);
      // An update changes only the percentage and, when given, the text. Title and footer stay as
      // open set them.
      Box->Percentage = Percentage;
      // One string serves every update: the package does not grow over a
      // long download or flash.
      if (Text != NULL) {
        SetStringAllLanguages(gDriverHiiHandle, STR_PROGRESS_BOX_TEXT, Text);
      }
      AsObject(Box)->Methods->Draw(AsObject(Box));
      FlushScreenBuffer();
      // The short key wait runs at TPL_APPLICATION like every key wait.
      EFI_TPL CallerTpl = BeginKeyWait();
      INPUT_ACTION_OBJECT *Input = NULL;
      // Each update makes its own input object and drops it again, so nothing is held between
      // updates. Without a key, or when the object cannot be made, KeyOut keeps its value and the
      // update still succeeds.
      if (!EFI_ERROR(gInputActionMethods.Create(reinterpret_cast<VOID **>(&Input)))) {
        if (!EFI_ERROR(Input->Methods->GetAction(Input)) && Input->Action.Kind == ACTION_KIND_KEY) {
          CopyKey(KeyOut, Input->Action.Data.Key);
        }
        Input->Methods->Destroy(Input, TRUE);
      }
      EndKeyWait(CallerTpl);
      return EFI_SUCCESS;
    }
    case PROGRESS_BOX_CLOSE:
      if (BoxHandle != NULL && *BoxHandle != NULL) {
        auto *Box = static_cast<MESSAGE_BOX_OBJECT *>(*BoxHandle);
        DestroyMessageBox(&Box, TRUE);
        *BoxHandle = NULL;
      }
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

namespace {

// One field of a running text entry popup.
struct ENTRY_FIELD {
  POPUP_EDIT_OBJECT Edit;
  IFR_STRING_QUESTION Question;
};

ENGINE_OBJECT *AsObject(POPUP_EDIT_OBJECT *Edit) { return reinterpret_cast<ENGINE_OBJECT *>(Edit); }
ENGINE_OBJECT *AsObject(POPUP_WINDOW_OBJECT *Window) { return reinterpret_cast<ENGINE_OBJECT *>(Window); }

// Tells whether a character may be typed into a field. Only ASCII digits and letters count for the
// fixed classes, so an accented letter fails TEXT_ENTRY_LETTERS. The filter sees the text as it is
// before the character goes in; a filtered item without a filter takes everything, as do unknown
// classes.
BOOLEAN ClassAccepts(const TEXT_ENTRY_ITEM &Item, UINT16 Field, CHAR16 Char, const CHAR16 *Text,
                     TEXT_ENTRY_FILTER Filter) {
  BOOLEAN Digit = Char >= u'0' && Char <= u'9';
  BOOLEAN Letter = (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z');
  switch (Item.CharClass) {
    case TEXT_ENTRY_DIGITS:
      return Digit;
    case TEXT_ENTRY_LETTERS:
      return Letter;
    case TEXT_ENTRY_LETTERS_DIGITS:
      return Digit || Letter;
    case TEXT_ENTRY_FILTERED:
      return Filter == NULL || Filter(Field, Char, Text) != 0;
    default:
      return TRUE;
  }
}

// A NULL text counts as empty, so a field without a text yet needs no check of its own.
UINTN TextLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text != NULL && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// The popup's loop: the answer 0 confirms, 1 cancels.
UINT8 RunTextEntryPopup(POPUP_WINDOW_OBJECT *Window, ENTRY_FIELD *Fields, TEXT_ENTRY_ITEM *Items, UINT16 Count,
                        TEXT_ENTRY_FILTER Filter, INPUT_ACTION_OBJECT *Input) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINT8 Answer = NO_ANSWER;
  // Index of the field that gets the keys. The moves below keep it between 0 and Count - 1, which
  // relies on the caller never passing a Count of 0.
  UINT16 Focus = 0;
  while (Answer == NO_ANSWER) {
    for (UINT16 K = 0; K < Count; K++) {
      Fields[K].Edit.Window.Control.Active = K == Focus;
    }
    if (Input->Action.Kind != ACTION_KIND_NONE) {
      Input->Methods->ClearAction(Input);
    }
    AsObject(Window)->Methods->Draw(AsObject(Window));
    for (UINT16 K = 0; K < Count; K++) {
      AsObject(&Fields[K].Edit)->Methods->Draw(AsObject(&Fields[K].Edit));
    }
    FlushScreenBuffer();
    if (EFI_ERROR(Input->Methods->GetAction(Input)) || Input->Action.Kind != ACTION_KIND_KEY) {
      continue;
    }
    const KEY_RECORD &Key = Input->Action.Data.Key;
    // Mapped before the field handles the input, so the switch works on the key as it was pressed.
    UINT32 Action = MapKeyToAction(&Key);
    POPUP_EDIT_OBJECT *Edit = &Fields[Focus].Edit;
    // Keys without a character, such as the arrows, and the listed editing actions go to the field
    // unchecked; the rest must pass the item's class. In a digits field "7" gets through and "x"
    // is dropped. The switch runs either way, so a select the class turns away still moves on or
    // confirms.
    BOOLEAN Reaches = Key.UnicodeChar == 0 || Action == ACTION_NEXT || Action == ACTION_PREVIOUS ||
                      Action == ACTION_BACKSPACE || Action == ACTION_ESCAPE ||
                      ClassAccepts(Items[Focus], Focus, Key.UnicodeChar, Edit->Text, Filter);
    if (Reaches) {
      AsObject(Edit)->Methods->HandleAction(AsObject(Edit), Input);
    }
    switch (Action) {
      case ACTION_UP:
        // Focus stops at both ends and does not wrap; the unsigned index must not be lowered below
        // 0.
        Focus = Focus > 0 ? Focus - 1 : 0;
        break;
      case ACTION_DOWN:
      case ACTION_NEXT:
        Focus = Focus + 1 < Count ? Focus + 1 : Focus;
        break;
      case ACTION_HOME:
        Focus = 0;
        break;
      case ACTION_END:
        Focus = Count - 1;
        break;
      case ACTION_ESCAPE:
        Answer = 1;
        break;
      case ACTION_SELECT:
        // Select steps through the fields and confirms only on the last: with three fields the
        // first two presses move to fields 1 and 2, the third sets the answer 0. With one field it
        // confirms at once.
        if (Focus + 1 < Count) {
          Focus++;
        } else {
          Answer = 0;
        }
        break;
      default:
        break;
    }
    // The cursor waits after the focused field's text while there is room.
    POPUP_EDIT_OBJECT *Focused = &Fields[Focus].Edit;
    UINTN Length = TextLength(Focused->Text);
    // One cell is left free before the text: a field at column 41 holding "abc" puts the cursor at
    // 45. A full field hides it.
    Out->SetCursorPosition(Out, Focused->Window.Control.Column + 1 + Length, Focused->Window.Control.Row);
    Out->EnableCursor(Out, Length < Focused->MaxLength);
  }
  return Answer;
}

}  // namespace

EFI_STATUS EFIAPI ShowTextEntryPopup(EFI_HII_HANDLE Handle, UINT16 TitleId, TEXT_ENTRY_ITEM *Items, UINT16 ItemCount,
                                     TEXT_ENTRY_FILTER Filter) {
  if (gST->ConOut == NULL) {
    return EFI_NOT_READY;
  }
  if (!EFI_ERROR(LocateAlternatePostUi())) {
    return AlternatePostUi()->TextEntryPopup(Handle, TitleId, Items, ItemCount, Filter);
  }
  if (Handle == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Items == NULL || ItemCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The items are all checked before anything is allocated or drawn, so these returns need no
  // cleanup.
  for (UINT16 K = 0; K < ItemCount; K++) {
    if (Items[K].Buffer == NULL || Items[K].MaxLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // From here to the end there is no return: failures are kept in Status and fall through to the
  // shared cleanup, which undoes only what was made and ends the key wait.
  EFI_TPL CallerTpl = BeginKeyWait();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  // Remembered so the cursor can be put back as it was; an output without a mode counts as hidden.
  BOOLEAN CursorWasVisible = Out->Mode != NULL && Out->Mode->CursorVisible;
  POPUP_WINDOW_OBJECT *Window = NULL;
  ENTRY_FIELD *Fields = static_cast<ENTRY_FIELD *>(AllocateZeroPool(ItemCount * sizeof(ENTRY_FIELD)));
  UINT16 Made = 0;
  INPUT_ACTION_OBJECT *Input = NULL;
  UINT8 Answer = NO_ANSWER;
  IFR_SUBTITLE_STATEMENT Subtitle;
  CONTROL_RECORD Record;
  UINT8 Foreground, Background;
  GetPopupColors(&Foreground, &Background);

  EFI_STATUS Status = Fields != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(Status)) {
    Status = gInputActionMethods.Create(reinterpret_cast<VOID **>(&Input));
  }
  if (!EFI_ERROR(Status)) {
    Status = gPopupWindowMethods.Create(reinterpret_cast<VOID **>(&Window));
  }
  if (!EFI_ERROR(Status)) {
    BuildSubtitleStatement(&Subtitle, TitleId);
    BuildControlRecord(&Record, Handle, kTextEntryControlType, &Subtitle);
    Status = AsObject(Window)->Methods->Initialize(AsObject(Window), &Record);
  }
  if (!EFI_ERROR(Status)) {
    // The window owns its title, so its destroy releases this string.
    Window->Title = GetHiiString(Handle, TitleId, NULL);
    if (Window->Title == NULL) {
      Status = EFI_UNSUPPORTED;
    }
  }
  UINTN Longest = 0;
  UINTN WidestPrompt = 0;
  for (UINT16 K = 0; !EFI_ERROR(Status) && K < ItemCount; K++) {
    ENTRY_FIELD *Field = &Fields[K];
    BuildStringQuestion(&Field->Question, Items[K].PromptId, Items[K].MaxLength);
    // Create gets the address of the field's own memory, so the control is built inside the array.
    // For the same reason its destroy below passes FALSE.
    VOID *Memory = &Field->Edit;
    Status = gPopupEditMethods.Base.Create(&Memory);
    if (EFI_ERROR(Status)) {
      break;
    }
    // Counted right after create, so a field whose initialise or text fails is still destroyed by
    // the cleanup.
    Made++;
    CONTROL_RECORD FieldRecord;
    BuildControlRecord(&FieldRecord, Handle, 0, &Field->Question);
    ENGINE_OBJECT *Object = AsObject(&Field->Edit);
    Status = Object->Methods->Initialize(Object, &FieldRecord);
    if (!EFI_ERROR(Status)) {
      Status = gPopupEditMethods.SetText(Object, Items[K].Buffer);
    }
    if (!EFI_ERROR(Status)) {
      Status = gPopupEditMethods.SetMasked(Object, Items[K].Masked);
    }
    // The fields are single rows inside the window's frame and draw none of their own.
    Field->Edit.Window.Frame = FALSE;
    Longest = Items[K].MaxLength > Longest ? Items[K].MaxLength : Longest;
    UINTN PromptCells = GetTextCells(Field->Edit.Window.Title);
    WidestPrompt = PromptCells > WidestPrompt ? PromptCells : WidestPrompt;
  }

  if (!EFI_ERROR(Status)) {
    // With prompts of up to 10 cells and texts of up to 8, the window is 30 wide and the fields
    // start 16 cells in. A field is 10 cells, two more than its text, which leaves 4 cells to its
    // right.
    UINTN Width = WidestPrompt + Longest + 12;
    UINTN Offset = WidestPrompt + 6;
    UINTN TitleCells = GetTextCells(Window->Title);
    if (TitleCells > Width) {
      Width = TitleCells + 8;
      // A wide title widens the window and centres the prompts and fields in it. A title of 40
      // cells gives a width of 48 and an offset of 10 + (48 - 8 - 10 - 2) / 2 = 24. The difference
      // cannot wrap, because the title was already wider than prompts and fields together.
      Offset = WidestPrompt + (Width - Longest - WidestPrompt - 2) / 2;
    }
    // One row per field plus an empty row above and below them.
    UINTN Height = ItemCount + 2;
    // The 2 more are the frame's sides. The test also keeps the unsigned subtractions in the
    // centring from wrapping.
    if (Width + 2 > gScreenColumns || Height + 2 > gScreenRows) {
      Status = EFI_UNSUPPORTED;
    } else {
      // The window centres itself when drawn; the fields go where it will be.
      UINTN Column = (gScreenColumns - Width) / 2;
      // On an 80 x 25 screen, three fields in the 30-wide window give column 25 and row 10, so the
      // fields start at column 41 on rows 11, 12 and 13.
      UINTN Row = (gScreenRows - Height) / 2;
      ENGINE_OBJECT *WindowObject = AsObject(Window);
      WindowObject->Methods->SetSize(WindowObject, static_cast<UINT16>(Width), static_cast<UINT16>(Height));
      WindowObject->Methods->SetColors(WindowObject, Foreground, Background);
      Window->Frame = TRUE;
      Window->Banded = TRUE;
      for (UINT16 K = 0; K < ItemCount; K++) {
        ENGINE_OBJECT *Object = AsObject(&Fields[K].Edit);
        Object->Methods->SetPosition(Object, static_cast<UINT16>(Column + Offset), static_cast<UINT16>(Row + 1 + K));
        Object->Methods->SetSize(Object, static_cast<UINT16>(Items[K].MaxLength + 2), 1);
      }
      Out->EnableCursor(Out, TRUE);
      Answer = RunTextEntryPopup(Window, Fields, Items, ItemCount, Filter, Input);
    }
  }

  // The callers' buffers change only on a confirm; a cancel or an error leaves them as they were.
  if (Answer == 0) {
    for (UINT16 K = 0; K < ItemCount; K++) {
      UINTN Length = TextLength(Fields[K].Edit.Text);
      Length = Length < Items[K].MaxLength ? Length : Items[K].MaxLength;
      CopyMem(Items[K].Buffer, Fields[K].Edit.Text, Length * sizeof(CHAR16));
      // The terminator comes after up to MaxLength characters, so a buffer must hold MaxLength + 1
      // of them: 9 for a length of 8.
      Items[K].Buffer[Length] = 0;
    }
  }
  // In reverse: the first field saved the screen from before the popup.
  while (Made > 0) {
    Made--;
    AsObject(&Fields[Made].Edit)->Methods->Destroy(AsObject(&Fields[Made].Edit), FALSE);
  }
  if (Window != NULL) {
    AsObject(Window)->Methods->Destroy(AsObject(Window), TRUE);
  }
  if (Fields != NULL) {
    // Only after the fields are destroyed, since their controls and questions lie in this memory.
    FreePool(Fields);
  }
  if (Input != NULL) {
    Input->Methods->Destroy(Input, TRUE);
  }
  Out->EnableCursor(Out, CursorWasVisible);
  EndKeyWait(CallerTpl);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reached only when the popup ran, so anything but a confirm is a cancel.
  return Answer == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
