/*
 * Drives the update client's network modules through a small protocol: one of two connect calls,
 * then the index, the download and the disconnect. The connect calls differ in how the link gets
 * its address, and both end in ResolveAndConnect, which leaves the HTTP context in gStandIn. Index
 * and Download answer EFI_NOT_STARTED while that context is NULL, and Disconnect clears it.
 * Failures past the argument checks are written to the caller's result with the step they happened
 * in. The driver entry puts off installing the protocol until a DHCPv4 service binding appears.
 */
#include "update/InternetUpdateStandIn.h"

#include "engine/core/post/DriverEntry.h"

#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Library/UefiLib.h"
#include "platform/Protocol/InternetUpdateStandIn.h"
#include "update/UpdateImage.h"
#include "update/net/Pppoe.h"
#include "update/standins/FileUpdateStandIn.h"

namespace {

// The controller's retry rule: two more tries when the resolver is silent.
constexpr UINTN kDnsTries = 3;
// Counts the terminator, so 255 characters is the longest host name accepted.
constexpr UINTN kHostLimit = 256;

// What has to outlive one protocol call. There is a single instance, so the calls share one
// connection.
struct StandInState {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE Handle;
  EFI_HANDLE Card;
  // Filled by the cable module's Start and then passed by address to the DNS and HTTP connects;
  // the PPPoE path passes NULL in its place.
  EFI_IP4_IPCONFIG_DATA Link;
  DNS_CONTEXT *Dns;
  HTTP_CONTEXT *Http;
  CHAR8 Host[kHostLimit];
  PPPOE_CONTEXT *Pppoe;
  PPPOE_CONFIG PppoeConfig;
};

// The PPPoE link has one address of its own and no router.
constexpr EFI_IPv4_ADDRESS kPppoeSubnetMask = {{255, 255, 255, 255}};
constexpr UINTN kPppoeTextLimit = kPppLoginSize - 1;

StandInState gStandIn;

// Hands back the status it was given, so a caller can record the failure and leave in one return
// statement.
EFI_STATUS Fail(INTERNET_UPDATE_RESULT *Result, INTERNET_UPDATE_STEP Step, EFI_STATUS Status) {
  Result->FailedStep = Step;
  Result->Status = Status;
  return Status;
}

// Out must have room for INTERNET_UPDATE_TEXT_UNITS characters. A NULL text becomes an empty
// string, and one that is too long is cut, not refused.
VOID CopyText(CHAR16 *Out, const CHAR16 *Text) {
  Out[0] = 0;
  if (Text != NULL) {
    StrnCpyS(Out, INTERNET_UPDATE_TEXT_UNITS, Text, INTERNET_UPDATE_TEXT_UNITS - 1);
  }
}

// DNS, with the controller's retry through the resolver when it is silent,
// then the connection to the update server. Link may be NULL.
EFI_STATUS ResolveAndConnect(const CHAR8 *Host, EFI_IPv4_ADDRESS Station, EFI_IPv4_ADDRESS Mask,
                             EFI_IP4_IPCONFIG_DATA *Link, EFI_IPv4_ADDRESS FirstServer, EFI_IPv4_ADDRESS Resolver,
                             INTERNET_UPDATE_RESULT *Result) {
  // No DNS call below takes the server or the station as an argument; they travel through
  // gNetShared, so they are set before DNSInit.
  gNetShared.DnsServer = FirstServer;
  gNetShared.Station = Station;
  EFI_STATUS Status = gNetDns.DNSInit(&gNetDns, &gStandIn.Dns, Mask);
  if (!EFI_ERROR(Status)) {
    Status = gNetDns.DNSConnect(&gNetDns, gStandIn.Card, Link, gStandIn.Dns);
  }
  // If the first server stays silent, try 0 ends in EFI_TIMEOUT and tries 1 and 2 ask Resolver.
  // Any other status, success included, ends the loop at once. A third timeout stays in Status and
  // is reported as a DNS failure.
  for (UINTN Try = 0; !EFI_ERROR(Status) && Try < kDnsTries; Try++) {
    Status = gNetDns.GetIPbyName(&gNetDns, gStandIn.Dns, Host);
    if (Status != EFI_TIMEOUT) {
      break;
    }
    gNetShared.DnsServer = Resolver;
  }
  // A status of 1 has no error bit, so EFI_ERROR would let it pass as success; it becomes an error
  // before that check.
  if (Status == 1) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepDns, Status);
  }
  Result->Server = gNetShared.Remote;
  Status = gNetHttp.HTTPInit(&gNetHttp, &gStandIn.Http, Station, Mask);
  if (!EFI_ERROR(Status)) {
    Status = gNetHttp.HTTPConnect(&gNetHttp, gStandIn.Card, Link, gStandIn.Http);
  }
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepHttp, Status);
  }
  // Download_File gets no context argument, so the context is published to both modules here, once
  // the connection stands.
  gNetHttp.Context = gStandIn.Http;
  gNetDownload.Context = gStandIn.Http;
  Result->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectDhcp(INTERNET_UPDATE_STAND_IN_PROTOCOL *, const CHAR8 *Host, EFI_IPv4_ADDRESS Resolver,
                              INTERNET_UPDATE_RESULT *Result) {
  // Result may be NULL here, so a bad argument is told by the return value alone. The length test
  // also guarantees that the copy into gStandIn.Host fits.
  if (Host == NULL || Result == NULL || AsciiStrLen(Host) >= kHostLimit) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Result, sizeof(*Result));
  // Index and Download take only a path and reuse this host.
  AsciiStrCpyS(gStandIn.Host, kHostLimit, Host);
  EFI_STATUS Status = InstallNetworkProtocols(gStandIn.ImageHandle, &gStandIn.Handle);
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepInstall, Status);
  }
  UINTN Count = 0;
  EFI_HANDLE *Cards = NULL;
  Status = gNetCable.DeviceHandle(&gNetCable, &Count, &Cards);
  // Success with an empty list becomes EFI_NOT_FOUND, so Cards[0] is read only when there is a
  // card.
  if (EFI_ERROR(Status) || Count == 0) {
    return Fail(Result, InternetUpdateStepLink, EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
  }
  gStandIn.Card = Cards[0];
  gBS->FreePool(Cards);
  ZeroMem(&gStandIn.Link, sizeof(gStandIn.Link));
  Status = gNetCable.Start(&gNetCable, gStandIn.Card, &gStandIn.Link);
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepLink, Status);
  }
  Result->Station = gStandIn.Link.StationAddress;
  Result->SubnetMask = gStandIn.Link.SubnetMask;
  // Without a route table the router keeps the zeros from ZeroMem.
  if (gStandIn.Link.RouteTable != NULL) {
    Result->Router = gStandIn.Link.RouteTable[0].GatewayAddress;
  }
  // Resolver is both the first server and the fallback, so on this path a retry asks the same
  // server again.
  return ResolveAndConnect(Host, gStandIn.Link.StationAddress, gStandIn.Link.SubnetMask, &gStandIn.Link, Resolver,
                           Resolver, Result);
}

// An account or password the config holds: ASCII, at most 40 characters.
BOOLEAN FitsPppoeConfig(const CHAR8 *Text) {
  if (Text == NULL) {
    return FALSE;
  }
  UINTN Length = 0;
  for (; Text[Length] != 0; Length++) {
    // A text of exactly kPppoeTextLimit characters passes, because its terminator ends the loop at
    // that index; one more character fails. The scan therefore never reads past that index, even
    // without a terminator. An empty text passes.
    if (Length >= kPppoeTextLimit || (static_cast<UINT8>(Text[Length]) & 0x80) != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Discovery finds the peer, and Session then yields the station address and a DNS server. The
// order is fixed: Session works on the context that PPPOEInit made and Discovery used.
EFI_STATUS EFIAPI ConnectPppoe(INTERNET_UPDATE_STAND_IN_PROTOCOL *, const CHAR8 *Host, EFI_IPv4_ADDRESS Resolver,
                               const CHAR8 *Account, const CHAR8 *Password, INTERNET_UPDATE_RESULT *Result) {
  if (Host == NULL || Result == NULL || AsciiStrLen(Host) >= kHostLimit) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Result, sizeof(*Result));
  // Result is known to be usable by now, so a bad account or password is reported in it with a
  // step of its own.
  if (!FitsPppoeConfig(Account) || !FitsPppoeConfig(Password)) {
    return Fail(Result, InternetUpdateStepAccount, EFI_INVALID_PARAMETER);
  }
  AsciiStrCpyS(gStandIn.Host, kHostLimit, Host);
  EFI_STATUS Status = InstallNetworkProtocols(gStandIn.ImageHandle, &gStandIn.Handle);
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepInstall, Status);
  }
  // An earlier attempt's context would keep its timer and receive.
  if (gStandIn.Pppoe != NULL) {
    gNetPppoe.Stop(&gNetPppoe, gStandIn.Pppoe);
    // Cleared at once, so that a failure before PPPOEInit sets a new context cannot leave the
    // stopped one for Disconnect to stop again.
    gStandIn.Pppoe = NULL;
  }
  UINTN Count = 0;
  EFI_HANDLE *Cards = NULL;
  Status = gNetPppoe.DeviceHandle(&gNetPppoe, &Count, &Cards);
  if (EFI_ERROR(Status) || Count == 0) {
    return Fail(Result, InternetUpdateStepDiscovery, EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
  }
  gStandIn.Card = Cards[0];
  gBS->FreePool(Cards);
  PPPOE_CONFIG *Config = &gStandIn.PppoeConfig;
  ZeroMem(Config, sizeof(*Config));
  AsciiStrCpyS(Config->Login_Name, sizeof(Config->Login_Name), Account);
  AsciiStrCpyS(Config->Login_Password, sizeof(Config->Login_Password), Password);
  Status = gNetPppoe.PPPOEInit(&gNetPppoe, gStandIn.Card, &gStandIn.Pppoe, Config);
  if (!EFI_ERROR(Status)) {
    Status = gNetPppoe.Discovery(&gNetPppoe, gStandIn.Pppoe);
  }
  // Copied before the status is checked, so a discovery that fails after finding a peer still
  // reports it. PPPOEInit may have failed too, hence both NULL tests.
  if (gStandIn.Pppoe != NULL && gStandIn.Pppoe->Peer != NULL) {
    CopyMem(Result->ConcentratorMac, gStandIn.Pppoe->Peer->ServerAddress, 6);
    CopyMem(Result->SessionId, gStandIn.Pppoe->Peer->SessionId, 2);
  }
  if (EFI_ERROR(Status)) {
    SecureZeroMem(Config->Login_Password, sizeof(Config->Login_Password));
    return Fail(Result, InternetUpdateStepDiscovery, Status);
  }
  EFI_IPv4_ADDRESS Station = {};
  EFI_IPv4_ADDRESS DnsServer = {};
  Status = gNetPppoe.Session(&gNetPppoe, gStandIn.Pppoe, &Station, &DnsServer);
  // Session is the last step here that needs the password. It is wiped before the status is looked
  // at, which covers success and failure alike.
  SecureZeroMem(Config->Login_Password, sizeof(Config->Login_Password));
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepSession, Status);
  }
  Result->Station = Station;
  Result->SubnetMask = kPppoeSubnetMask;
  Result->DnsServer = DnsServer;
  EFI_IPv4_ADDRESS First = DnsServer;
  // An all-zero address from the session cannot be asked, so Resolver takes its place. Otherwise
  // the session's server goes first and Resolver is used after a timeout.
  if ((First.Addr[0] | First.Addr[1] | First.Addr[2] | First.Addr[3]) == 0) {
    First = Resolver;
  }
  return ResolveAndConnect(Host, Station, kPppoeSubnetMask, NULL, First, Resolver, Result);
}

EFI_STATUS EFIAPI Index(INTERNET_UPDATE_STAND_IN_PROTOCOL *, const CHAR8 *Path, INTERNET_UPDATE_RESULT *Result) {
  if (Path == NULL || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Result, sizeof(*Result));
  if (gStandIn.Http == NULL) {
    return Fail(Result, InternetUpdateStepIndex, EFI_NOT_STARTED);
  }
  EFI_STATUS Status = gNetHttp.GET_Idx(&gNetHttp, gStandIn.Http, gStandIn.Host, Path);
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepIndex, Status);
  }
  Result->Entries = gStandIn.Http->EntryCount;
  // AnalyzeIdx puts the highest version with its path and name in entry 0, so one entry is enough.
  // If it parsed none, the version is still kIndexStartVersion and the texts are NULL, which
  // CopyText turns into empty strings.
  if (gStandIn.Http->IdexDataptr != NULL) {
    Result->Version = gStandIn.Http->IdexDataptr[0].Version;
    CopyText(Result->Folder, gStandIn.Http->IdexDataptr[0].ROMPath);
    CopyText(Result->Name, gStandIn.Http->IdexDataptr[0].Name);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Download(INTERNET_UPDATE_STAND_IN_PROTOCOL *, const CHAR8 *Path, BOOLEAN Unzip, BOOLEAN CopyToUsb,
                           INTERNET_UPDATE_RESULT *Result) {
  if (Path == NULL || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Result, sizeof(*Result));
  if (gStandIn.Http == NULL) {
    return Fail(Result, InternetUpdateStepDownload, EFI_NOT_STARTED);
  }
  VOID *Image = NULL;
  UINT64 Size = 0;
  EFI_STATUS Status = gNetDownload.Download_File(&gNetDownload, gStandIn.Host, Path, Unzip ? 1 : 0,
                                                 CopyToUsb ? 1 : 0, &Image, &Size);
  if (EFI_ERROR(Status)) {
    return Fail(Result, InternetUpdateStepDownload, Status);
  }
  // Without unzipping, the archive itself is what gets measured, so pointer and size come from the
  // HTTP context instead of from Download_File's outputs.
  if (!Unzip) {
    Image = gStandIn.Http->Download;
    Size = gStandIn.Http->zipRomSize;
  }
  Result->Size = Size;
  if (Image != NULL) {
    gBS->CalculateCrc32(Image, static_cast<UINTN>(Size), &Result->Crc32);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Disconnect(INTERNET_UPDATE_STAND_IN_PROTOCOL *, INTERNET_UPDATE_RESULT *Result) {
  if (Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ZeroMem(Result, sizeof(*Result));
  EFI_STATUS Status = EFI_SUCCESS;
  // HTTP goes down before the link it runs over. The link is stopped even if this fails, and the
  // first failure is the one reported.
  if (gStandIn.Http != NULL) {
    Status = gNetHttp.HTTPDisconnect(&gNetHttp, gStandIn.Http);
    gStandIn.Http = NULL;
  }
  EFI_STATUS Stopped = EFI_SUCCESS;
  // A PPPoE context tells which link is up; without one the cable module is stopped, even if
  // nothing was connected.
  if (gStandIn.Pppoe != NULL) {
    Stopped = gNetPppoe.Stop(&gNetPppoe, gStandIn.Pppoe);
    gStandIn.Pppoe = NULL;
  } else {
    Stopped = gNetCable.Stop(&gNetCable);
  }
  if (!EFI_ERROR(Status)) {
    Status = Stopped;
  }
  return EFI_ERROR(Status) ? Fail(Result, InternetUpdateStepDisconnect, Status) : EFI_SUCCESS;
}

// The initialiser is positional and must follow the protocol's member order, in which ConnectPppoe
// comes last.
INTERNET_UPDATE_STAND_IN_PROTOCOL gStandInProtocol = {ConnectDhcp, Index, Download, Disconnect, ConnectPppoe};

}  // namespace

EFI_STATUS InstallInternetUpdateStandIn(EFI_HANDLE ImageHandle) {
  gStandIn.ImageHandle = ImageHandle;
  // A NULL handle makes the boot services create a new one for the protocol.
  EFI_HANDLE Handle = NULL;
  return gBS->InstallProtocolInterface(&Handle, &gInternetUpdateStandInGuid, EFI_NATIVE_INTERFACE, &gStandInProtocol);
}

namespace {

EFI_EVENT gCardArrival = NULL;

// The stand-in appears with the first network card, so that a machine
// without one sees no interface of the update client at all.
VOID EFIAPI OnCardArrival(EFI_EVENT Event, VOID *Context) {
  UINTN Count = 0;
  EFI_HANDLE *Cards = NULL;
  // EfiCreateProtocolNotifyEvent also signals the event once at registration, when there may be no
  // card yet. Returning here keeps the event waiting for the next arrival.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDhcp4ServiceBindingProtocolGuid, NULL, &Count, &Cards))) {
    return;
  }
  gBS->FreePool(Cards);
  // Closed before the install, so a second card does not install the protocol again.
  gBS->CloseEvent(Event);
  gCardArrival = NULL;
  InstallInternetUpdateStandIn(static_cast<EFI_HANDLE>(Context));
}

}  // namespace

EFI_STATUS UpdateClientDriverEntry(EFI_HANDLE ImageHandle) {
  RegisterFileUpdateStandIn();
  VOID *Registration = NULL;
  // The image handle travels as the event's context and comes back in OnCardArrival. Having no
  // card yet is no failure of the driver; only a missing event is.
  gCardArrival = EfiCreateProtocolNotifyEvent(&gEfiDhcp4ServiceBindingProtocolGuid, TPL_CALLBACK, OnCardArrival,
                                              ImageHandle, &Registration);
  return gCardArrival != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
