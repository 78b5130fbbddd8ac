// The sample board's setup data. The simulator's flash carries the board's
// formsets compiled over SampleSetupBase (kova-setupdata-compile writes it
// as a C++ source at build time); BuildSampleSetupSection is the data
// without compiled formsets, with only the page a boot to the firmware
// user interface opens, for platforms that do not carry the board's forms.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/setupdata/SetupDataCompiler.h"

// The section data: the setup-data GUID, then the header and its tables.
extern "C" const unsigned char KovaSampleSetupData[];
extern "C" const unsigned long KovaSampleSetupDataSize;

namespace setupdata {

// The engine variable table ends with index 54.
constexpr uint32_t kSampleVariableCount = 55;

// The engine's fixed variables at their indexes, the root formset, the
// title and the root page's title.
SetupDataBase SampleSetupBase();
std::vector<uint8_t> BuildSampleSetupSection();

}  // namespace setupdata
