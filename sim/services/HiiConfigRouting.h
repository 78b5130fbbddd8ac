// HII Config Routing: configuration strings routed to the drivers that own
// the storage, and the conversions between blocks and strings. One
// instance on a handle of its own, built and installed by the board at
// every power-on over its HII database.
//
// ExtractConfig and RouteConfig split a multi-configuration string at each
// "&GUID=" and hand every configuration to the HII Config Access of the
// driver whose handle carries exactly the device path of its "PATH=":
// the drivers are those that registered package lists in the database,
// oldest list first. Progress points into the caller's string as UEFI
// says: at its end on success, at the "G" of the configuration whose
// driver was not found, at the '&' before a malformed configuration (the
// start for the first one), or where the driver's own Progress points.
//
// BlockToConfig and ConfigToBlock speak <ConfigHdr> followed by blocks of
// "&OFFSET=<hex>&WIDTH=<hex>" (and "&VALUE=<hex>" in a response). A value
// is a little-endian number: its digits give the block's last byte first.
// The header is copied, never routed. ConfigToBlock with a NULL block, or
// one shorter than the string needs, only reports the size needed
// (EFI_BUFFER_TOO_SMALL); on success *BlockSize is the largest index
// written. ExportConfig and GetAltConfig answer EFI_UNSUPPORTED.
//
// Use:
//   sim::HiiConfigRouting &Routing = Machine.OwnForBoot<sim::HiiConfigRouting>(Database);
//   Routing.Install();
//   Routing.Counters(), Routing.FindConfigAccess(PathBytes)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Protocol/HiiConfigAccess.h"
#include "platform/Protocol/HiiConfigRouting.h"
#include "sim/BoundProtocol.h"
#include "sim/DeviceHandle.h"
#include "sim/services/HiiDatabase.h"
#include "sim/Machine.h"

namespace sim {

struct HiiConfigRoutingCounters {
  uint64_t ExtractConfig = 0;
  uint64_t ExportConfig = 0;
  uint64_t RouteConfig = 0;
  uint64_t BlockToConfig = 0;
  uint64_t ConfigToBlock = 0;
  uint64_t GetAltConfig = 0;
  // Configurations handed to drivers' Config Access.
  uint64_t Routed = 0;
};

class HiiConfigRouting {
 public:
  explicit HiiConfigRouting(HiiDatabase &Database);
  ~HiiConfigRouting();
  HiiConfigRouting(const HiiConfigRouting &) = delete;
  HiiConfigRouting &operator=(const HiiConfigRouting &) = delete;

  // Installs the HII Config Routing protocol on a new handle, as the
  // platform.
  EFI_STATUS Install();
  void Uninstall();
  bool Installed() const { return m_device.Installed(); }
  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  // The Config Access of the first package list's driver whose handle
  // carries exactly this device path; nullptr when there is none.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *FindConfigAccess(const std::vector<uint8_t> &DevicePath) const;

  const HiiConfigRoutingCounters &Counters() const { return m_counters; }

 private:
  friend struct HiiConfigRoutingServices;

  EFI_STATUS ExtractConfig(const CHAR16 *Request, EFI_STRING *Progress, EFI_STRING *Results);
  EFI_STATUS RouteConfig(const CHAR16 *Configuration, EFI_STRING *Progress);
  EFI_STATUS BlockToConfig(const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                           EFI_STRING *Progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);

  // Routes every configuration of Text to its driver; Results (when not
  // null) collects the drivers' answers joined by '&'.
  EFI_STATUS Route(const CHAR16 *Text, EFI_STRING *Progress, std::u16string *Results, const char *Service);
  // A pool copy the caller frees, or nullptr.
  CHAR16 *PoolString(const std::u16string &Text) const;

  Machine &m_machine;
  HiiDatabase &m_database;
  DeviceHandle m_device;
  BoundProtocol<EFI_HII_CONFIG_ROUTING_PROTOCOL, HiiConfigRouting> m_protocol;
  HiiConfigRoutingCounters m_counters;
};

}  // namespace sim
