// The platform's own form browser: a Form Browser 2 instance the board
// brings up at power-on, before the setup driver loads, as firmware does
// whose own browser stays installed until a better one takes its place.
// It shows nothing: SendForm and BrowserCallback are counted and answer
// EFI_UNSUPPORTED. The setup driver removes it at its entry.
//
// Use:
//   BoardFormBrowser &Browser = M.OwnForBoot<BoardFormBrowser>(M);
//   Browser.Install();
//   ... Browser.StillInstalled(), Browser.Calls()
#pragma once

#include <cstdint>

#include "platform/Protocol/FormBrowser2.h"
#include "sim/BoundProtocol.h"
#include "sim/DeviceHandle.h"
#include "sim/Machine.h"

namespace sim {

class BoardFormBrowser {
 public:
  explicit BoardFormBrowser(Machine &M);
  ~BoardFormBrowser();
  BoardFormBrowser(const BoardFormBrowser &) = delete;
  BoardFormBrowser &operator=(const BoardFormBrowser &) = delete;

  // Installs Form Browser 2 on a new handle.
  EFI_STATUS Install();
  // Takes it down again unless someone else already has.
  void Uninstall();

  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_FORM_BROWSER2_PROTOCOL *Protocol() { return &m_protocol.Interface; }
  // Whether this boot's handle still carries this instance.
  bool StillInstalled() const;
  // SendForm and BrowserCallback calls it was given.
  uint64_t Calls() const { return m_calls; }

 private:
  friend struct BoardFormBrowserServices;

  Machine &m_machine;
  DeviceHandle m_device;
  BoundProtocol<EFI_FORM_BROWSER2_PROTOCOL, BoardFormBrowser> m_protocol;
  uint64_t m_calls = 0;
};

}  // namespace sim
