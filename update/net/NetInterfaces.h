// The update client's network side: five interfaces of the driver's own,
// installed together on one handle, and the state their modules share.
//
// The wired link (DHCP), PPPoE, DNS, HTTP and download modules are reached
// only through these records. Every member is a function pointer; the
// first fields are data. Addresses are IPv4 in network order everywhere.
#pragma once

#include "platform/Protocol/Dhcp4.h"
#include "platform/Protocol/Ip4Config.h"
#include "platform/Protocol/ManagedNetwork.h"
#include "platform/Protocol/Tcp4.h"
#include "platform/Protocol/Udp4.h"
#include "platform/Uefi.h"

// These identifiers are the driver's own, not from the UEFI specification. Installer and users
// must share the same values, as a lookup compares all 16 bytes.
inline constexpr EFI_GUID gNetCableProtocolGuid = {
    0xAD5308BB, 0x8507, 0x4A42, {0xA9, 0x17, 0x45, 0x37, 0x0E, 0xDB, 0xCF, 0xFB}};
inline constexpr EFI_GUID gNetPppoeProtocolGuid = {
    0x22F737C9, 0xF55B, 0x4DAF, {0xAC, 0x4E, 0xD7, 0x5E, 0xB6, 0x0F, 0xE6, 0x5A}};
inline constexpr EFI_GUID gNetDnsProtocolGuid = {
    0x523E5D4F, 0x0EEA, 0x44E3, {0x95, 0x13, 0xD1, 0x5B, 0x92, 0xD2, 0x0F, 0x96}};
inline constexpr EFI_GUID gNetHttpProtocolGuid = {
    0x91B026B9, 0x6411, 0x4E82, {0x84, 0x26, 0x3A, 0xB1, 0x7C, 0x27, 0xFC, 0x56}};
inline constexpr EFI_GUID gNetDownloadProtocolGuid = {
    0xF43B7AC1, 0xF230, 0x4037, {0xB2, 0x08, 0x09, 0x5D, 0x64, 0x85, 0x8C, 0xB6}};

// Declared without their contents: the interfaces pass only pointers to them, so users of this
// header need not know the layouts.
struct HTTP_CONTEXT;
struct DNS_CONTEXT;
struct PPPOE_CONTEXT;
struct PPPOE_CONFIG;
struct INDEX_ENTRY;

struct NET_CABLE_PROTOCOL;
struct NET_PPPOE_PROTOCOL;
struct NET_DNS_PROTOCOL;
struct NET_HTTP_PROTOCOL;
struct NET_DOWNLOAD_PROTOCOL;

// The caller frees *Handles.
template <typename Interface>
using NET_DEVICE_HANDLE = EFI_STATUS(EFIAPI *)(Interface *This, UINTN *Count, EFI_HANDLE **Handles);

// The instance in NetInterfaces.cpp is initialised by position, so a field moved or added here
// must be moved or added there too; this holds for the four records below as well. Unlike those
// for PPPoE, DNS and HTTP, this one keeps no Handle.
struct NET_CABLE_PROTOCOL {
  // NULL until InstallNetworkProtocols stores the driver's image here.
  EFI_HANDLE ImageHandle;
  NET_DEVICE_HANDLE<NET_CABLE_PROTOCOL> DeviceHandle;
  EFI_STATUS(EFIAPI *Start)(NET_CABLE_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link);
  EFI_STATUS(EFIAPI *Stop)(NET_CABLE_PROTOCOL *This);
};

// PPPOEInit comes first, as it receives the slot for the context that Discovery, Session and Stop
// then work on.
struct NET_PPPOE_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE Handle;
  NET_DEVICE_HANDLE<NET_PPPOE_PROTOCOL> DeviceHandle;
  // Config supplies the login, MRU and address settings, which PppEnvironmentInit copies into the
  // protocol services.
  EFI_STATUS(EFIAPI *PPPOEInit)(NET_PPPOE_PROTOCOL *This, EFI_HANDLE Card, PPPOE_CONTEXT **Context,
                                PPPOE_CONFIG *Config);
  EFI_STATUS(EFIAPI *Discovery)(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context);
  EFI_STATUS(EFIAPI *Session)(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context, EFI_IPv4_ADDRESS *Station,
                              EFI_IPv4_ADDRESS *DnsServer);
  EFI_STATUS(EFIAPI *Stop)(NET_PPPOE_PROTOCOL *This, PPPOE_CONTEXT *Context);
};

// DNSInit receives the slot for the context, and the connection and both lookups take that context
// afterwards.
struct NET_DNS_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE Handle;
  NET_DEVICE_HANDLE<NET_DNS_PROTOCOL> DNSDeviceHandle;
  EFI_STATUS(EFIAPI *DNSInit)(NET_DNS_PROTOCOL *This, DNS_CONTEXT **Context, EFI_IPv4_ADDRESS SubnetMask);
  EFI_STATUS(EFIAPI *DNSConnect)(NET_DNS_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                                 DNS_CONTEXT *Context);
  // 0 resolved, 1 no usable answer, or an error status.
  EFI_STATUS(EFIAPI *GetIPbyName)(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context, const CHAR8 *HostName);
  EFI_STATUS(EFIAPI *GetIdxIPbyName)(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context);
};

// HTTPInit receives the slot for the context; connecting, requesting and disconnecting take it
// from the caller.
struct NET_HTTP_PROTOCOL {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE Handle;
  // Starts as NULL, and InstallNetworkProtocols does not fill it.
  HTTP_CONTEXT *Context;
  NET_DEVICE_HANDLE<NET_HTTP_PROTOCOL> DeviceHandle;
  // The only member called without the interface.
  EFI_STATUS(EFIAPI *ParseIpv4Text)(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address);
  EFI_STATUS(EFIAPI *HTTPInit)(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT **Context, EFI_IPv4_ADDRESS Station,
                               EFI_IPv4_ADDRESS SubnetMask);
  EFI_STATUS(EFIAPI *HTTPConnect)(NET_HTTP_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                                  HTTP_CONTEXT *Context);
  EFI_STATUS(EFIAPI *GET_Idx)(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context, const CHAR8 *Host, const CHAR8 *Path);
  // Holds a place between the function pointers and is NULL in gNetHttp. Removing it would shift
  // HTTPDisconnect for everyone who uses the record.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *HTTPDisconnect)(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context);
};

// Not touched by InstallNetworkProtocols after installation: it has neither an image nor a handle
// field.
struct NET_DOWNLOAD_PROTOCOL {
  HTTP_CONTEXT *Context;
  EFI_STATUS(EFIAPI *Download_File)(NET_DOWNLOAD_PROTOCOL *This, const CHAR8 *Host, const CHAR8 *Path, UINT8 Unzip,
                                    UINT8 CopyToUsb, VOID **Image, UINT64 *ImageSize);
  // Copies the two counters out of gNetShared and always succeeds; a NULL pointer skips that
  // number.
  EFI_STATUS(EFIAPI *GetProgress)(NET_DOWNLOAD_PROTOCOL *This, UINT64 *Total, UINT64 *Received);
  // Not a copy but the address of gNetShared.OutputFileName, so writing through it changes the
  // shared name and must stay within kNetOutputNameUnits.
  CHAR16 *FileName;
};

// Size in bytes of the shared request text, its terminator included.
constexpr UINTN kNetRequestTextSize = 1024;
// Counted in CHAR16 units with the terminator, which leaves 15 characters for a name; the default
// name uses 13.
constexpr UINTN kNetOutputNameUnits = 16;

// There is one instance for all modules, so two transfers at once would overwrite each other's
// request text and counters.
struct NET_SHARED_STATE {
  EFI_HANDLE Card;
  EFI_IPv4_ADDRESS DnsServer;
  EFI_IPv4_ADDRESS Station;
  EFI_IPv4_ADDRESS Remote;
  CHAR8 Request[kNetRequestTextSize];
  // GetDownloadProgress reads this and the next field separately, straight from here.
  UINT64 ProgressTotal;
  UINT64 ProgressReceived;
  CHAR16 OutputFileName[kNetOutputNameUnits];
  UINT8 UdpTimeout;
  UINT8 TcpTimeout;
};

// None of these are const: the records get their image and handle fields at run time, and the
// shared state changes during use.
extern NET_SHARED_STATE gNetShared;
extern NET_CABLE_PROTOCOL gNetCable;
extern NET_PPPOE_PROTOCOL gNetPppoe;
extern NET_DNS_PROTOCOL gNetDns;
extern NET_HTTP_PROTOCOL gNetHttp;
extern NET_DOWNLOAD_PROTOCOL gNetDownload;

// The output file name before any extraction.
inline constexpr CHAR16 kNetDefaultOutputName[] = u"\\Download.zip";

// The first step of the controller's calling order: the five interfaces
// on one handle (a new one the first time), the image and handle fields
// filled, each opened BY_DRIVER for the driver's image.
EFI_STATUS InstallNetworkProtocols(EFI_HANDLE ImageHandle, EFI_HANDLE *Handle);

// The members, by module.
EFI_STATUS EFIAPI Cable_Init(NET_CABLE_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link);
// LCP takes its magic numbers from here; NakMagic replaces a result that is zero or equal to the
// number in use.
UINT32 NetRandom32();
// From here on the declarations must keep the exact signatures of the record members, since their
// addresses are stored there.
EFI_STATUS EFIAPI DNSInit(NET_DNS_PROTOCOL *This, DNS_CONTEXT **Context, EFI_IPv4_ADDRESS SubnetMask);
EFI_STATUS EFIAPI DNSConnect(NET_DNS_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                             DNS_CONTEXT *Context);
EFI_STATUS EFIAPI DNS_GetIPbyName(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context, const CHAR8 *HostName);
EFI_STATUS EFIAPI DNS_GetIdxIPbyName(NET_DNS_PROTOCOL *This, DNS_CONTEXT *Context);
// Needs no interface or context, so it can be called before any connection exists.
EFI_STATUS EFIAPI ParseIpv4Text(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address);
EFI_STATUS EFIAPI HTTPInit(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT **Context, EFI_IPv4_ADDRESS Station,
                           EFI_IPv4_ADDRESS SubnetMask);
EFI_STATUS EFIAPI HTTPConnect(NET_HTTP_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link,
                              HTTP_CONTEXT *Context);
EFI_STATUS EFIAPI GET_Idx(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context, const CHAR8 *Host, const CHAR8 *Path);
EFI_STATUS EFIAPI HTTPDisconnect(NET_HTTP_PROTOCOL *This, HTTP_CONTEXT *Context);
EFI_STATUS EFIAPI Download_File(NET_DOWNLOAD_PROTOCOL *This, const CHAR8 *Host, const CHAR8 *Path, UINT8 Unzip,
                                UINT8 CopyToUsb, VOID **Image, UINT64 *ImageSize);
// Does not use its first parameter, because the counters are shared and not kept per interface.
EFI_STATUS EFIAPI GetDownloadProgress(NET_DOWNLOAD_PROTOCOL *This, UINT64 *Total, UINT64 *Received);
