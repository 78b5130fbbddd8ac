// The board's model and the firmware version built into this image; the
// information texts and the update code show them.
#pragma once

#include "platform/Uefi.h"

inline constexpr const CHAR8 *FIRMWARE_MODEL_NAME = "QV72LM";
inline constexpr const CHAR8 *FIRMWARE_VERSION_MAJOR = "3";
inline constexpr const CHAR8 *FIRMWARE_VERSION_MINOR = "04";
inline constexpr const CHAR8 *FIRMWARE_BUILD_DATE = "07/21/2020";
