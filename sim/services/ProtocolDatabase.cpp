/*
 * Implements the UEFI protocol services over an in-memory database of handles, protocols and the
 * interfaces that join them. An interface is owned by its handle and also listed, in install
 * order, under its protocol; lookups by handle use the first list and searches by protocol the
 * second. Installing adds to both lists and then signals the registered events, and removal must
 * clear both and move any registration that stood on the interface. Open records live on the
 * interface and decide whether it may be opened again, replaced or removed. Buffers returned to
 * callers come from the machine's pool memory.
 */
#include "sim/services/ProtocolDatabase.h"

#include <algorithm>
#include <cstring>

#include "platform/Protocol/DevicePath.h"
#include "sim/services/EventSystem.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// Handles are opaque numbers that are never reused, so firmware code that
// keeps a stale handle is caught by every service instead of reaching a
// newer handle at the same address.
constexpr uint64_t kHandleBase = 0xAA00000000ull;
constexpr uint64_t kRegistrationMagic = 0x52454749535452ull;  // "REGISTR"

// Id 3 becomes 0xAA00000030. The value is only a map key and never an address to read through.
EFI_HANDLE MakeHandleValue(uint64_t Id) { return reinterpret_cast<EFI_HANDLE>(kHandleBase + Id * 16); }

std::string HandleName(EFI_HANDLE Handle) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "%p", Handle);
  return Buffer;
}

// Size of the first instance of a device path, end node excluded; 0 when
// the path is malformed.
size_t FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Walks the nodes by the little-endian length in bytes 2 and 3 of their headers. Nodes of 12 and
  // 6 bytes followed by an end node give 18. An end node in first place gives 0 as well, so the
  // result does not tell an empty path from a malformed one.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  // The cap ends the walk on data that never reaches an end node.
  for (int Nodes = 0; Nodes < 4096; Nodes++) {
    const uint8_t *Node = Bytes + Offset;
    size_t Length = static_cast<size_t>(Node[2]) | (static_cast<size_t>(Node[3]) << 8);
    // A node header alone takes 4 bytes, so a smaller length is malformed, and a length of 0 would
    // keep the walk on the same node.
    if (Length < 4) {
      return 0;
    }
    // The subtype is not looked at, so the end of one instance in a multi-instance path stops the
    // walk just like the end of the whole path.
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      return Offset;
    }
    Offset += Length;
  }
  return 0;
}

}  // namespace

// Handle values from callers are only looked up and never dereferenced, so a stale or made-up
// value gives nullptr. The result points into the database and is valid until the handle loses its
// last interface or Reset runs.
ProtocolDatabase::Handle *ProtocolDatabase::LookupHandle(EFI_HANDLE Value) const {
  auto It = m_handlesByValue.find(Value);
  return It == m_handlesByValue.end() ? nullptr : It->second.get();
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE Value) const { return LookupHandle(Value) != nullptr; }

ProtocolDatabase::ProtocolEntry *ProtocolDatabase::LookupEntry(const EFI_GUID &Guid) const {
  for (const auto &Entry : m_entries) {
    if (SameGuid(Entry->Guid, Guid)) {
      return Entry.get();
    }
  }
  return nullptr;
}

// Creates the entry on first use, which lets a caller register for a protocol that nobody has
// installed yet. Entries are allocated one by one and stay until Reset, so the pointers kept in
// interfaces and registrations survive growth of m_entries.
ProtocolDatabase::ProtocolEntry &ProtocolDatabase::EntryFor(const EFI_GUID &Guid) {
  ProtocolEntry *Entry = LookupEntry(Guid);
  if (Entry == nullptr) {
    m_entries.push_back(std::make_unique<ProtocolEntry>());
    Entry = m_entries.back().get();
    Entry->Guid = Guid;
  }
  return *Entry;
}

// The first match is the only one, because InstallProtocolInterface refuses a second interface
// with the same GUID on a handle.
ProtocolDatabase::Interface *ProtocolDatabase::FindInterface(Handle *H, const EFI_GUID &Guid) const {
  for (const auto &I : H->Interfaces) {
    if (SameGuid(I->Entry->Guid, Guid)) {
      return I.get();
    }
  }
  return nullptr;
}

ProtocolDatabase::Registration *ProtocolDatabase::LookupRegistration(VOID *Key) const {
  for (const auto &Entry : m_entries) {
    for (const auto &R : Entry->Registrations) {
      // The address is compared before Magic is read, so a key that matches no registration is
      // never dereferenced.
      if (R.get() == Key && R->Magic == kRegistrationMagic) {
        return R.get();
      }
    }
  }
  return nullptr;
}

// Reads the interface pointer without adding an open record, unlike HandleProtocol. A null result
// can mean a bad handle, a missing protocol or an interface installed with a null pointer.
VOID *ProtocolDatabase::Find(EFI_HANDLE Value, const EFI_GUID &Protocol) const {
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    return nullptr;
  }
  Interface *I = FindInterface(H, Protocol);
  return I == nullptr ? nullptr : I->Pointer;
}

// Handles come in the order of the protocol's interface list: oldest install first, with
// reinstalled interfaces moved to the end.
std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Out;
  if (ProtocolEntry *Entry = LookupEntry(Protocol)) {
    for (Interface *I : Entry->Interfaces) {
      Out.push_back(I->Owner->Value);
    }
  }
  return Out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::AllHandleList() const {
  std::vector<EFI_HANDLE> Out;
  for (Handle *H : m_handles) {
    Out.push_back(H->Value);
  }
  return Out;
}

void ProtocolDatabase::NotifyRegistrations(ProtocolEntry &Entry) {
  // Copy the events first: a notify function may register or close.
  std::vector<EFI_EVENT> Events;
  for (const auto &R : Entry.Registrations) {
    Events.push_back(R->Event);
  }
  for (EFI_EVENT Event : Events) {
    // An earlier notify function in this loop may have closed the event, so it is checked again
    // just before the signal.
    if (m_machine.Events().IsEvent(Event)) {
      m_machine.Events().SignalEvent(Event);
    }
  }
}

// Adds one interface to an existing handle, or to a new one when *HandlePtr is null. The argument
// checks come before any change, so a refused install leaves the database and *HandlePtr as they
// were.
EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *HandlePtr, const EFI_GUID *Protocol,
                                                      EFI_INTERFACE_TYPE InterfaceType,
                                                      VOID *Pointer) {
  if (HandlePtr == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = nullptr;
  if (*HandlePtr != nullptr) {
    H = LookupHandle(*HandlePtr);
    if (H == nullptr) {
      m_machine.Trace().Fault("InstallProtocolInterface %s on invalid handle %s",
                              GuidToString(*Protocol).c_str(), HandleName(*HandlePtr).c_str());
      return EFI_INVALID_PARAMETER;
    }
    // One handle holds a protocol at most once; FindInterface and the uninstall path depend on
    // this.
    if (FindInterface(H, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Take a copy of the GUID: the caller's may not outlive the install.
  EFI_GUID Guid = *Protocol;
  if (H == nullptr) {
    auto NewHandle = std::make_unique<Handle>();
    NewHandle->Id = m_nextHandleId++;
    NewHandle->Value = MakeHandleValue(NewHandle->Id);
    H = NewHandle.get();
    // m_handles keeps creation order through raw pointers, while m_handlesByValue owns the handle.
    // H stays valid across the move because only the ownership changes, not the object's address.
    m_handles.push_back(H);
    m_handlesByValue.emplace(H->Value, std::move(NewHandle));
  }
  ProtocolEntry &Entry = EntryFor(Guid);
  auto I = std::make_unique<Interface>();
  I->Owner = H;
  I->Entry = &Entry;
  I->Pointer = Pointer;
  // The protocol's list gets a raw pointer and the handle takes ownership, so the raw pointer must
  // be taken before the move. RemoveInterface undoes both.
  Entry.Interfaces.push_back(I.get());
  H->Interfaces.push_back(std::move(I));
  *HandlePtr = H->Value;

  bool ByImage = m_machine.CurrentCaller() == Caller::Image;
  // Only installs made by image code are logged here, along with the image that was running.
  if (ByImage) {
    m_imageInstalls.push_back({Guid, H->Value, m_machine.CurrentImage()});
  }
  m_machine.Trace().Addf("protocol", "install %s on %s%s", GuidToString(Guid).c_str(),
                         HandleName(H->Value).c_str(), ByImage ? "" : " (platform)");
  // Signalling comes last, when the lists and *HandlePtr are complete, so a notify function can
  // find the new interface. It might also uninstall it again, so H must not be used after this
  // call.
  NotifyRegistrations(Entry);
  return EFI_SUCCESS;
}

// Takes the interface out of its protocol's list but leaves it on its handle. Registrations
// standing on it step back by one, so that they skip nothing: with A, B, C and a position at B,
// removing B moves the position to A and the next lookup gives C. If A is removed while the
// position is at A, the position becomes null and the next lookup starts at the new front, B.
void ProtocolDatabase::RemoveFromEntry(Interface *I) {
  ProtocolEntry *Entry = I->Entry;
  auto It = std::find(Entry->Interfaces.begin(), Entry->Interfaces.end(), I);
  if (It == Entry->Interfaces.end()) {
    return;
  }
  Interface *Previous = It == Entry->Interfaces.begin() ? nullptr : *std::prev(It);
  for (const auto &R : Entry->Registrations) {
    if (R->Position == I) {
      R->Position = Previous;
    }
  }
  Entry->Interfaces.erase(It);
}

void ProtocolDatabase::RemoveInterface(Handle *H, Interface *I) {
  RemoveFromEntry(I);
  auto It = std::find_if(H->Interfaces.begin(), H->Interfaces.end(),
                         [I](const std::unique_ptr<Interface> &P) { return P.get() == I; });
  H->Interfaces.erase(It);
  if (H->Interfaces.empty()) {
    // The value is copied because the cleanup below still needs it as a key, and the final erase
    // destroys H.
    EFI_HANDLE Value = H->Value;
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), H));
    m_connectBehaviors.erase(Value);
    // Other handles may list this one as a child, so the value is removed there as well.
    for (Handle *Other : m_handles) {
      auto &Children = Other->Children;
      Children.erase(std::remove(Children.begin(), Children.end(), Value), Children.end());
    }
    m_handlesByValue.erase(Value);
  }
}

// Removes the interface only if Pointer is the one that was installed; a different pointer gives
// EFI_NOT_FOUND, just like a missing protocol.
EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE Value, const EFI_GUID *Protocol,
                                                        VOID *Pointer) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    m_machine.Trace().Fault("UninstallProtocolInterface %s on invalid handle %s",
                            GuidToString(*Protocol).c_str(), HandleName(Value).c_str());
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr || I->Pointer != Pointer) {
    return EFI_NOT_FOUND;
  }
  // Opens by a driver or a child controller keep the interface in use.
  for (const OpenRecord &Open : I->Opens) {
    // Opens of the other kinds, such as those from HandleProtocol, do not block removal; their
    // records go away with the interface.
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  m_machine.Trace().Addf("protocol", "uninstall %s from %s", GuidToString(*Protocol).c_str(),
                         HandleName(Value).c_str());
  RemoveInterface(H, I);
  return EFI_SUCCESS;
}

// Swaps the pointer of an installed interface while the handle and the open records stay. Only
// driver and exclusive opens block it; a child controller open, which blocks an uninstall, does
// not.
EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE Value, const EFI_GUID *Protocol,
                                                        VOID *OldInterface, VOID *NewInterface) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr || I->Pointer != OldInterface) {
    return EFI_NOT_FOUND;
  }
  for (const OpenRecord &Open : I->Opens) {
    if ((Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  // The interface moves to the end of its protocol's list, so that every
  // registration hands it out once more.
  RemoveFromEntry(I);
  // The same object is kept and only relinked. Going through RemoveInterface would drop the open
  // records, and would delete the handle if this was its only interface.
  I->Pointer = NewInterface;
  I->Entry->Interfaces.push_back(I);
  if (m_machine.CurrentCaller() == Caller::Image) {
    m_imageInstalls.push_back({*Protocol, H->Value, m_machine.CurrentImage()});
  }
  m_machine.Trace().Addf("protocol", "reinstall %s on %s", GuidToString(*Protocol).c_str(),
                         HandleName(Value).c_str());
  NotifyRegistrations(*I->Entry);
  return EFI_SUCCESS;
}

// Installs all pairs on one handle or none of them. With a null *HandlePtr the first install
// creates the handle and stores it there, so the following pairs land on the same one.
EFI_STATUS ProtocolDatabase::InstallMultiple(
    EFI_HANDLE *HandlePtr, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  if (HandlePtr == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Under the UEFI priority rules, notify functions at TPL_NOTIFY or below wait until the level is
  // restored, so they do not run while only some of the pairs are installed. The returns below
  // this point must pass through RestoreTpl.
  EFI_TPL OldTpl = m_machine.Events().RaiseTpl(TPL_NOTIFY);
  EFI_HANDLE Original = *HandlePtr;
  EFI_STATUS Status = EFI_SUCCESS;

  // A new handle may not duplicate the device path of an existing one.
  if (Original == nullptr) {
    for (const auto &Pair : Pairs) {
      if (SameGuid(*Pair.first, gEfiDevicePathProtocolGuid) && Pair.second != nullptr) {
        auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pair.second);
        EFI_HANDLE Existing = nullptr;
        // LocateDevicePath moves Path past the part that matched. If it then stands on an end
        // node, the whole path is already taken; if nodes remain, the existing handle only covers
        // a prefix, such as a parent device, and the install may go on.
        if (LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, &Existing) == EFI_SUCCESS &&
            Path->Type == END_DEVICE_PATH_TYPE) {
          Status = EFI_ALREADY_STARTED;
        }
      }
    }
  }
  size_t Installed = 0;
  if (!EFI_ERROR(Status)) {
    for (; Installed < Pairs.size(); Installed++) {
      Status = InstallProtocolInterface(HandlePtr, Pairs[Installed].first, EFI_NATIVE_INTERFACE,
                                        Pairs[Installed].second);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
  }
  if (EFI_ERROR(Status)) {
    // Installed counts successes only: if the third pair fails it is 2, and pairs 1 and 0 are
    // removed in that order. For a new handle the last removal also deletes the handle, and
    // *HandlePtr goes back to null.
    while (Installed > 0) {
      Installed--;
      UninstallProtocolInterface(*HandlePtr, Pairs[Installed].first, Pairs[Installed].second);
    }
    *HandlePtr = Original;
  }
  m_machine.Events().RestoreTpl(OldTpl);
  return Status;
}

// Removes the pairs in order and stops at the first failure. Whatever the cause, the caller then
// sees EFI_INVALID_PARAMETER and not the status of the single uninstall.
EFI_STATUS ProtocolDatabase::UninstallMultiple(
    EFI_HANDLE Value, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Removed < Pairs.size(); Removed++) {
    Status = UninstallProtocolInterface(Value, Pairs[Removed].first, Pairs[Removed].second);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Put back what was removed; the handle may have gone with the last one.
    EFI_HANDLE Restored = IsHandle(Value) ? Value : nullptr;
    // Restored carries the handle from one install to the next, so if the first one has to create
    // a handle, the others join it. These are fresh installs: they go to the end of their
    // protocol's list and signal registrations again.
    while (Removed > 0) {
      Removed--;
      InstallProtocolInterface(&Restored, Pairs[Removed].first, EFI_NATIVE_INTERFACE,
                               Pairs[Removed].second);
    }
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Opens on behalf of the core image with no controller. Repeated calls match the same open record,
// so two calls leave one record with an OpenCount of 2.
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE Value, const EFI_GUID *Protocol,
                                            VOID **Pointer) {
  return OpenProtocol(Value, Protocol, Pointer, m_machine.Images().CoreImage(), nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// The key given to the caller is the address of the registration, which LookupRegistration later
// checks against the live ones. The event is not signalled here for interfaces that are already
// installed.
EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                    VOID **RegistrationOut) {
  if (Protocol == nullptr || RegistrationOut == nullptr || !m_machine.Events().IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry &Entry = EntryFor(*Protocol);
  auto R = std::make_unique<Registration>();
  R->Magic = kRegistrationMagic;
  R->Entry = &Entry;
  R->Event = Event;
  // A null position means that nothing was handed out yet, so lookups start at the front of the
  // list and also return interfaces installed before the registration.
  R->Position = nullptr;
  *RegistrationOut = R.get();
  Entry.Registrations.push_back(std::move(R));
  return EFI_SUCCESS;
}

// Drops the event's registrations under all protocols. Their keys stop working at once, because
// LookupRegistration no longer finds them.
void ProtocolDatabase::UnregisterEvent(EFI_EVENT Event) {
  for (const auto &Entry : m_entries) {
    auto &Regs = Entry->Registrations;
    Regs.erase(std::remove_if(Regs.begin(), Regs.end(),
                              [Event](const std::unique_ptr<Registration> &R) { return R->Event == Event; }),
               Regs.end());
  }
}

// Returns the interface after the registration's position, or nullptr at the end of the list. With
// A, B and a position at A it returns B; once B is taken the position stays there, so a C
// installed later is found by the next call. Without Advance it only looks.
ProtocolDatabase::Interface *ProtocolDatabase::NextForRegistration(Registration *R, bool Advance) {
  auto &List = R->Entry->Interfaces;
  Interface *Next = nullptr;
  if (R->Position == nullptr) {
    Next = List.empty() ? nullptr : List.front();
  } else {
    auto It = std::find(List.begin(), List.end(), R->Position);
    if (It != List.end() && std::next(It) != List.end()) {
      Next = *std::next(It);
    }
  }
  if (Next != nullptr && Advance) {
    R->Position = Next;
  }
  return Next;
}

// Shared by LocateHandle and LocateHandleBuffer. Finding nothing is a success with an empty list
// here; the callers turn it into EFI_NOT_FOUND. An error status means a bad argument.
EFI_STATUS ProtocolDatabase::CollectHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                            VOID *SearchKey, std::vector<EFI_HANDLE> &Out) {
  switch (SearchType) {
    case AllHandles:
      for (Handle *H : m_handles) {
        Out.push_back(H->Value);
      }
      return EFI_SUCCESS;
    case ByProtocol: {
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      Out = HandlesWith(*Protocol);
      return EFI_SUCCESS;
    }
    case ByRegisterNotify: {
      Registration *R = LookupRegistration(SearchKey);
      if (R == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // One handle per call: the next instance after the registration's
      // position. The position moves only when the handle is handed out.
      if (Interface *Next = NextForRegistration(R, false)) {
        Out.push_back(Next->Owner->Value);
      }
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  // A null buffer is allowed with a size of 0, which is how a caller asks for the size it needs.
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = CollectHandles(SearchType, Protocol, SearchKey, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  // Three handles need 24 bytes with 8-byte pointers; a 16-byte buffer gets that size back and no
  // handles. The registration has not moved yet, so a retry with a larger buffer sees the same
  // handle.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  if (SearchType == ByRegisterNotify) {
    NextForRegistration(LookupRegistration(SearchKey), true);
  }
  return EFI_SUCCESS;
}

// Like LocateHandle, but the array comes from pool memory and the caller has to free it. The
// outputs are cleared first, so they read 0 and null on the failures after the argument check.
EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                const EFI_GUID *Protocol, VOID *SearchKey,
                                                UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  EFI_STATUS Status = CollectHandles(SearchType, Protocol, SearchKey, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  auto *Out = static_cast<EFI_HANDLE *>(
      m_machine.Memory().Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE)));
  // Injected allocation failures end up here as well. A registration advances only after this
  // point, so its handle is not lost when memory runs out.
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Out, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  if (SearchType == ByRegisterNotify) {
    NextForRegistration(LookupRegistration(SearchKey), true);
  }
  *NoHandles = Found.size();
  *Buffer = Out;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *RegistrationKey,
                                            VOID **Pointer) {
  if (Protocol == nullptr || Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Pointer = nullptr;
  // With a key, the registration's own protocol decides what is returned; the GUID must be
  // non-null but is not compared. The position moves at once, so repeated calls step through the
  // interfaces until EFI_NOT_FOUND.
  if (RegistrationKey != nullptr) {
    Registration *R = LookupRegistration(RegistrationKey);
    if (R == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Interface *Next = NextForRegistration(R, true);
    if (Next == nullptr) {
      return EFI_NOT_FOUND;
    }
    *Pointer = Next->Pointer;
    return EFI_SUCCESS;
  }
  ProtocolEntry *Entry = LookupEntry(*Protocol);
  if (Entry == nullptr || Entry->Interfaces.empty()) {
    return EFI_NOT_FOUND;
  }
  *Pointer = Entry->Interfaces.front()->Pointer;
  return EFI_SUCCESS;
}

// Finds the handle whose device path is the longest prefix of the given one, among handles that
// carry both Protocol and a device path. For a 36-byte path with matching handles of 12 and 30
// bytes, the second wins and *DevicePath moves on by 30 bytes to the nodes that remain. On failure
// both outputs are left alone.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID *Protocol,
                                              EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                              EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = *DevicePath;
  size_t PathSize = FirstInstanceSize(Path);
  size_t BestSize = 0;
  EFI_HANDLE Best = nullptr;
  for (EFI_HANDLE Candidate : HandlesWith(*Protocol)) {
    auto *HandlePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Find(Candidate, gEfiDevicePathProtocolGuid));
    if (HandlePath == nullptr) {
      continue;
    }
    size_t Size = FirstInstanceSize(HandlePath);
    // A longer candidate cannot be a prefix, and skipping it keeps the comparison inside the
    // caller's path. On equal sizes the handle found first stays.
    if (Size > PathSize || (Best != nullptr && Size <= BestSize)) {
      continue;
    }
    // The compared bytes include the length fields of the nodes, so a match ends on a node
    // boundary in both paths.
    if (std::memcmp(HandlePath, Path, Size) == 0) {
      Best = Candidate;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(Path) + BestSize);
  return EFI_SUCCESS;
}

// Checks the arguments, looks for conflicts with existing opens, and then records the new one.
// Attributes must be one of the combinations in the switch; anything else is refused before the
// interface is looked up.
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE Value, const EFI_GUID *Protocol, VOID **Pointer,
                                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                          UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    if (Pointer != nullptr) {
      *Pointer = nullptr;
    }
    return EFI_INVALID_PARAMETER;
  }
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle) || Value == ControllerHandle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(AgentHandle)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    if (Pointer != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Pointer = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  // A test only asks whether the protocol is present: it leaves *Pointer alone and adds no record.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  bool ByDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  bool Exclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  // Only driver and exclusive requests can conflict. A repeated driver open by the same agent
  // still gets the pointer, with EFI_ALREADY_STARTED and no new record; a driver open by another
  // agent, or a driver or exclusive request against an exclusive open, gets EFI_ACCESS_DENIED.
  for (const OpenRecord &Open : I->Opens) {
    bool OpenByDriver = (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    bool OpenExclusive = (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
    if (ByDriver && OpenByDriver && Open.Agent == AgentHandle) {
      *Pointer = I->Pointer;
      return EFI_ALREADY_STARTED;
    }
    if ((ByDriver || Exclusive) && (OpenExclusive || (ByDriver && OpenByDriver))) {
      *Pointer = nullptr;
      return EFI_ACCESS_DENIED;
    }
  }
  *Pointer = I->Pointer;
  // An open with the same agent, controller and attributes raises the count of the existing
  // record, so the list grows only with distinct opens.
  for (OpenRecord &Open : I->Opens) {
    if (Open.Agent == AgentHandle && Open.Controller == ControllerHandle && Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  I->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
  if (Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) {
    AddChild(ControllerHandle, Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE Value, const EFI_GUID *Protocol,
                                           EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  if (Protocol == nullptr || !IsHandle(AgentHandle) ||
      (ControllerHandle != nullptr && !IsHandle(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Before = I->Opens.size();
  // Removes the records of this agent and controller whatever their attributes or OpenCount, so
  // one close undoes any number of repeated opens.
  I->Opens.erase(std::remove_if(I->Opens.begin(), I->Opens.end(),
                                [&](const OpenRecord &Open) {
                                  return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
                                }),
                 I->Opens.end());
  return I->Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE Value, const EFI_GUID *Protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                     UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface *I = FindInterface(H, *Protocol);
  if (I == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Count = I->Opens.size();
  // Room for one entry is requested even when there are no opens, so that success always gives the
  // caller a buffer to free.
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(m_machine.Memory().Allocate(
      EfiBootServicesData, (Count == 0 ? 1 : Count) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t K = 0; K < Count; K++) {
    Out[K] = {I->Opens[K].Agent, I->Opens[K].Controller, I->Opens[K].Attributes, I->Opens[K].OpenCount};
  }
  *EntryBuffer = Out;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE Value, EFI_GUID ***ProtocolBuffer,
                                                UINTN *ProtocolBufferCount) {
  if (ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *H = LookupHandle(Value);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The count is at least 1, as a handle without interfaces is deleted.
  size_t Count = H->Interfaces.size();
  auto **Out = static_cast<EFI_GUID **>(m_machine.Memory().Allocate(EfiBootServicesData, Count * sizeof(EFI_GUID *)));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t K = 0; K < Count; K++) {
    // Only the array belongs to the caller. The GUID pointers lead into the database's own
    // entries, which live until Reset, and must not be freed.
    Out[K] = &H->Interfaces[K]->Entry->Guid;
  }
  *ProtocolBuffer = Out;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// Replaces an earlier behavior for the same controller. The entry is dropped when the handle is
// deleted.
void ProtocolDatabase::SetConnectBehavior(EFI_HANDLE Controller, ConnectFunction Function) {
  m_connectBehaviors[Controller] = std::move(Function);
}

// An unknown controller or a child already listed is ignored. The child value itself is not
// checked here; ConnectOne skips values that are no longer handles.
void ProtocolDatabase::AddChild(EFI_HANDLE Controller, EFI_HANDLE Child) {
  Handle *H = LookupHandle(Controller);
  if (H != nullptr && std::find(H->Children.begin(), H->Children.end(), Child) == H->Children.end()) {
    H->Children.push_back(Child);
  }
}

// Runs the behavior set for the controller, then with Recursive those of its children. The status
// is that of the controller's own behavior, or EFI_NOT_FOUND if it has none; results from children
// are dropped.
EFI_STATUS ProtocolDatabase::ConnectOne(EFI_HANDLE Controller, BOOLEAN Recursive, int Depth) {
  // Child lists may form a loop, so the recursion stops below depth 32.
  if (Depth > 32) {
    return EFI_SUCCESS;
  }
  m_connectLog.push_back(HandleName(Controller));
  m_machine.Trace().Addf("connect", "ConnectController %s%s", HandleName(Controller).c_str(),
                         Recursive ? " (recursive)" : "");
  EFI_STATUS Status = EFI_NOT_FOUND;
  auto It = m_connectBehaviors.find(Controller);
  if (It != m_connectBehaviors.end()) {
    // Called through a copy, since the behavior may replace its own map entry or delete the
    // handle, which would destroy the function while it runs.
    ConnectFunction Function = It->second;
    PlatformScope Scope;
    Status = Function(Controller);
  }
  if (Recursive) {
    // Looked up only after the behavior ran, because that may have added children or removed the
    // handle. The list is copied because connecting a child may change it.
    Handle *H = LookupHandle(Controller);
    std::vector<EFI_HANDLE> Children = H != nullptr ? H->Children : std::vector<EFI_HANDLE>();
    for (EFI_HANDLE Child : Children) {
      if (IsHandle(Child)) {
        ConnectOne(Child, TRUE, Depth + 1);
      }
    }
  }
  return Status;
}

EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                               BOOLEAN Recursive) {
  if (!IsHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  // A call above TPL_CALLBACK is recorded as a fault, but the connect still goes ahead.
  if (m_machine.Events().CurrentTpl() > TPL_CALLBACK) {
    m_machine.Trace().Fault("ConnectController at TPL %llu",
                            static_cast<unsigned long long>(m_machine.Events().CurrentTpl()));
  }
  return ConnectOne(ControllerHandle, Recursive, 0);
}

EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                  EFI_HANDLE ChildHandle) {
  if (!IsHandle(ControllerHandle) || (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  // Past the handle checks, the request is only traced; open records and child lists stay as they
  // are.
  m_machine.Trace().Addf("connect", "DisconnectController %s", HandleName(ControllerHandle).c_str());
  return EFI_SUCCESS;
}

// Registrations go with their entries, so old keys are no longer found. m_nextHandleId is not
// reset, which keeps handle values from before the reset from matching new handles.
void ProtocolDatabase::Reset() {
  m_handles.clear();
  m_handlesByValue.clear();
  m_entries.clear();
  m_connectBehaviors.clear();
  m_imageInstalls.clear();
  m_connectLog.clear();
}

}  // namespace sim
