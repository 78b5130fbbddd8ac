/*
 * Installs a form browser whose services count the call, trace it and answer EFI_UNSUPPORTED. The
 * protocol's function pointers lead to BoardFormBrowserServices, which gets the object back from
 * This; the device handle keeps track of the installation. Uninstall first asks whether the
 * interface is still on the handle, since other code may have removed it.
 */
#include "sim/board/BoardFormBrowser.h"

#include "sim/InterfaceList.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

struct BoardFormBrowserServices {
  static EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *, UINTN, EFI_GUID *,
                                    EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) {
    return Count(This, "BoardFormBrowser.SendForm");
  }
  static EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *, EFI_STRING, BOOLEAN,
                                           const EFI_GUID *, const CHAR16 *) {
    return Count(This, "BoardFormBrowser.BrowserCallback");
  }
  static EFI_STATUS Count(const EFI_FORM_BROWSER2_PROTOCOL *This, const char *Service) {
    BoardFormBrowser *Browser = BoundProtocol<EFI_FORM_BROWSER2_PROTOCOL, BoardFormBrowser>::From(This, Service);
    // A This that leads to no browser is turned away before the count changes.
    if (Browser == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Browser->m_calls++;
    Browser->m_machine.Trace().Addf("hii", "%s: the board's browser shows nothing", Service);
    return EFI_UNSUPPORTED;
  }
};

BoardFormBrowser::BoardFormBrowser(Machine &M) : m_machine(M), m_device(M) {
  m_protocol.Owner = this;
  m_protocol.Interface.SendForm = BoardFormBrowserServices::SendForm;
  m_protocol.Interface.BrowserCallback = BoardFormBrowserServices::BrowserCallback;
}

// Takes the interface down before its memory goes.
BoardFormBrowser::~BoardFormBrowser() { Uninstall(); }

EFI_STATUS BoardFormBrowser::Install() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiFormBrowser2ProtocolGuid, &m_protocol.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  if (!EFI_ERROR(Status)) {
    m_machine.Trace().Addf("hii", "the board's form browser installed on handle %p", m_device.Handle());
  }
  return Status;
}

void BoardFormBrowser::Uninstall() {
  InterfaceList Interfaces;
  // Once the setup driver took the browser off, the handle is gone: only
  // the record of it is dropped.
  if (!m_device.SameBoot() || StillInstalled()) {
    // Also done for a device of another boot, where StillInstalled is false without a look at the
    // database.
    Interfaces.Add(gEfiFormBrowser2ProtocolGuid, &m_protocol.Interface);
  }
  m_device.Uninstall(Interfaces);
}

bool BoardFormBrowser::StillInstalled() const {
  // The handle is looked up only when it belongs to this boot. The pointer comparison keeps
  // another browser on the same handle from counting as this one.
  return m_device.Installed() && m_device.SameBoot() &&
         m_machine.Protocols().Find(m_device.Handle(), gEfiFormBrowser2ProtocolGuid) == &m_protocol.Interface;
}

}  // namespace sim
