/*
 * Plays a UEFI driver whose controllers and children report scripted health states. Install
 * creates the driver handle and must come first, then AddController, then AddChild for that
 * controller's children. Both store a report under a controller and child pair and let Register
 * publish its messages as HII strings. GetHealthStatus, Repair and the name services look up the
 * same entries, so a repair changes what the next status query returns.
 */
#include "sim/drivers/DriverHealthDriver.h"

#include <cstring>

#include "platform/Protocol/PciIo.h"
#include "sim/Text.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/ImageManager.h"
#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/hii/StringPackageBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace sim {

namespace {

// The driver's package lists: this GUID with the label's bytes folded
// into its last byte, strings and form apart.
constexpr EFI_GUID kStringsListGuid = {0x5C1D7E42, 0x8A36, 0x4F09, {0xB2, 0x6E, 0x13, 0x9F, 0x4A, 0xD0, 0x71, 0x00}};
constexpr EFI_GUID kFormListGuid = {0x7A2E9C15, 0x4D68, 0x4B3F, {0x91, 0x0C, 0x5E, 0x27, 0xB8, 0x46, 0xE3, 0x00}};
// String 1 of the package is taken by the language name, so messages start at 2.
constexpr EFI_STRING_ID kFirstMessageId = 2;

// Folds the label in order, modulo 256, starting from the zero last byte of the base GUID. For
// "ab" that is 97, then 97 * 31 + 98 = 3105, which leaves 0x21. The result depends on the label
// alone, so a driver gets the same GUID on every boot.
EFI_GUID ForLabel(EFI_GUID Guid, const std::string &Label) {
  for (char C : Label) {
    Guid.Data4[7] = static_cast<UINT8>(Guid.Data4[7] * 31 + static_cast<UINT8>(C));
  }
  return Guid;
}

bool English(const CHAR8 *Language) {
  return Language != nullptr && (std::strcmp(Language, "en-US") == 0 || std::strcmp(Language, "en") == 0);
}

}  // namespace

// The names stand in the order of the enum and are indexed by its value: 2 gives "Configuration
// Required", and 6 or more gives "Unknown".
const char *DriverHealthStatusName(EFI_DRIVER_HEALTH_STATUS Status) {
  static const char *const kNames[] = {"Healthy",           "Repair Required",    "Configuration Required",
                                       "Failed",            "Reconnect Required", "Reboot Required"};
  return Status < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Status] : "Unknown";
}

struct DriverHealthDriverServices {
  using Health = BoundProtocol<EFI_DRIVER_HEALTH_PROTOCOL, DriverHealthDriver>;
  using Name = BoundProtocol<EFI_COMPONENT_NAME2_PROTOCOL, DriverHealthDriver>;

  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           EFI_DRIVER_HEALTH_STATUS *Status,
                                           EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList, EFI_HII_HANDLE *Form) {
    DriverHealthDriver *D = Health::From(This, "Driver Health GetHealthStatus");
    if (D == nullptr || Status == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Both optional outputs are cleared before the lookup, so a caller never reads a leftover
    // pointer when there are no messages, no form or no such entry.
    if (MessageList != nullptr) {
      *MessageList = nullptr;
    }
    if (Form != nullptr) {
      *Form = nullptr;
    }
    if (Controller == nullptr) {
      // The driver as a whole: its worst controller.
      EFI_DRIVER_HEALTH_STATUS Worst = EfiDriverHealthStatusHealthy;
      for (const auto &[Key, E] : D->m_entries) {
        // Worst means the highest enum value. With one controller at Repair Required (1) and
        // another at Reboot Required (5) the driver reports 5; with no entries it reports Healthy.
        // Children count too, as they are entries of the same map.
        Worst = E.What.Status > Worst ? E.What.Status : Worst;
      }
      *Status = Worst;
      return EFI_SUCCESS;
    }
    auto Found = D->m_entries.find({Controller, Child});
    if (Found == D->m_entries.end()) {
      return EFI_UNSUPPORTED;
    }
    const DriverHealthDriver::Entry &E = Found->second;
    *Status = E.What.Status;
    if (MessageList != nullptr && !E.MessageIds.empty()) {
      // The list is a fresh pool block that passes to the caller, who frees it. It has one element
      // more than there are messages, as the end is marked by a null HII handle. If the allocation
      // fails, the status is still returned and the list stays null.
      auto *List = static_cast<EFI_DRIVER_HEALTH_HII_MESSAGE *>(D->m_machine.Memory().Allocate(
          EfiBootServicesData, (E.MessageIds.size() + 1) * sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE)));
      if (List != nullptr) {
        for (size_t K = 0; K < E.MessageIds.size(); K++) {
          // The string ids refer to the package list in m_strings, the one Register fills; the
          // message's index serves as its code.
          List[K] = {D->m_strings, E.MessageIds[K], K};
        }
        List[E.MessageIds.size()] = {nullptr, 0, 0};
        *MessageList = List;
      }
    }
    // The form is offered only while the status asks for configuration, although m_form stays
    // registered after a repair has moved the status on.
    if (Form != nullptr && E.What.Status == EfiDriverHealthStatusConfigurationRequired) {
      *Form = D->m_form;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    DriverHealthDriver *D = Health::From(This, "Driver Health Repair");
    if (D == nullptr || Controller == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto Found = D->m_entries.find({Controller, Child});
    if (Found == D->m_entries.end()) {
      D->m_calls.push_back(D->m_label + ": Repair unknown -> Unsupported");
      return EFI_UNSUPPORTED;
    }
    if (Notify != nullptr) {
      // Progress goes straight to 1 of 1, since the repair is a single step. The caller hears this
      // before the status changes.
      Notify(1, 1);
    }
    DriverHealthDriver::Report &What = Found->second.What;
    // AfterRepair is not used up, so repairing again sets the same status again.
    What.Status = What.AfterRepair;
    D->m_calls.push_back(D->m_label + ": Repair " + (Child == nullptr ? "controller" : "child") +
                         " -> Success, now " + DriverHealthStatusName(What.Status));
    auto Done = D->m_onRepaired.find(Controller);
    // The callback belongs to the controller alone: repairing a child doesn't run it, nor does a
    // controller repair that ends in another state than Healthy. It runs after the status and log
    // are updated, so it already sees the new state.
    if (Child == nullptr && What.Status == EfiDriverHealthStatusHealthy && Done != D->m_onRepaired.end()) {
      Done->second();
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                         CHAR16 **DriverName) {
    DriverHealthDriver *D = Name::From(This, "GetDriverName");
    if (D == nullptr || DriverName == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A null language counts as unsupported here, not as an invalid parameter.
    if (!English(Language)) {
      return EFI_UNSUPPORTED;
    }
    *DriverName = reinterpret_cast<CHAR16 *>(D->m_name.data());
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Out) {
    DriverHealthDriver *D = Name::From(This, "GetControllerName");
    if (D == nullptr || Out == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The exact pair must have been added: a known controller with an unknown child gets
    // EFI_UNSUPPORTED, not the controller's name.
    auto Found = D->m_entries.find({Controller, Child});
    if (!English(Language) || Found == D->m_entries.end()) {
      return EFI_UNSUPPORTED;
    }
    *Out = reinterpret_cast<CHAR16 *>(Found->second.What.Name.data());
    return EFI_SUCCESS;
  }
};

DriverHealthDriver::DriverHealthDriver(Machine &M, HiiDatabase &Database, std::string Label, std::u16string Name)
    : m_machine(M), m_database(Database), m_label(std::move(Label)), m_name(std::move(Name)) {
  // The interfaces lead back to this object through Owner, so it must stay at one address while
  // they are in use.
  m_health.Owner = this;
  m_health.Interface = {DriverHealthDriverServices::GetHealthStatus, DriverHealthDriverServices::Repair};
  m_componentName.Owner = this;
  m_componentName.Interface = {DriverHealthDriverServices::GetDriverName,
                               DriverHealthDriverServices::GetControllerName, const_cast<CHAR8 *>("en-US;en")};
}

EFI_STATUS DriverHealthDriver::AddController(EFI_HANDLE Controller, Report What) {
  // The driver handle is null until Install has run, and it is the agent of the open below.
  if (m_driver == nullptr || Controller == nullptr) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  VOID *PciIo = nullptr;
  // Opening by driver claims the controller, so a failure here leaves no entry behind and the
  // controller is not reported on.
  EFI_STATUS Status = m_machine.Protocols().OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, m_driver,
                                                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The callback captures this object, which must outlive the controller's connect behaviour. It
  // only logs the reconnect; the reported status stays as it is.
  m_machine.Protocols().SetConnectBehavior(Controller, [this](EFI_HANDLE) {
    m_calls.push_back(m_label + ": reconnect controller");
    return EFI_SUCCESS;
  });
  // The entry goes into the map before Register runs, because Register collects the strings by
  // walking the map. Map nodes don't move, so the reference stays good.
  Entry &E = m_entries[{Controller, nullptr}];
  E.What = std::move(What);
  return Register(E);
}

EFI_STATUS DriverHealthDriver::AddChild(EFI_HANDLE Controller, EFI_HANDLE Child, Report What) {
  // The controller's own entry, the one with a null child, has to be there already. A null child
  // is refused because it would name that very entry.
  if (m_entries.count({Controller, nullptr}) == 0 || Child == nullptr) {
    return EFI_NOT_STARTED;
  }
  PlatformScope Scope;
  VOID *PciIo = nullptr;
  EFI_STATUS Status = m_machine.Protocols().OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, m_driver, Child,
                                                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Entry &E = m_entries[{Controller, Child}];
  E.What = std::move(What);
  return Register(E);
}

// The entry's messages join the driver's strings (the package is built
// again with every string so far); a status that asks for configuration
// brings up the driver's own form.
EFI_STATUS DriverHealthDriver::Register(Entry &E) {
  // Cleared first, so that the entry's own ids don't count in the sum below.
  E.MessageIds.clear();
  EFI_STRING_ID Next = kFirstMessageId;
  for (const auto &[Key, Other] : m_entries) {
    // Ids continue after those of the other entries. If the first entry has two messages they get
    // 2 and 3, and a second entry with one message gets 4.
    Next = static_cast<EFI_STRING_ID>(Next + Other.MessageIds.size());
  }
  for (size_t K = 0; K < E.What.Messages.size(); K++) {
    E.MessageIds.push_back(static_cast<EFI_STRING_ID>(Next + K));
  }
  hiibuild::StringPackageBuilder Strings("en-US", 1);
  Strings.Add(1, u"English");
  for (const auto &[Key, Other] : m_entries) {
    for (size_t K = 0; K < Other.MessageIds.size(); K++) {
      // The map is ordered by handle, not by arrival, so each string is added under its stored id.
      // Earlier messages thus keep their numbers when the package is rebuilt.
      Strings.Add(Other.MessageIds[K], Other.What.Messages[K]);
    }
  }
  std::vector<UINT8> List = hiibuild::PackageListBuilder(ForLabel(kStringsListGuid, m_label)).Add(Strings.Build()).Build();
  PlatformScope Scope;
  EFI_HII_DATABASE_PROTOCOL *Hii = m_database.Protocol();
  const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
  // The first entry creates the package list and later ones update it in place, which keeps the
  // handle in m_strings the same for message lists already given out.
  EFI_STATUS Status = m_strings == nullptr ? Hii->NewPackageList(Hii, Header, m_driver, &m_strings)
                                           : Hii->UpdatePackageList(Hii, m_strings, Header);
  // One form serves the whole driver, so it is built for the first entry that starts out at
  // Configuration Required. A status that reaches this state through Repair does not come through
  // here.
  if (EFI_ERROR(Status) || m_form != nullptr || E.What.Status != EfiDriverHealthStatusConfigurationRequired) {
    return Status;
  }
  ifrbuild::IfrBuilder Ifr;
  const EFI_GUID FormsetGuid = ForLabel(kFormListGuid, m_label + " form");
  // The string ids 2, 3 and 4 used in the form are those added to FormStrings below, so the two
  // must change together.
  Ifr.FormSet(FormsetGuid, 2, 3).Form(1, 2).Subtitle(4, 0).End().End();
  hiibuild::StringPackageBuilder FormStrings("en-US", 1);
  FormStrings.Add(1, u"English").Add(2, m_name + u" Configuration").Add(3, u"What the driver needs set")
      .Add(4, u"Settings the controller needs");
  std::vector<UINT8> Form = hiibuild::PackageListBuilder(ForLabel(kFormListGuid, m_label))
                                .Add(Ifr.FormsPackage())
                                .Add(FormStrings.Build())
                                .Build();
  return Hii->NewPackageList(Hii, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Form.data()), m_driver,
                             &m_form);
}

EFI_STATUS DriverHealthDriver::Install() {
  PlatformScope Scope;
  // The name is narrowed character by character, which suits plain ASCII. AddController and
  // AddChild then use this handle as their agent.
  m_driver = m_machine.Images().PlatformDriver(std::string(m_name.begin(), m_name.end()));
  EFI_HANDLE Handle = m_driver;
  EFI_STATUS Status = m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiDriverHealthProtocolGuid,
                                                                     EFI_NATIVE_INTERFACE, &m_health.Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Handle still names the driver's handle, so health and name sit side by side and a caller that
  // finds one can ask the other.
  return m_machine.Protocols().InstallProtocolInterface(&Handle, &gEfiComponentName2ProtocolGuid,
                                                        EFI_NATIVE_INTERFACE, &m_componentName.Interface);
}

// An unknown pair reads as Failed, where the protocol would answer EFI_UNSUPPORTED. A null
// controller is no query for the whole driver here; it has no entry and also gives Failed.
EFI_DRIVER_HEALTH_STATUS DriverHealthDriver::StatusOf(EFI_HANDLE Controller, EFI_HANDLE Child) const {
  auto Found = m_entries.find({Controller, Child});
  return Found != m_entries.end() ? Found->second.What.Status : EfiDriverHealthStatusFailed;
}

}  // namespace sim
