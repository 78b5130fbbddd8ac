// A powered-on machine with many file volumes, for tests of code that
// searches every volume: each a USB drive plugged in at start, in memory.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "sim/devices/UsbDrives.h"
#include "sim/Machine.h"

namespace sim::testing {

class ManyVolumesMachine {
 public:
  static constexpr size_t kDefaultCount = 12;

  // Volume K is labelled "VOLK" and holds "\volK.txt" with the text "K".
  // Handles come in the order of the volumes.
  explicit ManyVolumesMachine(size_t Count = kDefaultCount) {
    M.RunPowerOnHooks();
    Drives = &M.OwnForBoot<UsbDrives>(M);
    for (size_t K = 0; K < Count; K++) {
      VolumeContents &C = Contents.emplace_back();
      C.Label = "VOL" + std::to_string(K);
      std::string Text = std::to_string(K);
      C.AddFile("\\vol" + Text + ".txt", {std::vector<uint8_t>(Text.begin(), Text.end()), false});
      EFI_HANDLE Handle = nullptr;
      EXPECT_EQ(Drives->Attach(C, &Handle), EFI_SUCCESS);
    }
  }

  BlockDevice *Drive(size_t K) const { return Drives->Find(Contents[K].Label); }

  Machine M;
  // Stable addresses: the drives serve them.
  std::deque<VolumeContents> Contents;
  UsbDrives *Drives = nullptr;
};

}  // namespace sim::testing
