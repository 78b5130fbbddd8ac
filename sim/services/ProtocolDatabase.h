// The handle and protocol database.
//
// Handles are kept in creation order (AllHandles), each protocol's
// interfaces in install order (ByProtocol). A protocol-arrival
// registration holds a position in its protocol's interface list that
// starts at the head, so after the registration's event has been signalled
// once, LocateHandle(ByRegisterNotify) hands back the instances installed
// before the registration one per call and then every later one exactly
// once. Installing an interface signals every registration of its
// protocol, also when the interface is gone again before the notify
// function runs.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Machine.h"

namespace sim {

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(Machine &M) : m_machine(M) {}

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                      EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                        VOID *Interface);
  // Pairs of (GUID, interface); installs all or none.
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle,
                             const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE Handle,
                               const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event,
                                    VOID **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                          VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                              EFI_HANDLE *Device);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                           EFI_HANDLE ControllerHandle);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                     UINTN *EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                UINTN *ProtocolBufferCount);
  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                  EFI_HANDLE ChildHandle);

  //
  // For the platform and tests.
  //
  bool IsHandle(EFI_HANDLE Handle) const;
  // The interface of the protocol on the handle, or nullptr.
  VOID *Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  std::vector<EFI_HANDLE> AllHandleList() const;
  size_t HandleCount() const { return m_handles.size(); }
  // A simulated driver's part in ConnectController: called for the
  // controller when it is connected (may create child handles, which it
  // records with AddChild so that a recursive connect reaches them).
  using ConnectFunction = std::function<EFI_STATUS(EFI_HANDLE Controller)>;
  void SetConnectBehavior(EFI_HANDLE Controller, ConnectFunction Function);
  void AddChild(EFI_HANDLE Controller, EFI_HANDLE Child);
  // Every install made by images (not by the platform), in order.
  struct InstallRecord {
    EFI_GUID Protocol;
    EFI_HANDLE Handle;
    EFI_HANDLE Image;  // the image whose code installed it
  };
  const std::vector<InstallRecord> &ImageInstalls() const { return m_imageInstalls; }
  const std::vector<std::string> &ConnectLog() const { return m_connectLog; }

  // A closed event's registrations go with it.
  void UnregisterEvent(EFI_EVENT Event);

  // Drops every handle (power-off).
  void Reset();

 private:
  struct Handle;
  struct ProtocolEntry;
  struct OpenRecord {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    UINT32 OpenCount;
  };
  struct Interface {
    Handle *Owner;
    ProtocolEntry *Entry;
    VOID *Pointer;
    std::vector<OpenRecord> Opens;
  };
  struct Registration {
    uint64_t Magic;
    ProtocolEntry *Entry;
    EFI_EVENT Event;
    // The last interface handed out; nullptr: before the first one.
    Interface *Position;
  };
  struct ProtocolEntry {
    EFI_GUID Guid;
    std::list<Interface *> Interfaces;
    std::vector<std::unique_ptr<Registration>> Registrations;
  };
  struct Handle {
    EFI_HANDLE Value;
    uint64_t Id;
    std::vector<std::unique_ptr<Interface>> Interfaces;
    std::vector<EFI_HANDLE> Children;
  };

  Handle *LookupHandle(EFI_HANDLE Value) const;
  ProtocolEntry *LookupEntry(const EFI_GUID &Guid) const;
  ProtocolEntry &EntryFor(const EFI_GUID &Guid);
  Interface *FindInterface(Handle *H, const EFI_GUID &Guid) const;
  Registration *LookupRegistration(VOID *Key) const;
  void RemoveFromEntry(Interface *I);
  void RemoveInterface(Handle *H, Interface *I);
  void NotifyRegistrations(ProtocolEntry &Entry);
  Interface *NextForRegistration(Registration *R, bool Advance);
  EFI_STATUS CollectHandles(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                            VOID *SearchKey, std::vector<EFI_HANDLE> &Out);
  EFI_STATUS ConnectOne(EFI_HANDLE Controller, BOOLEAN Recursive, int Depth);

  Machine &m_machine;
  std::map<EFI_HANDLE, std::unique_ptr<Handle>> m_handlesByValue;
  std::vector<Handle *> m_handles;  // creation order
  std::vector<std::unique_ptr<ProtocolEntry>> m_entries;
  uint64_t m_nextHandleId = 1;
  std::map<EFI_HANDLE, ConnectFunction> m_connectBehaviors;
  std::vector<InstallRecord> m_imageInstalls;
  std::vector<std::string> m_connectLog;
};

}  // namespace sim
