// The sample board's compiled setup data: the engine's fixed variables at
// their indexes, the root formset and an empty root page. A build step
// (kova-sample-setupdata) writes it as a C++ source for the simulator's
// flash.
#pragma once

#include <cstdint>
#include <vector>

// The section data: the setup-data GUID, then the header and its tables.
extern "C" const unsigned char KovaSampleSetupData[];
extern "C" const unsigned long KovaSampleSetupDataSize;

namespace setupdata {

// The engine variable table ends with index 54.
constexpr uint32_t kSampleVariableCount = 55;

std::vector<uint8_t> BuildSampleSetupSection();

}  // namespace setupdata
