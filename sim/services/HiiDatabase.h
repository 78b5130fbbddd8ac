// The HII database: the package lists of every driver, and notifications
// of packages coming and going. One instance on a handle of its own,
// built and installed by the board at every power-on; HII String and HII
// Font work over its lists.
//
// A package list is checked whole before anything is stored (lengths,
// the end package, every string package decoded) and stored as a copy.
// Notify functions run inside the call that adds or removes the package,
// in the context of the image that registered them and at the caller's
// TPL; the database may be called again from inside them (an export sees
// the list as it stands at that moment).
//
// Use:
//   sim::HiiDatabase &Hii = Machine.OwnForBoot<sim::HiiDatabase>();
//   Hii.Install();
//   ... firmware adds, updates and removes package lists ...
//   Hii.Handles(), Hii.Find(Handle)->Packages, Hii.Notifications(), Hii.Counters()
//   Hii.FailExport(EFI_DEVICE_ERROR, 2);  // the second export from now fails
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Protocol/HiiDatabase.h"
#include "sim/DeviceHandle.h"
#include "sim/BoundProtocol.h"
#include "sim/InjectedFailure.h"
#include "sim/Machine.h"

namespace sim {

struct HiiStringPackage;

struct HiiDatabaseCounters {
  uint64_t NewPackageList = 0;
  uint64_t RemovePackageList = 0;
  uint64_t UpdatePackageList = 0;
  uint64_t ListPackageLists = 0;
  uint64_t ExportPackageLists = 0;
  uint64_t RegisterPackageNotify = 0;
  uint64_t UnregisterPackageNotify = 0;
  uint64_t KeyboardLayout = 0;  // FindKeyboardLayouts, GetKeyboardLayout, SetKeyboardLayout
  uint64_t GetPackageListHandle = 0;
  uint64_t NotifyCalls = 0;
};

class HiiDatabase {
 public:
  // A stored package, its header included. A string package is also kept
  // decoded; HII String changes that form, and the bytes are made again
  // from it when the package is next exported.
  struct Package {
    UINT8 Type = 0;
    std::vector<UINT8> Bytes;
    std::shared_ptr<HiiStringPackage> Strings;
    // The GUID of a GUID package, else null.
    const EFI_GUID *Guid() const;
  };
  struct PackageList {
    EFI_HII_HANDLE Handle = nullptr;
    EFI_GUID Guid = {};
    EFI_HANDLE DriverHandle = nullptr;
    // In list order, the end package left out.
    std::vector<std::unique_ptr<Package>> Packages;
  };
  // A notification as it was delivered.
  struct NotifyRecord {
    UINT8 PackageType;
    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType;
    EFI_HII_HANDLE Handle;
  };

  HiiDatabase();
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Installs the HII Database protocol on a new handle, as the platform.
  EFI_STATUS Install();
  void Uninstall();
  bool Installed() const { return m_device.Installed(); }
  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_HII_DATABASE_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  //
  // For HII String, HII Font and tests.
  //
  PackageList *Find(EFI_HII_HANDLE Handle) const;
  // Every list's handle, oldest first.
  std::vector<EFI_HII_HANDLE> Handles() const;
  // The package's bytes as an export would give them.
  const std::vector<UINT8> &BytesOf(Package &P);
  // Appends a package the platform made (a string package for a new
  // language) without notifications.
  void AppendPackage(PackageList &List, std::unique_ptr<Package> P);
  const std::vector<NotifyRecord> &Notifications() const { return m_notifications; }
  // Registrations still active.
  size_t NotifyRegistrationCount() const;
  const HiiDatabaseCounters &Counters() const { return m_counters; }
  void ResetCounters() { m_counters = HiiDatabaseCounters(); }

  // Failure injection (see InjectedFailure::Set; EFI_SUCCESS clears).
  void FailNewPackageList(EFI_STATUS Status, uint64_t Nth = 1, uint64_t Count = 1) {
    m_failNew.Set(Status, Nth, Count);
  }
  void FailExport(EFI_STATUS Status, uint64_t Nth = 1, uint64_t Count = 1) { m_failExport.Set(Status, Nth, Count); }
  void FailRegisterNotify(EFI_STATUS Status, uint64_t Nth = 1, uint64_t Count = 1) {
    m_failRegister.Set(Status, Nth, Count);
  }

  // Checks a package list and splits it into packages (string packages
  // decoded). False when it is malformed; nothing past PackageLength is
  // read.
  static bool ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<std::unique_ptr<Package>> &Out);

 private:
  friend struct HiiDatabaseServices;

  struct Registration {
    UINT8 PackageType = 0;
    EFI_GUID Guid = {};
    EFI_HII_DATABASE_NOTIFY Function = nullptr;
    EFI_HII_DATABASE_NOTIFY_TYPE Types = 0;
    // Who registered: the function runs in that context.
    EFI_HANDLE Image = nullptr;
    bool ByPlatform = false;
    bool Active = true;
  };

  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                            EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *Length,
                              EFI_HII_HANDLE *Buffer);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *Size, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                   EFI_HII_DATABASE_NOTIFY Function, EFI_HII_DATABASE_NOTIFY_TYPE Types,
                                   EFI_HANDLE *NotifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE NotifyHandle);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE *DriverHandle);

  // Removes every package of the list for which Match is true, oldest
  // first, each announced before it goes.
  template <typename Predicate>
  void RemovePackages(EFI_HII_HANDLE Handle, Predicate Match);
  // Appends the packages one by one, each announced after it arrived.
  void AddPackages(EFI_HII_HANDLE Handle, std::vector<std::unique_ptr<Package>> &Packages,
                   EFI_HII_DATABASE_NOTIFY_TYPE Type);
  void Announce(EFI_HII_DATABASE_NOTIFY_TYPE Type, Package &P, EFI_HII_HANDLE Handle);
  void AppendExport(PackageList &List, std::vector<UINT8> &Out);
  Registration *LookupRegistration(EFI_HANDLE NotifyHandle) const;

  Machine &m_machine;
  DeviceHandle m_device;
  BoundProtocol<EFI_HII_DATABASE_PROTOCOL, HiiDatabase> m_protocol;

  std::vector<std::unique_ptr<PackageList>> m_lists;
  uint64_t m_nextHandle = 1;
  // Entries stay (inactive) after unregistering, so that a notification
  // in progress keeps its place.
  std::vector<std::unique_ptr<Registration>> m_registrations;
  std::vector<NotifyRecord> m_notifications;

  HiiDatabaseCounters m_counters;
  InjectedFailure m_failNew;
  InjectedFailure m_failExport;
  InjectedFailure m_failRegister;
};

}  // namespace sim
