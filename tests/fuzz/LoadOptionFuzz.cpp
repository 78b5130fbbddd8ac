// Fuzz target of the boot format readers: any bytes as a Boot#### value
// and as a "LegacyDevOrder" image. Every path node and group the readers
// accept is walked and copied out at its exact size, so a read outside
// the input shows under AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/boot/LegacyGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // An exact-size copy: the readers must not rely on bytes past the end.
  std::vector<uint8_t> Input(Data, Data + Size);
  const UINT8 *Bytes = Input.empty() ? nullptr : Input.data();

  LOAD_OPTION_VIEW View;
  if (ParseLoadOption(Bytes, Size, &View)) {
    std::vector<CHAR16> Description(View.Description, View.Description + View.DescriptionLength);
    if (View.FilePathList != nullptr) {
      std::vector<uint8_t> Paths(reinterpret_cast<const uint8_t *>(View.FilePathList),
                                 reinterpret_cast<const uint8_t *>(View.FilePathList) + View.FilePathListLength);
      const auto *List = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths.data());
      for (UINTN Offset = 0; Offset < Paths.size();) {
        UINTN First = FirstDevicePathSize(
            reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Paths.data() + Offset), Paths.size() - Offset);
        if (First == 0) {
          break;
        }
        for (UINTN Node = Offset; Node < Offset + First;) {
          UINTN Length = DevicePathNodeLengthWithin(List, Paths.size(), Node);
          if (Length == 0) {
            std::abort();  // a path the walk accepted has a node it rejects
          }
          Node += Length;
        }
        Offset += First;
      }
    }
    if (View.OptionalData != nullptr) {
      std::vector<uint8_t> Optional(View.OptionalData, View.OptionalData + View.OptionalDataSize);
    }
  }

  for (UINTN Offset = 0; Offset < Size;) {
    UINTN Length = LegacyGroupLength(Bytes, Size, Offset);
    if (Length == 0) {
      break;
    }
    std::vector<uint8_t> Group(Bytes + Offset, Bytes + Offset + 4 + Length);
    Offset += 4 + Length;
  }
  return 0;
}
