/*
 * Finds the drivers that publish the Driver Health protocol, turns their health into text lines,
 * and carries out what a status asks for. BuildDriverHealthList selects a driver by position and
 * fills the shared selection (mSelectedDriver, mSelectedHealth) and the entry list mEntries.
 * GetDriverHealthControllerText and ProcessDriverHealthEntry work on that selection, so it has to
 * be built first. Health questions go through QueryHealth, which settles who frees the driver's
 * message list. RepairBootDevice leaves the selection alone: it goes from a device path to a
 * handle, from there to the managing driver, and then asks, repairs and asks again.
 */
#include "engine/forms/DriverHealth.h"

#include "engine/core/post/PostServices.h"
#include "engine/forms/HiiStrings.h"
#include "engine/forms/SetupData.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/ComponentName.h"
#include "platform/Protocol/DevicePathToText.h"
#include "platform/Protocol/PostServicesInterface.h"
#include "resources/DriverStringIds.h"

namespace {

// The longest text, "Configuration Required", has 22 characters, and its terminator makes 23. A
// longer text needs a larger number here.
constexpr UINTN kStatusTextChars = 23;
// Indexed directly by the protocol's status value, so the order must stay that of
// EFI_DRIVER_HEALTH_STATUS: value 0 reads "Healthy" and value 3 reads "Failed".
const CHAR16 kStatusTexts[][kStatusTextChars] = {
    u"Healthy",           u"Repair Required",    u"Configuration Required",
    u"Failed",            u"Reconnect Required", u"Reboot Required",
};
constexpr UINT8 kMessageBoxInformation = 1;
constexpr UINT8 kMessageBoxQuestion = 2;
constexpr UINT8 kFirstAnswer = 0;
// Most handles one search remembers as visited.
constexpr UINTN kMaxVisitedHandles = 64;
// Longest language code taken from a SupportedLanguages list.
constexpr UINTN kLanguageChars = 16;
// The two open modes that count as managing a handle. Entries made by a plain lookup or test of a
// protocol carry neither bit and are passed over by AnyManagingEntry.
constexpr UINT32 kManagingAttributes = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// Head of a singly linked list whose order is the position used by GetDriverHealthEntry. The nodes
// belong to this list and are released by FreeDriverHealthList.
DRIVER_HEALTH_ENTRY *mEntries;
// Set together with mSelectedHealth by BuildDriverHealthList. Both are NULL when the position
// named no driver, and the functions that use the selection stop on a NULL mSelectedHealth.
EFI_HANDLE mSelectedDriver;
EFI_DRIVER_HEALTH_PROTOCOL *mSelectedHealth;

// A status outside the table has no text: the line is the name alone.
const CHAR16 *StatusText(EFI_DRIVER_HEALTH_STATUS Status) {
  return Status < ARRAY_SIZE(kStatusTexts) ? kStatusTexts[Status] : NULL;
}

// The n-th handle on which the protocol is found, in the order the
// platform gives them.
BOOLEAN FindDriver(UINTN Position, EFI_HANDLE *Driver, EFI_DRIVER_HEALTH_PROTOCOL **Health) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, NULL, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  UINTN Seen = 0;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    EFI_DRIVER_HEALTH_PROTOCOL *Protocol = NULL;
    // A handle whose protocol can't be fetched is skipped without being counted, so positions stay
    // dense.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDriverHealthProtocolGuid,
                                      reinterpret_cast<VOID **>(&Protocol))) ||
        Protocol == NULL) {
      continue;
    }
    // Seen rises only for usable handles. With handles A, B and C where B fails, position 1 gives
    // C: A is compared as 0 and C as 1. On failure the outputs are left untouched.
    if (Seen++ == Position) {
      *Driver = Handles[Index];
      *Health = Protocol;
      Found = TRUE;
    }
  }
  // The handle buffer was allocated by the boot service for the caller, so the loop ends through
  // Found instead of returning from the middle.
  FreePool(Handles);
  return Found;
}

// The status of a controller (and child); the message list goes to
// Messages when asked for, else it is freed here.
EFI_STATUS QueryHealth(EFI_DRIVER_HEALTH_PROTOCOL *Health, EFI_HANDLE Controller, EFI_HANDLE Child,
                       EFI_DRIVER_HEALTH_STATUS *Status, EFI_DRIVER_HEALTH_HII_MESSAGE **Messages,
                       EFI_HII_HANDLE *FormHandle) {
  EFI_DRIVER_HEALTH_HII_MESSAGE *List = NULL;
  // Cleared beforehand so that a driver that offers no form and leaves the output alone yields
  // NULL, not a leftover handle.
  if (FormHandle != NULL) {
    *FormHandle = NULL;
  }
  // The list is requested even when the caller has no use for it. The driver allocates it from
  // pool, and one place then decides who frees it.
  EFI_STATUS Result = Health->GetHealthStatus(Health, Controller, Child, Status, &List, FormHandle);
  // Ownership passes to the caller only on success. After a failure *Messages has not been
  // written, which is why callers start it as NULL.
  if (Messages != NULL && !EFI_ERROR(Result)) {
    *Messages = List;
  } else {
    FreePool(List);
  }
  return Result;
}

// The first language of a ';'-separated list, into Language.
VOID FirstLanguage(const CHAR8 *Languages, CHAR8 *Language) {
  UINTN Length = 0;
  // Length + 1 keeps one place for the terminator, so at most 15 characters are copied.
  // "en-US;fr-FR" gives "en-US", and a NULL list gives an empty string.
  while (Languages != NULL && Languages[Length] != 0 && Languages[Length] != ';' && Length + 1 < kLanguageChars) {
    Language[Length] = Languages[Length];
    Length++;
  }
  Language[Length] = 0;
}

EFI_COMPONENT_NAME2_PROTOCOL *ComponentNameOf(EFI_HANDLE Driver) {
  EFI_COMPONENT_NAME2_PROTOCOL *Name = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, reinterpret_cast<VOID **>(&Name)))) {
    return NULL;
  }
  return Name;
}

// A new copy of the driver's name, or of its device path's text; NULL
// without either.
CHAR16 *DriverName(EFI_HANDLE Driver) {
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = ComponentNameOf(Driver);
  if (ComponentName != NULL) {
    CHAR8 Language[kLanguageChars];
    FirstLanguage(ComponentName->SupportedLanguages, Language);
    CHAR16 *Name = NULL;
    if (!EFI_ERROR(ComponentName->GetDriverName(ComponentName, Language, &Name)) && Name != NULL) {
      // The name is the driver's own storage, so the caller gets a pool copy it can free; the + 1
      // takes the terminator along. If the copy fails the result is NULL, and the device path is
      // not tried.
      return static_cast<CHAR16 *>(AllocateCopyPool((StrLen(Name) + 1) * sizeof(CHAR16), Name));
    }
  }
  // Reached when the driver has no component name or gives none for that language.
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) ||
      Path == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&ToText)))) {
    return NULL;
  }
  // Both options are off, which asks for the full form of the path and not a shortened one. The
  // text is newly allocated, so the caller frees it like a copied name.
  return ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
}

// Takes over Name: it comes back unchanged when there is no status to add, else it is freed once
// the joined line is made. "Disk" with "Failed" becomes "Disk", five spaces, "Failed". Callers
// must not use their old pointer afterwards.
CHAR16 *WithStatus(CHAR16 *Name, const CHAR16 *Status) {
  if (Name == NULL || Status == NULL) {
    return Name;
  }
  CHAR16 *Line = PoolPrint(u"%s     %s", Name, Status);
  FreePool(Name);
  return Line;
}

// Chars does not count the terminator, hence the + 1 in both places. The caller owns the line, and
// NULL means the allocation failed.
CHAR16 *HandleLine(const CHAR16 *Format, UINTN Chars, EFI_HANDLE First, EFI_HANDLE Second) {
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroPool((Chars + 1) * sizeof(CHAR16)));
  if (Line != NULL) {
    // Handles are widened to 64 bits because %lx reads a 64-bit argument. A format with a single
    // %lx, as for drivers, ignores the second value.
    SPrint(Line, Chars + 1, Format, static_cast<UINT64>(reinterpret_cast<UINTN>(First)),
           static_cast<UINT64>(reinterpret_cast<UINTN>(Second)));
  }
  return Line;
}

POST_SERVICES_INTERFACE *LocatePost(VOID) {
  POST_SERVICES_INTERFACE *Post = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPostServicesInterfaceGuid, NULL, reinterpret_cast<VOID **>(&Post)))) {
    return NULL;
  }
  return Post;
}

// Asks the first-answer question under "Driver Health".
BOOLEAN Confirm(POST_SERVICES_INTERFACE *Post, EFI_STRING_ID Question) {
  CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_DRIVER_HEALTH, NULL);
  CHAR16 *Text = GetHiiString(gDriverHiiHandle, Question, NULL);
  // Starts as a value that is not the first answer, so a box that succeeds without writing an
  // answer counts as a no.
  UINT8 Answer = 0xFF;
  BOOLEAN Yes = FALSE;
  // A missing text, a missing box service or a failed box also counts as a no. The caller
  // therefore never reconnects or resets without the question having been put.
  if (Title != NULL && Text != NULL && Post->ShowMessageBox != NULL &&
      !EFI_ERROR(Post->ShowMessageBox(Title, Text, kMessageBoxQuestion, &Answer))) {
    Yes = Answer == kFirstAnswer;
  }
  FreePool(Title);
  FreePool(Text);
  return Yes;
}

// Asks the selected driver again and shows the messages.
VOID ShowCurrentMessages(DRIVER_HEALTH_ENTRY *Entry) {
  EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = NULL;
  // The query writes the fresh status into the entry, so the next ProcessDriverHealthEntry call
  // may take another branch than this one did.
  if (!EFI_ERROR(QueryHealth(mSelectedHealth, Entry->Controller, Entry->Child, &Entry->Status, &Messages, NULL))) {
    ShowDriverHealthMessages(Messages);
  }
  FreePool(Messages);
}

// The driver's form: shown after the messages as the control's
// destination, a child page of the control's page.
VOID OpenConfigurationForm(CONTROL_RECORD *Control, DRIVER_HEALTH_ENTRY *Entry, BOOLEAN Asked,
                           EFI_DRIVER_HEALTH_HII_MESSAGE *Messages, EFI_HII_HANDLE FormHandle) {
  // Asked means the caller has just queried and passes its own messages and form handle. Otherwise
  // they are fetched here, and the same flag decides at the end who frees the list.
  if (!Asked) {
    if (EFI_ERROR(QueryHealth(mSelectedHealth, Entry->Controller, Entry->Child, &Entry->Status, &Messages,
                              &FormHandle))) {
      return;
    }
  }
  // Without a form from the driver, neither the messages nor the control's destination are
  // touched.
  if (FormHandle != NULL) {
    ShowDriverHealthMessages(Messages);
    // The form must already have a page in the page table. The first page with the form's HII
    // handle is taken, and if none matches the control keeps its destination.
    for (UINT32 Index = 0; Control != NULL && Index < GetPageCount(); Index++) {
      PAGE_RECORD *Page = GetPageRecord(Index);
      if (Page != NULL && Page->HiiHandle == reinterpret_cast<UINTN>(FormHandle)) {
        Page->Flags &= ~PAGE_FLAG_NOT_TOP_LEVEL;
        Page->ParentPageId = Control->PageId;
        Control->DestinationPageId = Page->PageId;
        break;
      }
    }
  }
  if (!Asked) {
    FreePool(Messages);
  }
}

//
// Who manages a handle.
//
struct HANDLE_WALK {
  EFI_HANDLE Visited[kMaxVisitedHandles];
  UINTN VisitedCount;
};

BOOLEAN FirstVisit(HANDLE_WALK *Walk, EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < Walk->VisitedCount; Index++) {
    if (Walk->Visited[Index] == Handle) {
      return FALSE;
    }
  }
  // A full table answers as if the handle were known. The 65th distinct handle is therefore not
  // followed, which bounds the search and keeps the write inside the array.
  if (Walk->VisitedCount == kMaxVisitedHandles) {
    return FALSE;
  }
  Walk->Visited[Walk->VisitedCount++] = Handle;
  return TRUE;
}

// Every managing open-protocol entry on the handle, until Visit answers
// TRUE; whether it did.
template <typename VISIT>
BOOLEAN AnyManagingEntry(EFI_HANDLE Handle, VISIT Visit) {
  EFI_GUID **Protocols = NULL;
  UINTN ProtocolCount = 0;
  // A NULL handle ends here, so ReachesTarget can pass on an entry's agent handle without checking
  // it.
  if (Handle == NULL || EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
    return FALSE;
  }
  BOOLEAN Hit = FALSE;
  for (UINTN Index = 0; Index < ProtocolCount && !Hit; Index++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    UINTN EntryCount = 0;
    // One protocol whose entries can't be read does not end the search; the remaining protocols
    // are still examined.
    if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocols[Index], &Entries, &EntryCount))) {
      continue;
    }
    for (UINTN Entry = 0; Entry < EntryCount && !Hit; Entry++) {
      if ((Entries[Entry].Attributes & kManagingAttributes) != 0) {
        Hit = Visit(Entries[Entry]);
      }
    }
    // Each entry array and the protocol array are separate allocations. A hit leaves both loops
    // through Hit, so these frees run in that case too.
    FreePool(Entries);
  }
  FreePool(Protocols);
  return Hit;
}

BOOLEAN ReachesTarget(HANDLE_WALK *Walk, EFI_HANDLE Handle, EFI_HANDLE Target, UINTN Depth) {
  // The depth is checked before the handle is recorded, so a handle refused for depth does not use
  // up a place. Recording it before its entries are read is what stops two handles that open each
  // other from recursing endlessly.
  if (Depth >= MAX_DRIVER_HEALTH_CHILD_DEPTH || !FirstVisit(Walk, Handle)) {
    return FALSE;
  }
  return AnyManagingEntry(Handle, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
    // Both handles of an entry are compared with the target, but only the agent is followed
    // further. If A holds the start handle and T holds a protocol on A, the start handle misses at
    // depth 0 and A's entries give T at depth 1.
    return Entry.AgentHandle == Target || Entry.ControllerHandle == Target ||
           ReachesTarget(Walk, Entry.AgentHandle, Target, Depth + 1);
  });
}

// Whether the handle's device path is a proper prefix of the path.
BOOLEAN IsPathPrefix(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize) {
  EFI_DEVICE_PATH_PROTOCOL *Own = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Own))) ||
      Own == NULL) {
    return FALSE;
  }
  UINTN OwnSize = GetDevicePathSize(Own);
  constexpr UINTN kEndNode = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // The sizes include the end node, which is left out of the comparison because the longer path
  // has another node there. With 22 bytes against 30 and a 4-byte end node, 18 bytes are compared.
  // An empty path is refused, since comparing zero bytes would match everything.
  return OwnSize > kEndNode && OwnSize < PathSize && CompareMem(Own, Path, OwnSize - kEndNode) == 0;
}

// The Driver Health driver that manages the device and the controller and
// child to ask it about: the device itself, or the handle of a shorter
// prefix of its device path whose protocols the driver opened (the device
// is the child when the driver opened them for it).
BOOLEAN FindHealthManager(EFI_HANDLE Device, EFI_HANDLE *Driver, EFI_HANDLE *Controller, EFI_HANDLE *Child) {
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverHealthProtocolGuid, NULL, &DriverCount, &Drivers))) {
    return FALSE;
  }
  *Child = NULL;
  BOOLEAN Found = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  UINTN PathSize = 0;
  if (!EFI_ERROR(gBS->HandleProtocol(Device, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path))) &&
      Path != NULL) {
    PathSize = GetDevicePathSize(Path);
  }
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  // Without a device path, or without a handle list, the count is zero and only the device itself
  // remains as a candidate.
  if (PathSize == 0 ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &HandleCount, &Handles))) {
    HandleCount = 0;
  }
  // The driver's hold on the device, else on a handle of its path.
  for (UINTN Candidate = 0; Candidate <= HandleCount && !Found; Candidate++) {
    EFI_HANDLE Held = Candidate == 0 ? Device : Handles[Candidate - 1];
    // The device also turns up in the handle list and was already tried as candidate 0. Other
    // handles count only when they lie on its path.
    if (Candidate != 0 && (Held == Device || !IsPathPrefix(Held, Path, PathSize))) {
      continue;
    }
    // The answer comes out through Found and the output pointers, so the return value is not
    // needed. A plain match answers FALSE to keep looking on the same handle for an entry that
    // names the device as child. Without such an entry the last match decides the driver, and
    // Child stays NULL.
    AnyManagingEntry(Held, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
      for (UINTN Index = 0; Index < DriverCount; Index++) {
        if (Entry.AgentHandle != Drivers[Index]) {
          continue;
        }
        *Driver = Drivers[Index];
        *Controller = Held;
        Found = TRUE;
        // Only an open made on behalf of this very device makes it the child. The search can then
        // stop, as controller and child are both known.
        if (Held != Device && (Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            Entry.ControllerHandle == Device) {
          *Child = Device;
          return TRUE;
        }
      }
      return FALSE;
    });
  }
  FreePool(Handles);
  // A hold seen from the driver's side: the entries of its own protocols.
  for (UINTN Index = 0; Index < DriverCount && !Found; Index++) {
    // A fresh walk for each driver: handles visited for one driver would otherwise be refused for
    // the next and could hide its way to the device.
    HANDLE_WALK Walk = {};
    if (ReachesTarget(&Walk, Drivers[Index], Device, 0)) {
      *Driver = Drivers[Index];
      *Controller = Device;
      Found = TRUE;
    }
  }
  FreePool(Drivers);
  return Found;
}

}  // namespace

CHAR16 *GetDriverHealthDriverText(UINTN Position) {
  EFI_HANDLE Driver = NULL;
  EFI_DRIVER_HEALTH_PROTOCOL *Health = NULL;
  if (!FindDriver(Position, &Driver, &Health)) {
    return NULL;
  }
  EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
  // NULL for both controller and child asks about the driver as a whole. A failed query only drops
  // the status from the line.
  BOOLEAN Known = !EFI_ERROR(QueryHealth(Health, NULL, NULL, &Status, NULL, NULL));
  CHAR16 *Name = DriverName(Driver);
  if (Name == NULL) {
    // The fallback line names the handle and carries no status.
    return HandleLine(u"Driver At Handle %lx", DRIVER_HEALTH_DRIVER_NAME_CHARS, Driver, NULL);
  }
  return WithStatus(Name, Known ? StatusText(Status) : NULL);
}

DRIVER_HEALTH_ENTRY *AddDriverHealthEntry(EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_HEALTH_STATUS Status) {
  auto *Entry = static_cast<DRIVER_HEALTH_ENTRY *>(AllocateZeroPool(sizeof(DRIVER_HEALTH_ENTRY)));
  if (Entry == NULL) {
    return NULL;
  }
  Entry->Controller = Controller;
  Entry->Child = Child;
  Entry->Status = Status;
  // Walking the address of the link instead of the node makes an empty list no special case. The
  // new node's own Next is already NULL from the zeroed allocation.
  DRIVER_HEALTH_ENTRY **Tail = &mEntries;
  while (*Tail != NULL) {
    Tail = &(*Tail)->Next;
  }
  *Tail = Entry;
  return Entry;
}

DRIVER_HEALTH_ENTRY *GetDriverHealthEntry(UINTN Position) {
  DRIVER_HEALTH_ENTRY *Entry = mEntries;
  // Stops at whichever ends first, the count or the list. With two entries, position 1 gives the
  // second and position 2 gives NULL.
  for (; Entry != NULL && Position > 0; Position--) {
    Entry = Entry->Next;
  }
  return Entry;
}

VOID FreeDriverHealthList(VOID) {
  while (mEntries != NULL) {
    // The link is read before its node is freed.
    DRIVER_HEALTH_ENTRY *Next = mEntries->Next;
    FreePool(mEntries);
    mEntries = Next;
  }
}

UINTN BuildDriverHealthList(UINTN Position) {
  // The old list and selection go before anything can fail, so an early return never leaves
  // entries of the previous driver behind.
  FreeDriverHealthList();
  mSelectedDriver = NULL;
  mSelectedHealth = NULL;
  if (!FindDriver(Position, &mSelectedDriver, &mSelectedHealth)) {
    return 0;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return 0;
  }
  UINTN Added = 0;
  for (UINTN Controller = 0; Controller < Count; Controller++) {
    EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
    // A controller the driver gives no status for is skipped together with its children.
    if (EFI_ERROR(QueryHealth(mSelectedHealth, Handles[Controller], NULL, &Status, NULL, NULL))) {
      continue;
    }
    if (AddDriverHealthEntry(Handles[Controller], NULL, Status) != NULL) {
      Added++;
    }
    // Any handle may be a child, so each one is tried and the driver's answer decides. With 200
    // handles and one accepted controller that makes 200 + 200 queries. An accepted controller's
    // children follow it directly in the list.
    for (UINTN Child = 0; Child < Count; Child++) {
      if (!EFI_ERROR(QueryHealth(mSelectedHealth, Handles[Controller], Handles[Child], &Status, NULL, NULL)) &&
          AddDriverHealthEntry(Handles[Controller], Handles[Child], Status) != NULL) {
        Added++;
      }
    }
  }
  FreePool(Handles);
  return Added;
}

EFI_STATUS UpdateDriverHealthControllerCount(UINTN Position) {
  // Held as 64 bits so the variable has the same size on every platform. An empty list is written
  // as 0.
  UINT64 Count = BuildDriverHealthList(Position);
  // Without the non-volatile attribute the variable lasts only until the reset, and it can't be
  // read after boot services end.
  return gRT->SetVariable(const_cast<CHAR16 *>(DRIVER_HEALTH_COUNT_NAME), &gDriverHealthCountGuid,
                          EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Count), &Count);
}

CHAR16 *GetDriverHealthControllerText(DRIVER_HEALTH_ENTRY *Entry) {
  // The status is refreshed in the entry as a side effect, so the line and a later
  // ProcessDriverHealthEntry agree on it.
  if (Entry == NULL || mSelectedHealth == NULL ||
      EFI_ERROR(QueryHealth(mSelectedHealth, Entry->Controller, Entry->Child, &Entry->Status, NULL, NULL))) {
    return NULL;
  }
  CHAR16 *Name = NULL;
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = ComponentNameOf(mSelectedDriver);
  if (ComponentName != NULL) {
    // One language of the list: the whole list is no language code.
    CHAR8 Language[kLanguageChars];
    FirstLanguage(ComponentName->SupportedLanguages, Language);
    CHAR16 *Found = NULL;
    if (!EFI_ERROR(ComponentName->GetControllerName(ComponentName, Entry->Controller, Entry->Child, Language,
                                                    &Found)) &&
        Found != NULL) {
      Name = static_cast<CHAR16 *>(AllocateCopyPool((StrLen(Found) + 1) * sizeof(CHAR16), Found));
    }
  }
  if (Name == NULL) {
    // Used when the driver has no name for the pair. The handle values stand in for it, and a NULL
    // child prints as 0.
    Name = HandleLine(u"Controller %lx Child %lx", DRIVER_HEALTH_CONTROLLER_NAME_CHARS, Entry->Controller,
                      Entry->Child);
  }
  return WithStatus(Name, StatusText(Entry->Status));
}

VOID ShowDriverHealthMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE *Messages) {
  POST_SERVICES_INTERFACE *Post = LocatePost();
  if (Messages == NULL || Post == NULL || Post->ShowMessageBox == NULL) {
    return;
  }
  CHAR16 *Text = NULL;
  // A NULL HiiHandle marks the end of the list; the fixed maximum also bounds a list without that
  // mark.
  for (UINTN Index = 0; Index < MAX_DRIVER_HEALTH_MESSAGES && Messages[Index].HiiHandle != NULL; Index++) {
    CHAR16 *Message = GetHiiString(Messages[Index].HiiHandle, Messages[Index].StringId, NULL);
    if (Message == NULL) {
      continue;
    }
    // Each round builds a new string from the text so far, the message and a line break: "a\n",
    // then "a\nb\n". The old text is freed only afterwards, as it is an input here.
    CHAR16 *Joined = PoolPrint(u"%s%s\n", Text != NULL ? Text : u"", Message);
    FreePool(Message);
    // Out of memory ends the collecting, and the messages joined so far are still shown.
    if (Joined == NULL) {
      break;
    }
    FreePool(Text);
    Text = Joined;
  }
  if (Text != NULL) {
    CHAR16 *Title = GetHiiString(gDriverHiiHandle, STR_DRIVER_HEALTH, NULL);
    Post->ShowMessageBox(Title != NULL ? Title : u"", Text, kMessageBoxInformation, NULL);
    FreePool(Title);
    FreePool(Text);
  }
}

VOID ProcessDriverHealthEntry(CONTROL_RECORD *Control, UINTN Position) {
  POST_SERVICES_INTERFACE *Post = LocatePost();
  DRIVER_HEALTH_ENTRY *Entry = GetDriverHealthEntry(Position);
  if (Post == NULL || Entry == NULL || mSelectedHealth == NULL) {
    return;
  }
  // Acts on the stored status without asking first, so the choice matches what the entry last
  // reported.
  switch (Entry->Status) {
    case EfiDriverHealthStatusHealthy:
    case EfiDriverHealthStatusFailed:
      ShowCurrentMessages(Entry);
      return;
    case EfiDriverHealthStatusRepairRequired: {
      if (EFI_ERROR(mSelectedHealth->Repair(mSelectedHealth, Entry->Controller, Entry->Child, NULL))) {
        return;
      }
      EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = NULL;
      EFI_HII_HANDLE FormHandle = NULL;
      // A repair can leave the controller in another state, so the driver is asked again and the
      // new status picks between the form and a plain message box.
      if (EFI_ERROR(QueryHealth(mSelectedHealth, Entry->Controller, Entry->Child, &Entry->Status, &Messages,
                                &FormHandle))) {
        return;
      }
      if (Entry->Status == EfiDriverHealthStatusConfigurationRequired) {
        // TRUE tells the callee that the messages are borrowed; they are freed below for both
        // branches.
        OpenConfigurationForm(Control, Entry, TRUE, Messages, FormHandle);
      } else {
        ShowDriverHealthMessages(Messages);
      }
      FreePool(Messages);
      return;
    }
    case EfiDriverHealthStatusConfigurationRequired:
      OpenConfigurationForm(Control, Entry, FALSE, NULL, NULL);
      return;
    case EfiDriverHealthStatusReconnectRequired:
      if (Confirm(Post, STR_DRIVER_HEALTH_RECONNECT)) {
        // No driver or child is named, so every driver is detached from the controller. The
        // recursive connect then brings back its children as well.
        gBS->DisconnectController(Entry->Controller, NULL, NULL);
        gBS->ConnectController(Entry->Controller, NULL, NULL, TRUE);
      }
      return;
    case EfiDriverHealthStatusRebootRequired:
      if (Confirm(Post, STR_DRIVER_HEALTH_REBOOT)) {
        // The reset is for the whole machine, so repairs still waiting on the selected driver's
        // other entries run first. Their results don't hold up the reset.
        for (DRIVER_HEALTH_ENTRY *Each = mEntries; Each != NULL; Each = Each->Next) {
          if (Each->Status == EfiDriverHealthStatusRepairRequired) {
            mSelectedHealth->Repair(mSelectedHealth, Each->Controller, Each->Child, NULL);
          }
        }
        FreeDriverHealthList();
        gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
      }
      return;
    default:
      return;
  }
}

BOOLEAN IsChildOfHandle(EFI_HANDLE Handle, EFI_HANDLE Target) {
  HANDLE_WALK Walk = {};
  // The handle itself is not compared with the target, only the entries found from it.
  return ReachesTarget(&Walk, Handle, Target, 0);
}

BOOLEAN IsManagedByDriverHealth(EFI_HANDLE Controller) {
  EFI_HANDLE Driver = NULL;
  EFI_HANDLE Held = NULL;
  EFI_HANDLE Child = NULL;
  return Controller != NULL && FindHealthManager(Controller, &Driver, &Held, &Child);
}

EFI_STATUS RepairBootDevice(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Device = NULL;
  // The call moves Remaining forward past the part it matched, so a local pointer is used. It
  // picks the handle with the longest matching path: if only the disk has a handle, a path to a
  // partition on it gives the disk.
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Driver = NULL;
  EFI_HANDLE Controller = NULL;
  EFI_HANDLE Child = NULL;
  if (!FindHealthManager(Device, &Driver, &Controller, &Child)) {
    return EFI_UNSUPPORTED;
  }
  // The protocol on the device itself, else on its driver's handle.
  EFI_DRIVER_HEALTH_PROTOCOL *Health = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Device, &gEfiDriverHealthProtocolGuid, reinterpret_cast<VOID **>(&Health)))) {
    Status = gBS->HandleProtocol(Driver, &gEfiDriverHealthProtocolGuid, reinterpret_cast<VOID **>(&Health));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_DRIVER_HEALTH_STATUS Current = EfiDriverHealthStatusHealthy;
  Status = QueryHealth(Health, Controller, Child, &Current, NULL, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only a needed repair is carried out here. A status that asks for configuration, a reconnect or
  // a reboot falls through to the check below and ends as unsupported.
  if (Current == EfiDriverHealthStatusRepairRequired && EFI_ERROR(Health->Repair(Health, Controller, Child, NULL))) {
    return EFI_UNSUPPORTED;
  }
  // The status is asked again in every case, since a repair that reports success doesn't prove the
  // device healthy.
  if (EFI_ERROR(QueryHealth(Health, Controller, Child, &Current, NULL, NULL)) ||
      Current != EfiDriverHealthStatusHealthy) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
