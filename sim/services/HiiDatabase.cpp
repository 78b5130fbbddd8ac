/*
 * Keeps HII package lists in memory and serves the HII Database protocol over them. Calls through
 * the protocol table reach the object's methods, which parse the caller's packed list into
 * separate packages, store them under a numeric handle and pack them again on export. Adding,
 * removing and exporting packages calls the registered notify functions synchronously, and those
 * may call back into the database. For that reason lists are looked up again by handle after each
 * round of calls, and packages are compared by address before further use.
 */
#include "sim/services/HiiDatabase.h"

#include <algorithm>
#include <cstring>

#include "sim/formats/ByteReader.h"
#include "sim/services/HiiString.h"
#include "sim/InterfaceList.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// HII handles are opaque numbers that are never reused, so firmware that
// keeps the handle of a removed list is told so instead of reaching a
// newer list.
constexpr uint64_t kHiiHandleBase = 0xB100000000ull;

constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
// The first three bytes hold the package length, low byte first, and the fourth the type, so this
// is a length of 4 with the end type. ParsePackageList splits the same layout and drops the end
// package; AppendExport puts this one back.
constexpr UINT8 kEndPackage[kPackageHeaderSize] = {kPackageHeaderSize, 0, 0, EFI_HII_PACKAGE_END};
// The four bits together make 0xF. RegisterPackageNotify rejects a request with any bit outside
// this mask.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAllNotifyTypes =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK |
    EFI_HII_DATABASE_NOTIFY_ADD_PACK;

void AppendBytes(std::vector<UINT8> &Out, const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

// Expects a single notify bit, as Announce passes it, not a mask of several; whatever is not new,
// remove or export is printed as "add".
const char *NotifyTypeName(EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  switch (Type) {
    case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
      return "new";
    case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
      return "remove";
    case EFI_HII_DATABASE_NOTIFY_EXPORT_PACK:
      return "export";
    default:
      return "add";
  }
}

}  // namespace

// Returns a pointer into Bytes, just behind the 4-byte header, so it is good only while Bytes is
// neither changed nor freed. Other package types, and GUID packages shorter than 4 + 16 = 20
// bytes, give nullptr.
const EFI_GUID *HiiDatabase::Package::Guid() const {
  if (Type != EFI_HII_PACKAGE_TYPE_GUID || Bytes.size() < kPackageHeaderSize + sizeof(EFI_GUID)) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID *>(Bytes.data() + kPackageHeaderSize);
}

// The functions of the interface table: each finds its database from This.
struct HiiDatabaseServices {
  using Bound = BoundProtocol<EFI_HII_DATABASE_PROTOCOL, HiiDatabase>;

  // As in the other forwarding functions, a This that yields no database ends in
  // EFI_INVALID_PARAMETER before any counter or list is touched; otherwise the method's own status
  // goes back unchanged.
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                          const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                          EFI_HII_HANDLE *Handle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.NewPackageList");
    return Self ? Self->NewPackageList(PackageList, DriverHandle, Handle) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.RemovePackageList");
    return Self ? Self->RemovePackageList(Handle) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.UpdatePackageList");
    return Self ? Self->UpdatePackageList(Handle, PackageList) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                            const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                            EFI_HII_HANDLE *Handle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.ListPackageLists");
    return Self ? Self->ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle)
                : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                              UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.ExportPackageLists");
    return Self ? Self->ExportPackageLists(Handle, BufferSize, Buffer) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                 const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY Function,
                                                 EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.RegisterPackageNotify");
    return Self ? Self->RegisterPackageNotify(PackageType, PackageGuid, Function, NotifyType, NotifyHandle)
                : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This,
                                                   EFI_HANDLE NotificationHandle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.UnregisterPackageNotify");
    return Self ? Self->UnregisterPackageNotify(NotificationHandle) : EFI_INVALID_PARAMETER;
  }
  // The board has no keyboard layout packages.
  static EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                               EFI_GUID *) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.FindKeyboardLayouts");
    if (Self == nullptr || KeyGuidBufferLength == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The three keyboard layout functions share this one counter, and calls rejected for a NULL
    // argument are not counted.
    Self->m_counters.KeyboardLayout++;
    *KeyGuidBufferLength = 0;
    // The length was set to 0 first, so a caller that reads it despite the error sees an empty
    // GUID list.
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *,
                                             UINT16 *KeyboardLayoutLength, VOID *) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.GetKeyboardLayout");
    if (Self == nullptr || KeyboardLayoutLength == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.KeyboardLayout++;
    // KeyboardLayoutLength is checked but left as the caller set it.
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.SetKeyboardLayout");
    if (Self == nullptr || KeyGuid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self->m_counters.KeyboardLayout++;
    // No layout is stored, so no GUID can match.
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
    HiiDatabase *Self = Bound::From(This, "HiiDatabase.GetPackageListHandle");
    return Self ? Self->GetPackageListHandle(PackageListHandle, DriverHandle) : EFI_INVALID_PARAMETER;
  }
};

// Fills the table and its owner link but publishes nothing; firmware can find the protocol only
// after Install.
HiiDatabase::HiiDatabase() : m_machine(CurrentMachine()), m_device(m_machine) {
  m_protocol.Owner = this;
  EFI_HII_DATABASE_PROTOCOL &P = m_protocol.Interface;
  P.NewPackageList = HiiDatabaseServices::NewPackageList;
  P.RemovePackageList = HiiDatabaseServices::RemovePackageList;
  P.UpdatePackageList = HiiDatabaseServices::UpdatePackageList;
  P.ListPackageLists = HiiDatabaseServices::ListPackageLists;
  P.ExportPackageLists = HiiDatabaseServices::ExportPackageLists;
  P.RegisterPackageNotify = HiiDatabaseServices::RegisterPackageNotify;
  P.UnregisterPackageNotify = HiiDatabaseServices::UnregisterPackageNotify;
  P.FindKeyboardLayouts = HiiDatabaseServices::FindKeyboardLayouts;
  P.GetKeyboardLayout = HiiDatabaseServices::GetKeyboardLayout;
  P.SetKeyboardLayout = HiiDatabaseServices::SetKeyboardLayout;
  P.GetPackageListHandle = HiiDatabaseServices::GetPackageListHandle;
}

// The interface table is a member of this object, so it has to leave the handle before the members
// are destroyed.
HiiDatabase::~HiiDatabase() { Uninstall(); }

// The trace line is written only on success; an error from the device handle goes back to the
// caller as it is.
EFI_STATUS HiiDatabase::Install() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiDatabaseProtocolGuid, &m_protocol.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  if (!EFI_ERROR(Status)) {
    m_machine.Trace().Addf("hii", "HII database installed on handle %p", m_device.Handle());
  }
  return Status;
}

// Names the same GUID and interface pointer as Install, since a UEFI protocol is removed by that
// pair.
void HiiDatabase::Uninstall() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiDatabaseProtocolGuid, &m_protocol.Interface);
  m_device.Uninstall(Interfaces);
}

// Linear search by handle; NULL and removed handles simply match nothing. The lists are held by
// unique_ptr, so the returned pointer survives growth of m_lists but not removal of the list.
// After anything that can run a notify function, call Find again instead of keeping the pointer.
HiiDatabase::PackageList *HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  for (const auto &List : m_lists) {
    if (List->Handle == Handle) {
      return List.get();
    }
  }
  return nullptr;
}

// Handles come oldest list first, because NewPackageList appends. The result is a copy, so the
// caller may add or remove lists while walking it.
std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> Out;
  for (const auto &List : m_lists) {
    Out.push_back(List->Handle);
  }
  return Out;
}

// Unregistered entries stay in m_registrations with Active off, so the vector's size would count
// too many.
size_t HiiDatabase::NotifyRegistrationCount() const {
  return std::count_if(m_registrations.begin(), m_registrations.end(),
                       [](const std::unique_ptr<Registration> &R) { return R->Active; });
}

// String packages exist twice, decoded in Strings and packed in Bytes. Bytes is rebuilt here when
// Strings is marked Dirty, so read a package's bytes through this function; Bytes taken directly
// can be out of date.
const std::vector<UINT8> &HiiDatabase::BytesOf(Package &P) {
  if (P.Strings != nullptr && P.Strings->Dirty) {
    P.Bytes = P.Strings->Encode();
    P.Strings->Dirty = false;
  }
  return P.Bytes;
}

// Stores the package without telling any notify function, unlike AddPackages.
void HiiDatabase::AppendPackage(PackageList &List, std::unique_ptr<Package> P) {
  List.Packages.push_back(std::move(P));
}

// Splits a packed list into owned copies, so the caller's buffer is not needed afterwards. Returns
// true only when an end package is reached within PackageLength; the end package itself is not
// stored and bytes behind it are ignored. On false, Out may already hold the packages read so far,
// so callers parse into a local vector and drop it.
bool HiiDatabase::ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *List,
                                   std::vector<std::unique_ptr<Package>> &Out) {
  UINT32 Length = List->PackageLength;
  // The smallest list is a 20-byte list header plus a 4-byte end package, 24 bytes. The check also
  // keeps the subtraction below from wrapping.
  if (Length < kListHeaderSize + kPackageHeaderSize) {
    return false;
  }
  const auto *Bytes = reinterpret_cast<const UINT8 *>(List);
  ByteReader Reader(Bytes + kListHeaderSize, Length - kListHeaderSize);
  for (;;) {
    // Taken before the header is read, so that the copy made below includes the header.
    const UINT8 *Start = Reader.Here();
    UINT32 Header = 0;
    if (!Reader.U32(Header)) {
      return false;  // no end package
    }
    // The low 24 bits are the length with the header included, the high 8 bits the type:
    // 0x04000020 is a package of 0x20 bytes of type 0x04.
    UINT32 PackageLength = Header & 0xFFFFFF;
    UINT8 Type = static_cast<UINT8>(Header >> 24);
    // The header's 4 bytes are already consumed, so only the rest is skipped. The length test must
    // come first: a length of 0 to 3 would wrap in the subtraction, and a length of 0 would not
    // move past the package.
    if (PackageLength < kPackageHeaderSize || !Reader.Skip(PackageLength - kPackageHeaderSize)) {
      return false;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return true;
    }
    auto P = std::make_unique<Package>();
    P->Type = Type;
    P->Bytes.assign(Start, Start + PackageLength);
    // Refusing short GUID packages here means Guid() is never nullptr for a GUID package that came
    // through this parser.
    if (Type == EFI_HII_PACKAGE_TYPE_GUID && PackageLength < kPackageHeaderSize + sizeof(EFI_GUID)) {
      return false;
    }
    // String packages are decoded at once, so a bad one fails the whole list before the database
    // changes. The original bytes are kept and used until Strings becomes Dirty.
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      P->Strings = std::make_shared<HiiStringPackage>();
      if (!HiiStringPackage::Decode(P->Bytes.data(), P->Bytes.size(), *P->Strings)) {
        return false;
      }
    }
    Out.push_back(std::move(P));
  }
}

// Calls each active registration that asked for this notify type and this package type, and for
// GUID packages this GUID as well. Adding is announced after the package is in the list, removal
// while it is still there. P must be alive on entry but may be gone on return, so callers must not
// touch it again without finding it anew.
void HiiDatabase::Announce(EFI_HII_DATABASE_NOTIFY_TYPE Type, Package &P, EFI_HII_HANDLE Handle) {
  // Notify functions may change the list (and so free P): everything the
  // calls need is taken first.
  std::vector<Registration *> Targets;
  // The targets are fixed before the first call, so a function registered during this round is not
  // called in it. The raw pointers stay good because unregistering only switches an entry off and
  // does not free it.
  for (const auto &R : m_registrations) {
    if (!R->Active || (R->Types & Type) == 0 || R->PackageType != P.Type) {
      continue;
    }
    if (P.Type == EFI_HII_PACKAGE_TYPE_GUID && (P.Guid() == nullptr || !SameGuid(R->Guid, *P.Guid()))) {
      continue;
    }
    Targets.push_back(R.get());
  }
  if (Targets.empty()) {
    return;
  }
  const UINT8 PackageType = P.Type;
  // Header and Guid point into this copy, so they stay valid through the whole round even if the
  // list is removed. They are gone once Announce returns, so a notify function has to copy what it
  // wants to keep.
  const std::vector<UINT8> Copy = BytesOf(P);
  const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Copy.data());
  const EFI_GUID *Guid =
      PackageType == EFI_HII_PACKAGE_TYPE_GUID ? reinterpret_cast<const EFI_GUID *>(Copy.data() + kPackageHeaderSize)
                                               : nullptr;
  for (Registration *R : Targets) {
    if (!R->Active) {
      continue;  // unregistered by an earlier function of this round
    }
    // Recorded before the call, so when a function sets off further announcements, theirs come
    // after this one in the record.
    m_notifications.push_back({PackageType, Type, Handle});
    m_counters.NotifyCalls++;
    m_machine.Trace().Addf("hii", "notify %s package 0x%02X of %p", NotifyTypeName(Type), PackageType, Handle);
    EFI_HII_DATABASE_NOTIFY Function = R->Function;
    // The function runs inside a scope for whoever registered it, as noted by
    // RegisterPackageNotify, not for the caller whose request caused the notification.
    if (R->ByPlatform) {
      PlatformScope Scope;
      Function(PackageType, Guid, Header, Handle, Type);
    } else {
      ImageScope Scope(R->Image);
      Function(PackageType, Guid, Header, Handle, Type);
    }
  }
}

// Moves the packages in one at a time and announces each before the next is added. During the
// second of three announcements the list therefore holds two of the new packages. The emptied
// pointers stay behind in Packages, which the caller must not use afterwards.
void HiiDatabase::AddPackages(EFI_HII_HANDLE Handle, std::vector<std::unique_ptr<Package>> &Packages,
                              EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  for (auto &P : Packages) {
    // Looked up in every round, because the announcement before may have removed the list.
    // Packages not yet moved are then freed with the caller's vector and never announced.
    PackageList *List = Find(Handle);
    if (List == nullptr) {
      return;  // a notify function removed the list
    }
    List->Packages.push_back(std::move(P));
    Announce(Type, *List->Packages.back(), Handle);
  }
}

// Removes every package that Match accepts, one per round, and searches from the start each time
// because a notify function may have changed the vector and made any iterator stale. It ends when
// nothing matches or the list itself is gone.
template <typename Predicate>
void HiiDatabase::RemovePackages(EFI_HII_HANDLE Handle, Predicate Match) {
  for (;;) {
    PackageList *List = Find(Handle);
    if (List == nullptr) {
      return;
    }
    auto It = std::find_if(List->Packages.begin(), List->Packages.end(),
                           [&](const std::unique_ptr<Package> &P) { return Match(*P); });
    if (It == List->Packages.end()) {
      return;
    }
    Package *Leaving = It->get();
    // Announced before the erase, so the notify functions can still find and export the package
    // that is leaving.
    Announce(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, *Leaving, Handle);
    List = Find(Handle);
    if (List == nullptr) {
      return;
    }
    // A notify function may already have removed the package, so Leaving is only compared as an
    // address here and not dereferenced.
    auto Again = std::find_if(List->Packages.begin(), List->Packages.end(),
                              [&](const std::unique_ptr<Package> &P) { return P.get() == Leaving; });
    if (Again != List->Packages.end()) {
      List->Packages.erase(Again);
    }
  }
}

// Checks and parses everything before storing anything, so a failed call leaves the lists and
// *Handle unchanged. The list is stored empty first and its packages then go in through
// AddPackages, which means the notify functions run before this call returns.
EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                                       EFI_HII_HANDLE *Handle) {
  m_counters.NewPackageList++;
  if (List == nullptr || Handle == nullptr) {
    m_machine.Trace().Fault("HiiDatabase.NewPackageList: PackageList or Handle is NULL");
    return EFI_INVALID_PARAMETER;
  }
  // An error taken here ends the call before the package list is read, though the call has been
  // counted.
  EFI_STATUS Injected = m_failNew.Take();
  if (EFI_ERROR(Injected)) {
    return Injected;
  }
  std::vector<std::unique_ptr<Package>> Packages;
  if (!ParsePackageList(List, Packages)) {
    m_machine.Trace().Addf("hii", "NewPackageList(%s): malformed package list",
                           GuidToString(List->PackageListGuid).c_str());
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid = List->PackageListGuid;
  // The GUID and the driver handle together must be unique: two drivers may register the same
  // GUID, but one driver may not do so twice.
  for (const auto &Existing : m_lists) {
    if (SameGuid(Existing->Guid, Guid) && Existing->DriverHandle == DriverHandle) {
      m_machine.Trace().Addf("hii", "NewPackageList(%s): already there for this driver handle",
                             GuidToString(Guid).c_str());
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Record = std::make_unique<PackageList>();
  // Handles are 16 apart: a counter value of 3 gives 0xB100000030. The counter only goes up, which
  // is what keeps the handle of a removed list from coming back.
  Record->Handle = reinterpret_cast<EFI_HII_HANDLE>(kHiiHandleBase + m_nextHandle++ * 16);
  Record->Guid = Guid;
  Record->DriverHandle = DriverHandle;
  // Saved now because Record is empty after the move below. The caller's *Handle is also set
  // before the packages are added, so it is already valid when the notify functions run.
  EFI_HII_HANDLE NewHandle = Record->Handle;
  m_lists.push_back(std::move(Record));
  *Handle = NewHandle;
  m_machine.Trace().Addf("hii", "NewPackageList(%s): %zu packages, handle %p", GuidToString(Guid).c_str(),
                         Packages.size(), NewHandle);
  AddPackages(NewHandle, Packages, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  return EFI_SUCCESS;
}

// Announces and removes the packages first and drops the list last, since the notify functions and
// RemovePackages find it by its handle.
EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  m_counters.RemovePackageList++;
  if (Find(Handle) == nullptr) {
    return EFI_NOT_FOUND;
  }
  m_machine.Trace().Addf("hii", "RemovePackageList(%p)", Handle);
  RemovePackages(Handle, [](const Package &) { return true; });
  // Searches again by handle rather than using an earlier pointer; if a notify function has
  // already removed the list, nothing matches and nothing is erased.
  m_lists.erase(std::remove_if(m_lists.begin(), m_lists.end(),
                               [&](const std::unique_ptr<PackageList> &L) { return L->Handle == Handle; }),
                m_lists.end());
  return EFI_SUCCESS;
}

// Replaces by package type, not package by package. If a list holds strings and forms and the
// update brings only strings, all old string packages go and the forms stay. An update with
// nothing but an end package changes nothing.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List) {
  m_counters.UpdatePackageList++;
  if (List == nullptr) {
    m_machine.Trace().Fault("HiiDatabase.UpdatePackageList: PackageList is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (Find(Handle) == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<std::unique_ptr<Package>> Packages;
  // Parsed before any removal, so a malformed update leaves the old packages in place.
  if (!ParsePackageList(List, Packages)) {
    m_machine.Trace().Addf("hii", "UpdatePackageList(%p): malformed package list", Handle);
    return EFI_INVALID_PARAMETER;
  }
  // One flag for each value of the 8-bit type, so any parsed type is a valid index.
  bool Replaced[256] = {};
  for (const auto &P : Packages) {
    Replaced[P->Type] = true;
  }
  m_machine.Trace().Addf("hii", "UpdatePackageList(%p): %zu packages", Handle, Packages.size());
  // Every old package of a type the new list carries goes before any new
  // one arrives, so a watcher sees a remove and then an add.
  RemovePackages(Handle, [&](const Package &P) { return Replaced[P.Type]; });
  AddPackages(Handle, Packages, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  return EFI_SUCCESS;
}

// Lengths are in bytes, not handles: three matching lists need 24 bytes where a handle takes 8.
// Passing a length of 0 with a NULL buffer asks for the size.
EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *Length,
                                         EFI_HII_HANDLE *Buffer) {
  m_counters.ListPackageLists++;
  if (Length == nullptr || (*Length != 0 && Buffer == nullptr)) {
    m_machine.Trace().Fault("HiiDatabase.ListPackageLists: HandleBufferLength or Handle is NULL");
    return EFI_INVALID_PARAMETER;
  }
  // Both sides must agree: a GUID package search without a GUID is refused, and so is a GUID given
  // with another type.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    m_machine.Trace().Fault("HiiDatabase.ListPackageLists: a GUID goes with GUID packages only");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &List : m_lists) {
    // The "all" type matches each list at once, even one without packages.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const auto &P : List->Packages) {
      if (P->Type == PackageType && (PackageGuid == nullptr || (P->Guid() && SameGuid(*P->Guid(), *PackageGuid)))) {
        Match = true;
      }
    }
    if (Match) {
      Found.push_back(List->Handle);
    }
  }
  // No match is answered before the size is compared, so it gives EFI_NOT_FOUND with length 0
  // whatever buffer was passed.
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (Found.empty()) {
    *Length = 0;
    return EFI_NOT_FOUND;
  }
  if (*Length < Needed) {
    *Length = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *Length = Needed;
  return EFI_SUCCESS;
}

// Appends one complete packed list to Out, which may already hold others. An empty list comes out
// as 20 + 4 = 24 bytes, the least ParsePackageList accepts.
void HiiDatabase::AppendExport(PackageList &List, std::vector<UINT8> &Out) {
  // Kept as an offset, not a pointer, because Out may move in memory as it grows.
  size_t Start = Out.size();
  EFI_HII_PACKAGE_LIST_HEADER Header = {List.Guid, 0};
  AppendBytes(Out, &Header, sizeof(Header));
  for (const auto &P : List.Packages) {
    const std::vector<UINT8> &Bytes = BytesOf(*P);
    AppendBytes(Out, Bytes.data(), Bytes.size());
  }
  AppendBytes(Out, kEndPackage, sizeof(kEndPackage));
  // The length is known only now, so the 0 in the header is overwritten. It covers this list
  // alone: if the list starts at 40 and Out ends at 100, it is 60.
  UINT32 Length = static_cast<UINT32>(Out.size() - Start);
  std::memcpy(Out.data() + Start + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, sizeof(Length));
}

// A NULL handle exports all lists one after the other, oldest first. The required size is found by
// building the whole export, so a call with too small a buffer costs as much work but copies
// nothing and announces nothing.
EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *Size, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  m_counters.ExportPackageLists++;
  if (Size == nullptr || (*Size != 0 && Buffer == nullptr)) {
    m_machine.Trace().Fault("HiiDatabase.ExportPackageLists: BufferSize or Buffer is NULL");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<PackageList *> Lists;
  if (Handle != nullptr) {
    PackageList *List = Find(Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Lists.push_back(List);
  } else {
    for (const auto &List : m_lists) {
      Lists.push_back(List.get());
    }
  }
  EFI_STATUS Injected = m_failExport.Take();
  if (EFI_ERROR(Injected)) {
    return Injected;
  }
  // Built from the lists as they are now: a notify function inside
  // NewPackageList sees the packages added so far.
  std::vector<UINT8> Out;
  for (PackageList *List : Lists) {
    AppendExport(*List, Out);
  }
  if (*Size < Out.size()) {
    *Size = Out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Out.data(), Out.size());
  *Size = Out.size();

  // Collected before the first announcement, because a notify function may add or remove packages
  // and would upset a loop running over the lists themselves.
  std::vector<std::pair<EFI_HII_HANDLE, Package *>> Exported;
  for (PackageList *List : Lists) {
    for (const auto &P : List->Packages) {
      Exported.push_back({List->Handle, P.get()});
    }
  }
  for (const auto &Entry : Exported) {
    PackageList *List = Find(Entry.first);
    // The stored pointer may be stale by now, so it is followed only after the same address is
    // found again in the list with that handle.
    if (List != nullptr && std::any_of(List->Packages.begin(), List->Packages.end(),
                                       [&](const std::unique_ptr<Package> &P) { return P.get() == Entry.second; })) {
      Announce(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, *Entry.second, Entry.first);
    }
  }
  return EFI_SUCCESS;
}

// Stores who is calling along with the function, so Announce can later run it under the same
// identity. The returned handle is the address of the stored entry, which stays fixed because the
// vector holds unique_ptrs.
EFI_STATUS HiiDatabase::RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                              EFI_HII_DATABASE_NOTIFY Function, EFI_HII_DATABASE_NOTIFY_TYPE Types,
                                              EFI_HANDLE *NotifyHandle) {
  m_counters.RegisterPackageNotify++;
  // At least one known bit is needed: 0x5, new and export, passes, while 0 and 0x10 are refused.
  if (Function == nullptr || NotifyHandle == nullptr || Types == 0 || (Types & ~kAllNotifyTypes) != 0) {
    m_machine.Trace().Fault("HiiDatabase.RegisterPackageNotify: bad function, handle or notify type 0x%llX",
                            static_cast<unsigned long long>(Types));
    return EFI_INVALID_PARAMETER;
  }
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    m_machine.Trace().Fault("HiiDatabase.RegisterPackageNotify: a GUID goes with GUID packages only");
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Injected = m_failRegister.Take();
  if (EFI_ERROR(Injected)) {
    return Injected;
  }
  auto R = std::make_unique<Registration>();
  R->PackageType = PackageType;
  if (PackageGuid != nullptr) {
    R->Guid = *PackageGuid;
  }
  R->Function = Function;
  R->Types = Types;
  R->ByPlatform = m_machine.CurrentCaller() == Caller::Platform;
  R->Image = m_machine.CurrentImage();
  *NotifyHandle = R.get();
  m_registrations.push_back(std::move(R));
  m_machine.Trace().Addf("hii", "RegisterPackageNotify(package 0x%02X, notify 0x%llX)", PackageType,
                         static_cast<unsigned long long>(Types));
  return EFI_SUCCESS;
}

// The caller's handle is only compared with stored addresses and never dereferenced, so an
// arbitrary value just finds nothing. Entries already unregistered are passed over too.
HiiDatabase::Registration *HiiDatabase::LookupRegistration(EFI_HANDLE NotifyHandle) const {
  for (const auto &R : m_registrations) {
    if (R.get() == NotifyHandle && R->Active) {
      return R.get();
    }
  }
  return nullptr;
}

// Switches the entry off instead of erasing it, because an Announce further up the call stack may
// still hold a pointer to it and tests Active before calling. A second call with the same handle
// gives EFI_NOT_FOUND.
EFI_STATUS HiiDatabase::UnregisterPackageNotify(EFI_HANDLE NotifyHandle) {
  m_counters.UnregisterPackageNotify++;
  Registration *R = LookupRegistration(NotifyHandle);
  if (R == nullptr) {
    return EFI_NOT_FOUND;
  }
  R->Active = false;
  R->Function = nullptr;
  return EFI_SUCCESS;
}

// Gives back the driver handle passed to NewPackageList. *DriverHandle is written only on success;
// a NULL list handle is an invalid parameter, while an unknown one is EFI_NOT_FOUND.
EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle) {
  m_counters.GetPackageListHandle++;
  if (Handle == nullptr || DriverHandle == nullptr) {
    m_machine.Trace().Fault("HiiDatabase.GetPackageListHandle: PackageListHandle or DriverHandle is NULL");
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = Find(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace sim
