// How the platform calls the setup driver's post services: through the
// table on the handle where the driver installed it, with everything the
// call does counted as the driver's own (as when firmware calls a function
// of an interface another image installed).
#pragma once

#include <utility>

#include "sim/Machine.h"
#include "sim/drivers/PostServicesBootFlow.h"

namespace sim {

struct PostServicesClient {
  POST_SERVICES_TABLE *Table = nullptr;
  EFI_HANDLE Image = nullptr;  // the image whose code installed the table

  // The interface on the handle, or (Handle null) the first one installed;
  // Table is null when there is none.
  static PostServicesClient Find(Machine &M, EFI_HANDLE Handle = nullptr);

  explicit operator bool() const { return Table != nullptr; }

  // Runs Slot(*Table) as the driver's code.
  template <typename Function>
  auto Call(Function &&Slot) const {
    ImageScope Scope(Image);
    return std::forward<Function>(Slot)(*Table);
  }
};

}  // namespace sim
