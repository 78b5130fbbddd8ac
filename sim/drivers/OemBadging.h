// An OEM Badging provider: a list of images with their placements,
// handed out one instance after the other until the list ends.
//
//   sim::OemBadging &Badges = Machine.OwnForBoot<sim::OemBadging>(Machine, Images);
//   Badges.Install();
#pragma once

#include <vector>

#include "platform/Protocol/OemBadging.h"
#include "sim/BoundProtocol.h"
#include "sim/Machine.h"

namespace sim {

struct BadgeImage {
  std::vector<uint8_t> Bytes;
  EFI_BADGING_FORMAT Format = EfiBadgingFormatBMP;
  EFI_BADGING_DISPLAY_ATTRIBUTE Attribute = EfiBadgingDisplayAttributeRightBottom;
  UINTN X = 0;
  UINTN Y = 0;
};

class OemBadging {
 public:
  OemBadging(Machine &M, std::vector<BadgeImage> Images);
  OemBadging(const OemBadging &) = delete;
  OemBadging &operator=(const OemBadging &) = delete;

  EFI_STATUS Install();
  // GetImage calls so far.
  uint64_t Calls() const { return m_calls; }

 private:
  friend struct OemBadgingServices;
  EFI_STATUS GetImage(UINT32 *Instance, EFI_BADGING_FORMAT *Format, UINT8 **ImageData, UINTN *ImageSize,
                      EFI_BADGING_DISPLAY_ATTRIBUTE *Attribute, UINTN *X, UINTN *Y);

  Machine &m_machine;
  std::vector<BadgeImage> m_images;
  BoundProtocol<EFI_OEM_BADGING_PROTOCOL, OemBadging> m_protocol;
  EFI_HANDLE m_handle = nullptr;
  uint64_t m_calls = 0;
};

}  // namespace sim
