/*
 * Turns an EFI_STATUS into short English text by searching a fixed table from top to bottom. The
 * table is a compile-time constant and the search keeps no state, so a lookup needs no boot
 * services, pool memory or earlier setup.
 */
#include "platform/Uefi/UefiBaseType.h"

namespace {

struct STATUS_NAME {
  EFI_STATUS Status;
  const CHAR8 *Name;
};

// The search stops at the first match, so a second entry with the same status would never be
// reached. It takes its bounds from the array, so a new entry needs no other change.
constexpr STATUS_NAME kStatusNames[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media Changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No Mapping"},
    {EFI_TIMEOUT, "Time Out"},
    {EFI_NOT_STARTED, "Not Started"},
    {EFI_ALREADY_STARTED, "Already Started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"},
    {EFI_HTTP_ERROR, "HTTP Error"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_WARN_FILE_SYSTEM, "Warning File System"},
    {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
};

}  // namespace

const CHAR8 *EfiStatusName(EFI_STATUS Status) {
  for (const STATUS_NAME &Entry : kStatusNames) {
    // The whole value is compared: EFI_LOAD_ERROR and EFI_WARN_UNKNOWN_GLYPH both carry code 1 and
    // differ in the high error bit.
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  // A miss yields text too, so the result is never NULL; it is a string literal that callers must
  // not free.
  return "Unknown";
}
