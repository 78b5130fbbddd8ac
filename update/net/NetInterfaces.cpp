/*
 * Builds the five network interface records and publishes them together on one handle. Callers
 * reach the wired link, PPPoE, DNS, HTTP and download modules through the function pointers set
 * here, and the modules share their state in gNetShared. InstallNetworkProtocols must run first,
 * since it fills the image and handle fields the records start without. The device lookups differ
 * only in the UEFI service a card must offer.
 */
#include "update/net/NetInterfaces.h"

#include "platform/Library/UefiBootServicesTableLib.h"
#include "update/DebugChannel.h"
#include "update/net/Pppoe.h"

// The name takes 14 of the 16 units, terminator included.
NET_SHARED_STATE gNetShared = {NULL, {}, {}, {}, {}, 0, 0, u"\\Download.zip", 0, 0};

namespace {

// FailureText is a format that must hold exactly one %r for the status. On success the buffer
// comes from the boot services pool and belongs to the caller.
EFI_STATUS LocateCards(const EFI_GUID *Binding, const CHAR8 *FailureText, UINTN *Count, EFI_HANDLE **Handles) {
  if (Count == NULL || Handles == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, Binding, NULL, Count, Handles);
  if (EFI_ERROR(Status)) {
    NetDebugPrint(FailureText, Status);
  }
  return Status;
}

EFI_STATUS EFIAPI CableDeviceHandle(NET_CABLE_PROTOCOL *, UINTN *Count, EFI_HANDLE **Handles) {
  return LocateCards(&gEfiDhcp4ServiceBindingProtocolGuid, "Locate Handle Buffer support Ip4 Config2 = %r\n", Count,
                     Handles);
}

EFI_STATUS EFIAPI PppoeDeviceHandle(NET_PPPOE_PROTOCOL *, UINTN *Count, EFI_HANDLE **Handles) {
  return LocateCards(&gEfiManagedNetworkServiceBindingProtocolGuid, "Error: Locate Handle Buffer = %r\n", Count,
                     Handles);
}

EFI_STATUS EFIAPI DnsDeviceHandle(NET_DNS_PROTOCOL *, UINTN *Count, EFI_HANDLE **Handles) {
  return LocateCards(&gEfiUdp4ServiceBindingProtocolGuid, "DNS : Locate Handle Buffer = %r\n", Count, Handles);
}

EFI_STATUS EFIAPI HttpDeviceHandle(NET_HTTP_PROTOCOL *, UINTN *Count, EFI_HANDLE **Handles) {
  return LocateCards(&gEfiTcp4ServiceBindingProtocolGuid, "Locate Handle Buffer = %r\n", Count, Handles);
}

EFI_STATUS EFIAPI CableStop(NET_CABLE_PROTOCOL *) { return EFI_SUCCESS; }

}  // namespace

NET_CABLE_PROTOCOL gNetCable = {NULL, CableDeviceHandle, Cable_Init, CableStop};
// The order follows the fields of the struct; the NULL entries are data that
// InstallNetworkProtocols fills.
NET_PPPOE_PROTOCOL gNetPppoe = {NULL, NULL, PppoeDeviceHandle, PPPOEInit, PppoeDiscovery, PppoeSession, PPPOE_Stop};
NET_DNS_PROTOCOL gNetDns = {NULL, NULL, DnsDeviceHandle, DNSInit, DNSConnect, DNS_GetIPbyName, DNS_GetIdxIPbyName};
NET_HTTP_PROTOCOL gNetHttp = {NULL,        NULL,     NULL,    HttpDeviceHandle, ParseIpv4Text,
                              HTTPInit,    HTTPConnect, GET_Idx, NULL,          HTTPDisconnect};
// Points into the shared state, so a changed output name shows here without an update.
NET_DOWNLOAD_PROTOCOL gNetDownload = {NULL, Download_File, GetDownloadProgress, gNetShared.OutputFileName};

// May be called again with the same handle: the records are then not installed twice, only their
// fields are refreshed.
EFI_STATUS InstallNetworkProtocols(EFI_HANDLE ImageHandle, EFI_HANDLE *Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  struct {
    const EFI_GUID *Guid;
    VOID *Interface;
  } const Interfaces[] = {
      {&gNetDnsProtocolGuid, &gNetDns},     {&gNetHttpProtocolGuid, &gNetHttp},
      {&gNetPppoeProtocolGuid, &gNetPppoe}, {&gNetCableProtocolGuid, &gNetCable},
      {&gNetDownloadProtocolGuid, &gNetDownload},
  };
  VOID *Present = NULL;
  // The wired interface stands for all five, because InstallMultipleProtocolInterfaces installs
  // all of them or none.
  if (*Handle == NULL || EFI_ERROR(gBS->HandleProtocol(*Handle, &gNetCableProtocolGuid, &Present))) {
    EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
        Handle, Interfaces[0].Guid, Interfaces[0].Interface, Interfaces[1].Guid, Interfaces[1].Interface,
        Interfaces[2].Guid, Interfaces[2].Interface, Interfaces[3].Guid, Interfaces[3].Interface, Interfaces[4].Guid,
        Interfaces[4].Interface, NULL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Done after the installation, which creates the handle when *Handle was NULL.
  gNetCable.ImageHandle = ImageHandle;
  gNetPppoe.ImageHandle = ImageHandle;
  gNetPppoe.Handle = *Handle;
  gNetDns.ImageHandle = ImageHandle;
  gNetDns.Handle = *Handle;
  gNetHttp.ImageHandle = ImageHandle;
  gNetHttp.Handle = *Handle;
  for (const auto &I : Interfaces) {
    VOID *Opened = NULL;
    EFI_STATUS Status = gBS->OpenProtocol(*Handle, I.Guid, &Opened, ImageHandle, *Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);
    // EFI_ALREADY_STARTED means this image already holds the interface BY_DRIVER, as on a repeated
    // call.
    if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Either pointer may be NULL when the caller wants just one of the numbers.
EFI_STATUS EFIAPI GetDownloadProgress(NET_DOWNLOAD_PROTOCOL *, UINT64 *Total, UINT64 *Received) {
  if (Total != NULL) {
    *Total = gNetShared.ProgressTotal;
  }
  if (Received != NULL) {
    *Received = gNetShared.ProgressReceived;
  }
  return EFI_SUCCESS;
}
