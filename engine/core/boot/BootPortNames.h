// Boot option names for the board's ports: where a boot option's drive is
// connected.
#pragma once

#include "platform/Uefi.h"

// The Block I/O handle of the whole disk that holds a partition, or the
// handle itself (also when its disk cannot be found).
EFI_HANDLE FindWholeDiskHandle(EFI_HANDLE Handle);

// Names the boot options after the ports their drives hang on.
VOID NameBootOptionsByPort(VOID);
