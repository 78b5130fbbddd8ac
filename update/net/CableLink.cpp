// The wired link: an address for one card from a DHCP server.
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "update/DebugChannel.h"
#include "update/net/NetInterfaces.h"

namespace {

// Gets an IPv4 address, mask and router for one network card over DHCP and returns them as an IP
// configuration with a single route. Cable_Init makes a DHCP child on the card, starts the process
// unless a lease is already bound, and waits for an event whose notify sets a flag on its stack.
// FillLink then reads the lease through the child and fills the caller's record. Cable_Init closes
// the event and gives up the child before it returns, so only that record outlives the call.
constexpr UINT8 kParameterRequestList = 55;
constexpr UINT8 kRequestedOptions[] = {1, 3, 6};  // subnet mask, router, domain name server
constexpr UINTN kWaitStallMicroseconds = 500000;
// The wait ends after the eleventh change of the clock's second, or, when
// the clock cannot be read, after as many half-second stalls.
constexpr UINTN kSecondChanges = 11;
constexpr UINTN kStallsWithoutClock = 22;

// Runs at TPL_CALLBACK while the wait loop polls the byte; without volatile the loop could go on
// testing an old value.
VOID EFIAPI DhcpDoneNotify(EFI_EVENT, VOID *Context) { *static_cast<volatile UINT8 *>(Context) = 1; }

VOID PrintAddress(const EFI_IPv4_ADDRESS &A) {
  NetDebugPrint("    %d.%d.%d.%d\n", A.Addr[0], A.Addr[1], A.Addr[2], A.Addr[3]);
}

EFI_STATUS FillLink(EFI_DHCP4_PROTOCOL *Dhcp, EFI_IP4_IPCONFIG_DATA *Link) {
  EFI_DHCP4_MODE_DATA Mode;
  ZeroMem(&Mode, sizeof(Mode));
  EFI_STATUS Status = Dhcp->GetModeData(Dhcp, &Mode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mode.State != Dhcp4Bound) {
    // The process ended without a lease.
    return EFI_NO_RESPONSE;
  }
  auto *Route = static_cast<EFI_IP4_ROUTE_TABLE *>(AllocateZeroPool(sizeof(EFI_IP4_ROUTE_TABLE)));
  if (Route == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Route->GatewayAddress = Mode.RouterAddress;
  // Link is first written here, after the lease check and the allocation, so a failure leaves it
  // as it was.
  Link->StationAddress = Mode.ClientAddress;
  Link->SubnetMask = Mode.SubnetMask;
  Link->RouteTableSize = 1;
  Link->RouteTable = Route;
  NetDebugPrint("Cable_Init start success:\n");
  PrintAddress(Mode.ClientAddress);
  PrintAddress(Mode.SubnetMask);
  PrintAddress(Mode.RouterAddress);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI Cable_Init(NET_CABLE_PROTOCOL *This, EFI_HANDLE Card, EFI_IP4_IPCONFIG_DATA *Link) {
  if (This == NULL || Card == NULL || Link == NULL) {
    NetDebugPrint("Cable_Init invalid parameters!\n");
    return EFI_INVALID_PARAMETER;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Card, &gEfiDhcp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                        This->ImageHandle, Card, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  EFI_HANDLE Child = NULL;
  if (!EFI_ERROR(Status)) {
    Status = Binding->CreateChild(Binding, &Child);
    if (!EFI_ERROR(Status) && Child == NULL) {
      Status = EFI_LOAD_ERROR;
    }
  }
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Cable_Init create service child fail -%r!\n", Status);
    return Status;
  }
  EFI_DHCP4_PROTOCOL *Dhcp = NULL;
  Status = gBS->OpenProtocol(Child, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID **>(&Dhcp), This->ImageHandle, Card,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status) && Dhcp == NULL) {
    Status = EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(Status)) {
    NetDebugPrint("Cable_Init open protocol fail -%r!\n", Status);
    Binding->DestroyChild(Binding, Child);
    return Status;
  }

  EFI_EVENT Done = NULL;
  volatile UINT8 DoneFlag = 0;
  EFI_DHCP4_MODE_DATA Mode;
  ZeroMem(&Mode, sizeof(Mode));
  Status = Dhcp->GetModeData(Dhcp, &Mode);
  if (!EFI_ERROR(Status) && Mode.State == Dhcp4Bound) {
    NetDebugPrint("Cable_Init DHCP already complete!\n");
  } else {
    // The option as bytes: code, length, data, here 55, 3, 1, 3, 6. The length counts the data
    // only, so the array is two bytes longer than the list.
    UINT8 Option[2 + sizeof(kRequestedOptions)] = {kParameterRequestList, sizeof(kRequestedOptions)};
    CopyMem(Option + 2, kRequestedOptions, sizeof(kRequestedOptions));
    EFI_DHCP4_PACKET_OPTION *OptionList[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Option)};
    EFI_DHCP4_CONFIG_DATA Config = Mode.ConfigData;
    Config.OptionCount = 1;
    Config.OptionList = OptionList;
    Status = Dhcp->Configure(Dhcp, &Config);
    if (EFI_ERROR(Status)) {
      NetDebugPrint("Cable_Init DHCP configurature fail -%r!\n", Status);
    }
    if (!EFI_ERROR(Status)) {
      Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DhcpDoneNotify, const_cast<UINT8 *>(&DoneFlag), &Done);
      if (EFI_ERROR(Status)) {
        NetDebugPrint("Cable_Init create event fail -%r!\n", Status);
        Done = NULL;
      }
    }
    if (!EFI_ERROR(Status)) {
      DoneFlag = 0;
      // Given an event, Start returns at once and the loop below does the waiting; without one it
      // would block until the process ends.
      Status = Dhcp->Start(Dhcp, Done);
      if (EFI_ERROR(Status)) {
        NetDebugPrint("Cable_Init start fail -%r!\n", Status);
      }
    }
    if (!EFI_ERROR(Status)) {
      EFI_TIME Time;
      BOOLEAN HaveClock = !EFI_ERROR(gRT->GetTime(&Time, NULL));
      UINT8 Second = HaveClock ? Time.Second : 0;
      UINTN Changes = 0;
      UINTN Stalls = 0;
      while (DoneFlag == 0) {
        // A clock that answers only now supplies the second to compare with and counts no change.
        // Counting changes instead of subtracting needs no care for the step from 59 to 0. The
        // stall limit holds with a clock too: 22 half-second stalls are 11 s.
        if (!EFI_ERROR(gRT->GetTime(&Time, NULL))) {
          if (!HaveClock) {
            HaveClock = TRUE;
            Second = Time.Second;
          } else if (Time.Second != Second) {
            Second = Time.Second;
            Changes++;
          }
        }
        if (Changes >= kSecondChanges || Stalls >= kStallsWithoutClock) {
          Status = EFI_TIMEOUT;
          NetDebugPrint("Cable_Init timeout fail -%r!\n", Status);
          break;
        }
        gBS->Stall(kWaitStallMicroseconds);
        Stalls++;
      }
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = FillLink(Dhcp, Link);
  }
  if (Done != NULL) {
    gBS->CloseEvent(Done);
  }
  // The BY_DRIVER open has to be closed, with the agent and controller it was made with, before
  // DestroyChild; until then the child counts as in use.
  gBS->CloseProtocol(Child, &gEfiDhcp4ProtocolGuid, This->ImageHandle, Card);
  if (!EFI_ERROR(gBS->OpenProtocol(Card, &gEfiDhcp4ServiceBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                   This->ImageHandle, Card, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Binding->DestroyChild(Binding, Child);
  }
  return Status;
}
