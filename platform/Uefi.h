// Everything an image needs to talk to the firmware: base types, status
// codes and the system table with its service tables.
#pragma once

#include "platform/Uefi/UefiBaseType.h"
#include "platform/Uefi/UefiSpec.h"
