/*
 * Waits for the engine access interface to be announced, then calls two of its functions and logs
 * the outcome. Install ties a notify event to the announcement's GUID, and OnReady gets the client
 * back through the event's context, so the client must live as long as the event can fire.
 */
#include "sim/board/BoardEngineAccessClient.h"

#include <cstdio>

#include "platform/Protocol/EngineAccessInterface.h"
#include "sim/board/BoardVarstores.h"
#include "sim/services/EventSystem.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

EFI_STATUS BoardEngineAccessClient::Install() {
  PlatformScope Scope;
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = m_machine.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReady, this, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return m_machine.Protocols().RegisterProtocolNotify(&gNotifyEngineAccessReadyGuid, Event, &m_registration);
}

VOID EFIAPI BoardEngineAccessClient::OnReady(EFI_EVENT, VOID *Context) {
  auto *Client = static_cast<BoardEngineAccessClient *>(Context);
  Machine &M = Client->m_machine;
  ENGINE_ACCESS_INTERFACE *Access = nullptr;
  {
    // The scope covers the lookup alone and ends before the interface's functions are called.
    PlatformScope Scope;
    if (EFI_ERROR(M.Protocols().LocateProtocol(&gEngineAccessInterfaceGuid, nullptr,
                                               reinterpret_cast<VOID **>(&Access))) ||
        Access == nullptr) {
      M.RecordBoardCall("engine access: no interface");
      return;
    }
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // An empty slot is logged as EFI_UNSUPPORTED rather than called.
  EFI_STATUS Status =
      Access->FindVariable != nullptr ? Access->FindVariable(u"Setup", &gBoardSetupVarstoreGuid, &Buffer, &Size)
                                      : EFI_UNSUPPORTED;
  // The size goes into the log on success alone.
  M.RecordBoardCall("engine access: find Setup -> " + std::string(EfiStatusName(Status)) +
                    (EFI_ERROR(Status) ? std::string() : ", " + std::to_string(Size) + " bytes"));
  if (Access->GetStateValue != nullptr) {
    char Text[64];
    std::snprintf(Text, sizeof(Text), "engine access: edit state 0x%llx",
                  static_cast<unsigned long long>(Access->GetStateValue()));
    M.RecordBoardCall(Text);
  }
}

}  // namespace sim
