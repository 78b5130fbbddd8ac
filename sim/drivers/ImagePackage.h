// Another vendor's image-package driver: the vendor image-package
// interface on a handle of its own, serving the graphical setup's package
// (cursors, tree arrows, icons, badges, the chart fill and two animations
// of 30 frames). The images are drawn by this code once per process and
// kept as PNG files encoded with the host libpng; the data handed out
// belongs to the interface and is never freed.
//
// The image function serves every image but the animation frames; the
// frame function serves frame F of the animation that starts at id 2385
// or 2415, asked for by the frame's own id, the toolkit's frame kind and
// F. Every call is recorded, so that tests see what firmware asked for.
#pragma once

#include <map>
#include <vector>

#include "platform/Protocol/ImagePackage.h"
#include "sim/Machine.h"

namespace sim {

struct PackageImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Argb;  // 0xAARRGGBB, rows packed, top row first
  std::vector<uint8_t> Png;
  bool Frame = false;  // served by the frame function only
};

class ImagePackageDriver {
 public:
  explicit ImagePackageDriver(Machine &M);
  ~ImagePackageDriver();
  ImagePackageDriver(const ImagePackageDriver &) = delete;
  ImagePackageDriver &operator=(const ImagePackageDriver &) = delete;

  EFI_STATUS Install();
  EFI_HANDLE Handle() const { return m_handle; }
  IMAGE_PACKAGE_INTERFACE *Interface() { return &m_interface; }

  struct Call {
    enum class Kind { Image, Frame, Reserved } What = Kind::Image;
    UINTN Entry = 0;  // the entry of the table that was called
    EFI_GUID Package = {};
    UINT16 Id = 0;
    UINT32 FrameKind = 0;
    UINT32 FrameIndex = 0;
    EFI_STATUS Status = EFI_SUCCESS;
  };
  const std::vector<Call> &Calls() const { return m_calls; }

  // The setup package's images by id, drawn on first use.
  static const std::map<UINT16, PackageImage> &SetupPackage();

  // Ids of the package.
  static constexpr UINT16 kArrowCursor = 2560;
  static constexpr UINT16 kHandCursor = 2561;
  static constexpr UINT16 kTreeCollapsed = 599;
  static constexpr UINT16 kTreeExpanded = 600;
  static constexpr UINT16 kFirstIcon = 601;  // 601-603
  static constexpr UINT16 kFirstBadge = 604;  // 604-605
  static constexpr UINT16 kChartFill = 1838;
  static constexpr UINT16 kFirstAnimation = 2385;
  static constexpr UINT16 kSecondAnimation = 2415;
  static constexpr UINT16 kFramesPerAnimation = 30;

 private:
  friend struct ImagePackageServices;

  Machine &m_machine;
  EFI_HANDLE m_handle = nullptr;
  IMAGE_PACKAGE_INTERFACE m_interface = {};
  std::vector<Call> m_calls;
};

}  // namespace sim
