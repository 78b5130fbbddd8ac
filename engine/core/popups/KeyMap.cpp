// The key and pointer maps and the post hot keys.
#include "engine/core/popups/KeyMap.h"

#include "engine/core/boot/BootFlow.h"
#include "engine/core/boot/BootLaunch.h"
#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/popups/EngineObjects.h"
#include "engine/core/post/BootGraphicsTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostServices.h"
#include "engine/core/post/TextScreen.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/PageSubmit.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/KeyCodeInput.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "platform/Protocol/UnicodeCollation.h"
#include "resources/DriverStringIds.h"

// Turns key and pointer records into engine action codes, and keys pressed during post into
// requests to the boot flow. The poll reads the console's key queue and passes a key on to be
// decided; the result lands in shared globals such as gSetupRequested, gBootFlowCondition and
// gHotkeyOption, and BootHotkeyOption later boots the number stored there. The boot hot keys live
// in a pool array that is emptied, filled from one Key#### variable at a time and then shrunk, so
// the poll can match them only after a load. One shift-state comparison serves both the default
// key map and the hot key search.
BOOT_HOTKEY_ENTRY *gBootHotkeys = NULL;
UINTN gBootHotkeyCount = 0;

namespace {

// Attributes of the engine's popups and controls, in argument order.
constexpr UINT8 kDefaultControlColors[15] = {0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01,
                                             0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10};

// A pair mask holds the right and the left bit of one modifier, so a row or hot key that wants the
// whole pair accepts either side.
constexpr UINT32 kShiftPair = 0x03;
constexpr UINT32 kControlPair = 0x0C;
constexpr UINT32 kAltPair = 0x30;
constexpr UINT32 kLogoPair = 0xC0;

// One row matches when character, scan code and shift state all agree. A ShiftState of 0 means no
// modifier may be held, which is why Tab and Shift+Tab can be separate rows.
struct DEFAULT_KEY_MAPPING {
  UINT16 Action;
  CHAR16 Char;
  UINT32 ScanCode;  // compared as 16 bits
  UINT32 ShiftState;
};

// Searched in order; the first row that matches wins.
constexpr DEFAULT_KEY_MAPPING kDefaultKeyMap[] = {
    {ACTION_SELECT, CHAR_CARRIAGE_RETURN, 0, 0},
    {ACTION_NEXT, CHAR_TAB, 0, 0},
    {ACTION_PREVIOUS, CHAR_TAB, 0, KEY_SHIFT_STATE_VALID | kShiftPair},
    {ACTION_BACKSPACE, CHAR_BACKSPACE, 0, 0},
    {ACTION_DECREASE, u'-', 0, 0},
    {ACTION_SPACE, u' ', 0, 0},
    {ACTION_INCREASE, u'+', 0, 0},
    {ACTION_LEFT, 0, KEY_SCAN_LEFT, 0},
    {ACTION_RIGHT, 0, KEY_SCAN_RIGHT, 0},
    {ACTION_UP, 0, KEY_SCAN_UP, 0},
    {ACTION_DOWN, 0, KEY_SCAN_DOWN, 0},
    {ACTION_ESCAPE, 0, KEY_SCAN_ESCAPE, 0},
    {ACTION_PAGE_UP, 0, KEY_SCAN_PAGE_UP, 0},
    {ACTION_PAGE_DOWN, 0, KEY_SCAN_PAGE_DOWN, 0},
    {ACTION_KEY_K, u'k', 0, 0},
    {ACTION_KEY_M, u'm', 0, 0},
    {ACTION_HOME, 0, KEY_SCAN_HOME, 0},
    {ACTION_END, 0, KEY_SCAN_END, 0},
};
static_assert(ARRAY_SIZE(kDefaultKeyMap) == 18, "eighteen rows");

constexpr UINT16 kScanF2 = 0x0C;
constexpr UINT16 kScanF8 = 0x12;
constexpr UINT16 kScanF9 = 0x13;

// Entries added each time the array is full, so that parsing many variables does not reallocate
// for each one.
constexpr UINTN kHotkeyGrowth = 10;
// In bytes, not characters: room for 39 characters and the terminator. The enumeration grows the
// buffer when a longer name turns up.
constexpr UINTN kFirstNameBufferSize = 80;

// Key#### (EFI_KEY_OPTION): key data, the CRC of the Boot#### it boots,
// that option's number, then up to three keys of {scan, char} from 10.
constexpr UINTN kKeyOptionKeysOffset = 10;
constexpr UINTN kKeyOptionKeySize = 4;
constexpr UINT32 kKeyDataShift = 0x100;
constexpr UINT32 kKeyDataControl = 0x200;
constexpr UINT32 kKeyDataAlt = 0x400;
constexpr UINT32 kKeyDataLogo = 0x800;
constexpr UINT32 kKeyDataMenu = 0x1000;
constexpr UINT32 kKeyDataSysReq = 0x2000;
// The key count is the top two bits of the key data, so the shift leaves a value from 0 to 3.
constexpr UINTN kKeyDataCountShift = 30;

// Keys of other modules; none are registered, so condition 0x1005 never
// comes from here.
typedef BOOLEAN (*KEY_MATCHER)(CHAR16 Char, UINT16 ScanCode, UINT32 ShiftState, BOOT_FLOW_CALLBACK *Callback);
// The search loop has no count and stops at the NULL, so the NULL must stay the last element.
constexpr KEY_MATCHER kKeyMatchers[] = {NULL};

// Allocated entries of gBootHotkeys. It is never below gBootHotkeyCount; when the two are equal,
// the next parse has to grow the array first.
UINTN gBootHotkeyCapacity = 0;
// Keeps the boot menu message from being posted again when the key is pressed a second time.
BOOLEAN gBootMenuMessageShown = FALSE;

// A record with exposed toggle state but no scan code and no character reports only modifier or
// toggle keys. The poll treats it as the end of the typed keys.
BOOLEAN IsPartialKey(const KEY_RECORD &Key) {
  return (Key.ToggleState & KEY_TOGGLE_STATE_EXPOSED) != 0 && Key.ScanCode == 0 && Key.UnicodeChar == 0;
}

// Returns a pointer into gBootHotkeys, valid only until the list is next emptied, grown or shrunk.
// When two entries share a key, the one parsed first wins.
const BOOT_HOTKEY_ENTRY *FindBootHotkey(const KEY_RECORD &Key) {
  for (UINTN K = 0; K < gBootHotkeyCount; K++) {
    const BOOT_HOTKEY_ENTRY &Entry = gBootHotkeys[K];
    if (Entry.UnicodeChar == Key.UnicodeChar && Entry.ScanCode == Key.ScanCode &&
        MatchKeyShiftState(Key.ShiftState, Entry.ShiftState)) {
      return &Entry;
    }
  }
  return NULL;
}

// The tests run in priority order and the first match ends the decision. The setup and boot menu
// keys therefore win over a Key#### entry for the same key, and such an entry wins over the
// recovery key.
VOID DecidePostKey(const KEY_RECORD &Key) {
  BOOLEAN Plain = MatchKeyShiftState(Key.ShiftState, 0);
  if (Plain && (((Key.ScanCode == KEY_SCAN_DELETE || Key.ScanCode == kScanF2) && Key.UnicodeChar == 0) ||
                (Key.UnicodeChar == u'.' && Key.ScanCode == 0))) {
    gSetupRequested = 1;
    return;
  }
  if (Plain && Key.ScanCode == kScanF8 && Key.UnicodeChar == 0) {
    if (!gBootMenuMessageShown) {
      gBootMenuMessageShown = TRUE;
      // The string is a pool copy owned here. A missing string only loses the message; the boot
      // menu is still requested.
      CHAR16 *Text = GetHiiString(gDriverHiiHandle, STR_ENTERING_BOOT_MENU, NULL);
      if (Text != NULL) {
        gPostServices.ShowPostMessage(Text);
        FreePool(Text);
      }
    }
    gBootFlowCondition = BOOT_FLOW_BOOT_MENU;
    return;
  }
  const BOOT_HOTKEY_ENTRY *Hotkey = FindBootHotkey(Key);
  if (Hotkey != NULL) {
    gBootFlowCondition = BOOT_FLOW_BOOT_HOTKEY;
    gHotkeyOption = Hotkey->OptionNumber;
    return;
  }
  // Unlike the keys above, this one also needs the valid bit, so a console that does not report
  // shift state cannot trigger it.
  if (Key.ScanCode == kScanF9 && (Key.ShiftState & KEY_SHIFT_STATE_VALID) != 0 && Plain) {
    gBootFlowCondition = BOOT_FLOW_RECOVERY_KEY;
    return;
  }
  for (UINTN K = 0; kKeyMatchers[K] != NULL; K++) {
    BOOT_FLOW_CALLBACK Callback = NULL;
    if (kKeyMatchers[K](Key.UnicodeChar, Key.ScanCode, Key.ShiftState, &Callback)) {
      SetBootFlowCallback(BOOT_FLOW_KEY_CALLBACK, Callback);
      gBootFlowCondition = BOOT_FLOW_KEY_CALLBACK;
      return;
    }
  }
  // Clearing gQuietBoot makes this a one-time switch from the logo to the post screen: a later Tab
  // fails the test. No boot-flow condition is set, so the poll goes on accepting keys.
  if (Key.UnicodeChar == CHAR_TAB && Key.ScanCode == 0 && gQuietBoot) {
    gQuietBoot = FALSE;
    ClearGraphicsScreen();
    ClearBootLogoDisplayed();
    DispatchLeaveQuietBoot();
    DrawPostScreen();
  }
}

// Tries the newer Unicode Collation 2 protocol first and falls back to the older one. NULL means
// neither is installed, and then no hot key names can be matched.
EFI_UNICODE_COLLATION_PROTOCOL *LocateCollation(VOID) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, NULL,
                                     reinterpret_cast<VOID **>(&Collation))) &&
      Collation != NULL) {
    return Collation;
  }
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, NULL,
                                     reinterpret_cast<VOID **>(&Collation)))) {
    return Collation;
  }
  return NULL;
}

}  // namespace

// All ones marks that no hot key was pressed; BootHotkeyOption tests for it before booting.
UINT16 gHotkeyOption = 0xFFFF;

// Wanted pairs are checked one by one and cleared from both sides, so that what remains can be
// compared exactly. With the valid bits removed, a key state of 0x01 against a wanted 0x03 leaves
// 0 on both sides and matches; 0x05 leaves 0x04 and fails, because an extra modifier counts. A
// wanted single bit must match that very side.
BOOLEAN MatchKeyShiftState(UINT32 KeyState, UINT32 Wanted) {
  KeyState &= ~KEY_SHIFT_STATE_VALID;
  Wanted &= ~KEY_SHIFT_STATE_VALID;
  if (KeyState == Wanted) {
    return TRUE;
  }
  constexpr UINT32 kModifierPairs[] = {kShiftPair, kControlPair, kAltPair};
  for (UINT32 Pair : kModifierPairs) {
    if ((Wanted & Pair) == Pair) {
      if ((KeyState & Pair) == 0) {
        return FALSE;
      }
      KeyState &= ~Pair;
      Wanted &= ~Pair;
    }
  }
  // The logo pair comes last, so the comparison here also settles the bits left over from the
  // three pairs above.
  if ((Wanted & kLogoPair) == kLogoPair) {
    return (KeyState & kLogoPair) != 0 && (KeyState & ~kLogoPair) == (Wanted & ~kLogoPair);
  }
  return KeyState == Wanted;
}

// The table is searched first, so a plain 'k' gives ACTION_KEY_K while 'K' falls through to
// ACTION_LETTER. The letter and digit fallbacks look at the character alone and ignore shift state
// and scan code.
UINT32 MapDefaultKey(KEY_RECORD *Key) {
  for (const DEFAULT_KEY_MAPPING &Row : kDefaultKeyMap) {
    if (MatchKeyShiftState(Key->ShiftState, Row.ShiftState) && Key->UnicodeChar == Row.Char &&
        Key->ScanCode == static_cast<UINT16>(Row.ScanCode)) {
      return Row.Action;
    }
  }
  CHAR16 Char = Key->UnicodeChar;
  if ((Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z')) {
    return ACTION_LETTER;
  }
  if (Char >= u'0' && Char <= u'9') {
    return ACTION_DIGIT;
  }
  return ACTION_NONE;
}

// The front end's load-defaults request: the standard defaults become the
// current values.
UINTN LoadDefaultsOnRequest(VOID *Object, VOID *Value) {
  (VOID)Object;
  (VOID)Value;
  LoadDefaultValues(&gStandardDefaults);
  return EFI_SUCCESS;
}

// Colors must hold fifteen pointers, one for each entry of the default table, since the loop reads
// them all.
EFI_STATUS GetDefaultControlColors(UINT8 **Colors) {
  for (UINTN K = 0; K < ARRAY_SIZE(kDefaultControlColors); K++) {
    // A caller passes NULL for a colour it does not want.
    if (Colors[K] != NULL) {
      *Colors[K] = kDefaultControlColors[K];
    }
  }
  return EFI_SUCCESS;
}

UINT32 MapDefaultPointer(POINTER_EVENT_RECORD *Event) {
  if (Event == NULL) {
    return ACTION_NONE;
  }
  switch (Event->Code) {
    case 1:
      return ACTION_ESCAPE;
    case 2:
      return 20;
    case 4:
      return ACTION_SELECT;
    case 6:
      return 21;
    case 9:
      return 22;
    default:
      return ACTION_NONE;
  }
}

// Serves both as a timer callback and as a direct call with a NULL Event. Once setup or a
// boot-flow condition has been requested it returns without reading, so the first decision stands
// and later keys stay queued.
UINTN PollPostHotkeys(VOID *Event, VOID *Context) {
  KEY_CODE_INPUT_INTERFACE *Input = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(gST->ConsoleInHandle, &gKeyCodeInputInterfaceGuid, reinterpret_cast<VOID **>(&Input));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gST->ConIn == NULL || gSetupRequested != 0 || gBootFlowCondition != 0) {
    return EFI_SUCCESS;
  }
  // The post key timer must not take the keys typed into a popup that is
  // waiting for them.
  if (Event != NULL && gKeyWaitDepth != 0) {
    return EFI_SUCCESS;
  }
  for (;;) {
    KEY_RECORD Key;
    if (EFI_ERROR(Input->ReadKey(Input, &Key)) || IsPartialKey(Key)) {
      break;
    }
    // Keys typed ahead of a slow post are one request, not many.
    KEY_RECORD Dropped;
    // Empties the queue before deciding, so the key acted on is the oldest one typed.
    while (!EFI_ERROR(Input->ReadKey(Input, &Dropped)) && !IsPartialKey(Dropped)) {
    }
    DecidePostKey(Key);
  }
  return EFI_SUCCESS;
}

VOID EmptyBootHotkeys(VOID) {
  if (gBootHotkeys != NULL) {
    FreePool(gBootHotkeys);
  }
  gBootHotkeys = NULL;
  gBootHotkeyCount = 0;
  gBootHotkeyCapacity = 0;
}

// Reduces the array to exactly its count. If the copy cannot be allocated the larger array stays
// in use, which is still correct because capacity and count are unchanged.
VOID ShrinkBootHotkeys(VOID) {
  if (gBootHotkeyCount == 0) {
    EmptyBootHotkeys();
    return;
  }
  if (gBootHotkeyCount == gBootHotkeyCapacity) {
    return;
  }
  auto *Shrunk = static_cast<BOOT_HOTKEY_ENTRY *>(
      AllocateCopyPool(gBootHotkeyCount * sizeof(BOOT_HOTKEY_ENTRY), gBootHotkeys));
  if (Shrunk != NULL) {
    FreePool(gBootHotkeys);
    gBootHotkeys = Shrunk;
    gBootHotkeyCapacity = gBootHotkeyCount;
  }
}

// Appends one entry if the variable is well formed and its boot option is unchanged; otherwise the
// list keeps its count. The array is grown before anything is read, so a rejected variable may
// leave spare capacity behind, which ShrinkBootHotkeys removes.
VOID ParseBootHotkey(const CHAR16 *Name) {
  if (gBootHotkeyCount == gBootHotkeyCapacity) {
    UINTN Capacity = gBootHotkeyCapacity + kHotkeyGrowth;
    auto *Grown = static_cast<BOOT_HOTKEY_ENTRY *>(AllocateZeroPool(Capacity * sizeof(BOOT_HOTKEY_ENTRY)));
    if (Grown == NULL) {
      return;
    }
    if (gBootHotkeys != NULL) {
      CopyMem(Grown, gBootHotkeys, gBootHotkeyCount * sizeof(BOOT_HOTKEY_ENTRY));
      FreePool(gBootHotkeys);
    }
    gBootHotkeys = Grown;
    gBootHotkeyCapacity = Capacity;
  }
  UINTN Size = 0;
  auto *Option = static_cast<UINT8 *>(ReadVariableCopy(Name, &gEfiGlobalVariableGuid, NULL, &Size));
  if (Option == NULL) {
    return;
  }
  UINT32 KeyData = 0;
  UINT32 OptionCrc = 0;
  UINT16 Number = 0;
  UINTN KeyCount = 0;
  // The fields are copied out only when the fixed part is present. With two keys the record must
  // hold at least 10 + 2 * 4 = 18 bytes to pass the check below.
  if (Size >= kKeyOptionKeysOffset) {
    CopyMem(&KeyData, Option, sizeof(KeyData));
    CopyMem(&OptionCrc, Option + 4, sizeof(OptionCrc));
    CopyMem(&Number, Option + 8, sizeof(Number));
    KeyCount = KeyData >> kKeyDataCountShift;
  }
  // The keys follow the option number at 10, as every writer of Key####
  // lays them out; a record too short for its key count is not a hot key.
  if (Size < kKeyOptionKeysOffset || Size < kKeyOptionKeysOffset + KeyCount * kKeyOptionKeySize) {
    FreePool(Option);
    return;
  }
  CHAR16 BootName[9];
  SPrint(BootName, ARRAY_SIZE(BootName), u"Boot%04X", Number);
  UINTN BootSize = 0;
  VOID *Boot = ReadVariableCopy(BootName, &gEfiGlobalVariableGuid, NULL, &BootSize);
  UINT32 Crc = 0;
  // The stored CRC ties the hot key to the contents of its Boot#### variable. If the option was
  // deleted, or rewritten with other contents, the key is dropped instead of booting something
  // else.
  if (Boot == NULL || EFI_ERROR(gBS->CalculateCrc32(Boot, BootSize, &Crc)) || Crc == 0 || Crc != OptionCrc) {
    if (Boot != NULL) {
      FreePool(Boot);
    }
    FreePool(Option);
    return;
  }
  FreePool(Boot);

  BOOT_HOTKEY_ENTRY &Entry = gBootHotkeys[gBootHotkeyCount];
  ZeroMem(&Entry, sizeof(Entry));
  Entry.ShiftState = KEY_SHIFT_STATE_VALID;
  Entry.ShiftState |= (KeyData & kKeyDataShift) != 0 ? 0x03 : 0;
  Entry.ShiftState |= (KeyData & kKeyDataControl) != 0 ? 0x0C : 0;
  Entry.ShiftState |= (KeyData & kKeyDataAlt) != 0 ? 0x30 : 0;
  Entry.ShiftState |= (KeyData & kKeyDataLogo) != 0 ? 0xC0 : 0;
  Entry.ShiftState |= (KeyData & kKeyDataMenu) != 0 ? 0x100 : 0;
  Entry.ShiftState |= (KeyData & kKeyDataSysReq) != 0 ? 0x200 : 0;
  Entry.OptionNumber = Number;
  Entry.BootOptionCrc = OptionCrc;
  // The keys are ORed into one scan code and one character, so the order of the loop does not
  // matter. With a key count of 0 both stay 0 from the ZeroMem.
  for (UINTN K = KeyCount; K > 0; K--) {
    UINT16 Scan = 0;
    CHAR16 Char = 0;
    CopyMem(&Scan, Option + kKeyOptionKeysOffset + (K - 1) * kKeyOptionKeySize, sizeof(Scan));
    CopyMem(&Char, Option + kKeyOptionKeysOffset + (K - 1) * kKeyOptionKeySize + 2, sizeof(Char));
    Entry.ScanCode |= Scan;
    Entry.UnicodeChar |= Char;
  }
  gBootHotkeyCount++;
  FreePool(Option);
}

// Rebuilds the list from scratch and also advertises key support in BootOptionSupport. Bits
// already stored there are kept and only the low one is added; without a usable stored value, the
// variable is created with boot and runtime access.
VOID LoadBootHotkeys(VOID) {
  EmptyBootHotkeys();
  UINT32 Attributes = 0;
  UINTN Size = 0;
  UINT32 Support = 0;
  VOID *Stored = ReadVariableCopy(u"BootOptionSupport", &gEfiGlobalVariableGuid, &Attributes, &Size);
  if (Stored != NULL && Size >= sizeof(Support)) {
    CopyMem(&Support, Stored, sizeof(Support));
  } else {
    Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  if (Stored != NULL) {
    FreePool(Stored);
  }
  Support |= 0x01;  // key options supported
  gRT->SetVariable(const_cast<CHAR16 *>(u"BootOptionSupport"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                   Attributes, sizeof(Support), &Support);

  EFI_UNICODE_COLLATION_PROTOCOL *Collation = LocateCollation();
  UINTN Capacity = kFirstNameBufferSize;
  auto *Name = static_cast<CHAR16 *>(AllocateZeroPool(Capacity));
  if (Name == NULL) {
    return;
  }
  EFI_GUID Guid;
  ZeroMem(&Guid, sizeof(Guid));
  for (;;) {
    // The call overwrites NameSize, so it is reset to the real buffer size on each pass.
    UINTN NameSize = Capacity;
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      auto *Larger = static_cast<CHAR16 *>(AllocateZeroPool(NameSize));
      if (Larger == NULL) {
        break;
      }
      // The enumeration continues from the name in the buffer, so the previous name must move to
      // the larger buffer before the retry. Starting again from an empty name would restart the
      // walk.
      CopyMem(Larger, Name, Capacity);
      FreePool(Name);
      Name = Larger;
      Capacity = NameSize;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The length test is made before the pattern match, and the match ignores case, so both
    // Key00AF and key00af qualify.
    if (Collation != NULL && StrLen(Name) == 7 &&
        Collation->MetaiMatch(Collation, Name, u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")) {
      ParseBootHotkey(Name);
    }
  }
  FreePool(Name);
  ShrinkBootHotkeys();
}

EFI_STATUS BootHotkeyOption(VOID *Record) {
  if (gHotkeyOption == 0xFFFF) {
    return EFI_NOT_FOUND;
  }
  return BootWithBootCurrent(gHotkeyOption, NULL, 0);
}

// Only sets the condition; booting is left to the code that acts on it.
EFI_STATUS SetBootFlowOnce(VOID *Record) {
  gBootFlowCondition = BOOT_FLOW_SINGLE_OPTION;
  return EFI_SUCCESS;
}

// Nothing to cancel: the engine arms no boot timer of its own.
VOID CancelPendingBootEvent(VOID) {}

// The variable is volatile and visible to boot services only, so it does not survive a reset. It
// is written before the boot attempt, because a successful boot may not return here.
VOID WriteBbsPopupCalled(VOID) {
  UINT32 Called = 0x55AA55AA;
  gRT->SetVariable(const_cast<CHAR16 *>(u"BbsPopupCalled"), const_cast<EFI_GUID *>(&gBbsPopupCalledGuid),
                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Called), &Called);
  BootSelectedThenOthers();
}
