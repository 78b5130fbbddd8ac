// A network boot device: a handle with the network controller's MAC and
// IPv4 path and the Load File protocol, as a PXE driver installs it. With
// the boot policy, LoadFile hands out the configured boot image (one of
// the simulated OS loaders) or fails with the configured status, as when
// no boot server answers.
#pragma once

#include <string>
#include <vector>

#include "platform/Protocol/LoadFile.h"
#include "sim/BoundProtocol.h"
#include "sim/services/ImageManager.h"
#include "sim/Machine.h"

namespace sim {

struct NetworkBootConfig {
  std::string Label = "Network";
  // The controller's device path down to its IPv4 node, with the end node.
  std::vector<uint8_t> Path;
  // What the boot server sends; empty: nothing (Status is returned).
  std::vector<uint8_t> BootImage;
  EFI_STATUS Status = EFI_NOT_FOUND;
};

class NetworkBootDevice {
 public:
  NetworkBootDevice(Machine &M, NetworkBootConfig Config);
  NetworkBootDevice(const NetworkBootDevice &) = delete;
  NetworkBootDevice &operator=(const NetworkBootDevice &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  EFI_LOAD_FILE_PROTOCOL *Protocol() { return &m_loadFile.Interface; }
  // LoadFile calls so far.
  unsigned Requests() const { return m_requests; }

  // How the summary names what was booted from here.
  std::string Description() const { return m_config.Label + ":network boot image"; }

 private:
  friend struct NetworkBootServices;
  EFI_STATUS LoadFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

  Machine &m_machine;
  NetworkBootConfig m_config;
  BoundProtocol<EFI_LOAD_FILE_PROTOCOL, NetworkBootDevice> m_loadFile;
  EFI_HANDLE m_handle = nullptr;
  unsigned m_requests = 0;
};

}  // namespace sim
