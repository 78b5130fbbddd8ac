// The sample board's own lines on the post screen. Its platform code waits
// for the setup driver's post services and, when they arrive, writes the
// board's name with its firmware version and a hint at the hot keys as
// post messages; the driver keeps them until its post screen is drawn.
#pragma once

#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/board/BoardInterfaces.h"

namespace sim {

class BoardPostMessages {
 public:
  BoardPostMessages(Machine &M, const BoardInterfaces &Board);

  // Registers for the arrival of the post services.
  EFI_STATUS Install();

  // The lines, in the order they are written.
  std::vector<std::string> Lines() const;

  static constexpr const char *kBoardName = "Kova sample board KV-Z1";
  static constexpr const char *kHotKeyHint = "Press DEL or F2 to enter setup, F8 for the boot menu";

 private:
  static VOID EFIAPI OnPostServicesArrival(EFI_EVENT Event, VOID *Context);
  void WriteLines();

  Machine &m_machine;
  const BoardInterfaces &m_board;
  EFI_EVENT m_event = nullptr;
  VOID *m_registration = nullptr;
  bool m_written = false;
};

}  // namespace sim
