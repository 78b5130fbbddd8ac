// A protocol interface with its device right behind it, so that a service
// called through the table finds the device from This, as a driver finds
// its private data.
#pragma once

#include <cstdint>

#include "sim/Machine.h"
#include "sim/TraceLog.h"

namespace sim {

template <typename Protocol, typename Device>
struct BoundProtocol {
  Protocol Interface = {};
  uint64_t Signature = kSignature;
  Device *Owner = nullptr;

  // The device of This; null (with a fault in the trace) when This is not
  // an interface of such a device.
  static Device *From(const Protocol *This, const char *Service) {
    auto *Bound = reinterpret_cast<const BoundProtocol *>(This);
    if (Bound == nullptr || Bound->Signature != kSignature || Bound->Owner == nullptr) {
      if (HaveMachine()) {
        CurrentMachine().Trace().Fault("%s: This is not an instance of the interface", Service);
      }
      return nullptr;
    }
    return Bound->Owner;
  }

 private:
  static constexpr uint64_t kSignature = 0x444E554F42564F4BULL;  // "KOVBOUND"
};

}  // namespace sim
