/*
 * Hands out a list of badge images one per call, each as a pool copy that the caller owns. The
 * static service finds the object behind the protocol pointer and passes the call to the member
 * GetImage, which keeps no position of its own: the caller's Instance is the cursor.
 */
#include "sim/drivers/OemBadging.h"

#include <cstring>

#include "sim/services/PoolMemory.h"
#include "sim/services/ProtocolDatabase.h"

namespace sim {

struct OemBadgingServices {
  static EFI_STATUS EFIAPI GetImage(EFI_OEM_BADGING_PROTOCOL *This, UINT32 *Instance, EFI_BADGING_FORMAT *Format,
                                    UINT8 **ImageData, UINTN *ImageSize, EFI_BADGING_DISPLAY_ATTRIBUTE *Attribute,
                                    UINTN *X, UINTN *Y) {
    OemBadging *Self = BoundProtocol<EFI_OEM_BADGING_PROTOCOL, OemBadging>::From(This, "OemBadging.GetImage");
    return Self != nullptr ? Self->GetImage(Instance, Format, ImageData, ImageSize, Attribute, X, Y)
                           : EFI_INVALID_PARAMETER;
  }
};

OemBadging::OemBadging(Machine &M, std::vector<BadgeImage> Images) : m_machine(M), m_images(std::move(Images)) {
  m_protocol.Owner = this;
  m_protocol.Interface.GetImage = OemBadgingServices::GetImage;
}

EFI_STATUS OemBadging::Install() {
  PlatformScope Scope;
  return m_machine.Protocols().InstallProtocolInterface(&m_handle, &gEfiOemBadgingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                        &m_protocol.Interface);
}

EFI_STATUS OemBadging::GetImage(UINT32 *Instance, EFI_BADGING_FORMAT *Format, UINT8 **ImageData, UINTN *ImageSize,
                                EFI_BADGING_DISPLAY_ATTRIBUTE *Attribute, UINTN *X, UINTN *Y) {
  // Counted before the checks, so refused calls and the one that ends the list are included.
  m_calls++;
  if (Instance == nullptr || Format == nullptr || ImageData == nullptr || ImageSize == nullptr ||
      Attribute == nullptr || X == nullptr || Y == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With two images, Instance 0 and 1 succeed and leave 1 and 2; the call with 2 ends the
  // enumeration.
  if (*Instance >= m_images.size()) {
    return EFI_NOT_FOUND;
  }
  const BadgeImage &Image = m_images[*Instance];
  // The caller frees the copy: it comes from the pool.
  VOID *Copy = nullptr;
  if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData, Image.Bytes.size(), &Copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // From here on nothing can fail. A failed allocation has already returned with the outputs and
  // Instance unchanged, so the caller can retry the same image.
  std::memcpy(Copy, Image.Bytes.data(), Image.Bytes.size());
  *ImageData = static_cast<UINT8 *>(Copy);
  *ImageSize = Image.Bytes.size();
  *Format = Image.Format;
  *Attribute = Image.Attribute;
  *X = Image.X;
  *Y = Image.Y;
  (*Instance)++;
  return EFI_SUCCESS;
}

}  // namespace sim
