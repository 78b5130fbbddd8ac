// HII Config Routing: configuration strings routed to the drivers that
// own the storage, and the conversions between strings and blocks.
#pragma once

#include "platform/Protocol/HiiPackages.h"

// Carries configuration strings between callers and the drivers that own the storage.
// ExtractConfig and RouteConfig read and write through those drivers, while BlockToConfig and
// ConfigToBlock only convert between a string and a block in memory. Progress points into the
// caller's input string, at the place where parsing stopped, so it must not be freed.
inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI *ExtractConfig)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN const CHAR16 *Request,
                                    OUT EFI_STRING *Progress, OUT EFI_STRING *Results);
  // Takes no request because it gathers the current configuration of the whole system; the caller
  // frees the string.
  EFI_STATUS(EFIAPI *ExportConfig)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, OUT EFI_STRING *Results);
  EFI_STATUS(EFIAPI *RouteConfig)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN const CHAR16 *Configuration,
                                  OUT EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *BlockToConfig)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN const CHAR16 *ConfigRequest,
                                    IN const UINT8 *Block, IN UINTN BlockSize, OUT EFI_STRING *Config,
                                    OUT EFI_STRING *Progress);
  // *BlockSize goes in as a size but comes back, on success, as the offset of the last byte
  // written: 7 when bytes 0 to 7 were filled.
  EFI_STATUS(EFIAPI *ConfigToBlock)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN const CHAR16 *ConfigResp,
                                    IN OUT UINT8 *Block, IN OUT UINTN *BlockSize, OUT EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *GetAltConfig)(IN const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, IN const CHAR16 *ConfigResp,
                                   IN const EFI_GUID *Guid, IN const CHAR16 *Name,
                                   IN const EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN const UINT16 *AltCfgId,
                                   OUT EFI_STRING *AltCfgResp);
};
