/*
 * Writes the board's lines once the post services appear. Install registers an event for their
 * arrival, the event's callback reaches the object through its context, and WriteLines then sends
 * each line through a client for the new handle. The object must outlive the event.
 */
#include "sim/board/BoardPostMessages.h"

#include "sim/drivers/PostServicesClient.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"

namespace sim {

BoardPostMessages::BoardPostMessages(Machine &M, const BoardInterfaces &Board) : m_machine(M), m_board(Board) {}

std::vector<std::string> BoardPostMessages::Lines() const {
  // With no version record the first line simply ends after "firmware ".
  return {std::string(kBoardName) + ", firmware " + m_board.Record(PLATFORM_DATA_VERSION_RECORD), kHotKeyHint};
}

EFI_STATUS BoardPostMessages::Install() {
  PlatformScope Scope;
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  EFI_STATUS Status = Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPostServicesArrival, this, &m_event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // WriteLines needs this registration key to look up the handle that has just arrived.
  return Bs->RegisterProtocolNotify(&gPostServicesInterfaceGuid, m_event, &m_registration);
}

VOID EFIAPI BoardPostMessages::OnPostServicesArrival(EFI_EVENT, VOID *Context) {
  static_cast<BoardPostMessages *>(Context)->WriteLines();
}

void BoardPostMessages::WriteLines() {
  EFI_HANDLE Handle = nullptr;
  {
    PlatformScope Scope;
    UINTN Size = sizeof(Handle);
    if (m_written || EFI_ERROR(m_machine.BootServices()->LocateHandle(ByRegisterNotify, nullptr, m_registration,
                                                                      &Size, &Handle))) {
      return;
    }
  }
  PostServicesClient Client = PostServicesClient::Find(m_machine, Handle);
  if (!Client) {
    // m_written stays false here, so a later arrival is tried again.
    return;
  }
  // The first interface to arrive is the one the board writes to.
  m_written = true;
  for (const std::string &Line : Lines()) {
    std::u16string Text = FromUtf8(Line);
    // A failed line is only traced; the next one is still sent and none is repeated.
    EFI_STATUS Status = Client.Call([&](POST_SERVICES_TABLE &T) { return T.ShowPostMessage(Text.c_str()); });
    m_machine.Trace().Addf("board", "post message \"%s\": %s", Line.c_str(), StatusToString(Status).c_str());
  }
}

}  // namespace sim
