/*
 * Carries IP packets between a Linux TUN device and PPPoE session frames on a simulated network
 * card, following a record that the platform publishes as a protocol. Look compares the record's
 * active byte with the TUN's state and calls Start or Stop, so the descriptor m_tun alone says
 * whether the bridge runs. Service, which has to be called repeatedly, looks at most once per
 * interval and then sends what the TUN holds. OnFrame is the way back, from card to TUN.
 */
#include "sim/devices/PppoeBridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/Protocol/KovaPppoeData.h"
#include "sim/devices/Network.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/TraceLog.h"

namespace sim {

namespace {

// An Ethernet payload of 1500 bytes less 6 for the PPPoE header and 2 for the PPP protocol field.
constexpr int kTunMtu = 1492;
// The simulator's UDP4 and TCP4 children mark their sockets from this
// value up (Network::NewMark); the bridge's table takes what their own
// tables leave.
constexpr uint32_t kChildMarks = 0x4B560000;
// Compares the upper 16 bits only, so one rule covers every mark from 0x4B560000 to 0x4B56FFFF.
// The bridge's table number lies just below that range and can't equal a child's own table.
constexpr uint32_t kChildMarkMask = 0xFFFF0000;
constexpr uint32_t kBridgeTable = 0x4B55FFFF;
constexpr Ticks kLookInterval = kTicksPerMillisecond;

// Start adds this rule and Stop turns the same text into its deletion, so both name the same mark,
// mask and table.
std::string MarkRule() {
  return "rule add fwmark " + std::to_string(kChildMarks) + "/" + std::to_string(kChildMarkMask) + " table " +
         std::to_string(kBridgeTable);
}

}  // namespace

PppoeBridge::~PppoeBridge() { Stop(); }

// Looks the record up afresh on each call and returns null when no one has published it. The
// pointer leads into the platform's own data, so later changes show through it.
const uint8_t *PppoeBridge::Record() {
  VOID *Data = nullptr;
  PlatformScope Scope;
  if (EFI_ERROR(m_card.M().BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&gKovaPppoeDataGuid), nullptr,
                                                          &Data))) {
    return nullptr;
  }
  return static_cast<const uint8_t *>(Data);
}

void PppoeBridge::Look() {
  m_looked = true;
  m_lastLook = m_card.M().Now();
  const uint8_t *R = Record();
  bool On = R != nullptr && R[kPppoeDataActive] == 1;
  // A failed Start leaves the bridge inactive, so the next look tries again. The copy comes first
  // because Start's trace line prints the session id from m_record.
  if (On && !Active()) {
    std::memcpy(m_record, R, sizeof(m_record));
    Start();
  } else if (!On && Active()) {
    Stop();
  } else if (On) {
    std::memcpy(m_record, R, sizeof(m_record));
  }
}

void PppoeBridge::Service() {
  // Without m_looked, a first call early in virtual time would be taken for one that follows a
  // recent look.
  if (!m_looked || m_card.M().Now() - m_lastLook >= kLookInterval) {
    Look();
  }
  if (!Active()) {
    return;
  }
  uint8_t Packet[2048];
  // At most 64 packets a call, so steady traffic can't hold the simulator here. The descriptor
  // doesn't block: an empty TUN gives -1 and ends the loop.
  for (int K = 0; K < 64; K++) {
    ssize_t Got = read(m_tun, Packet, sizeof(Packet));
    if (Got <= 0) {
      break;
    }
    if (Got > kTunMtu) {
      continue;
    }
    // Every field from the record at its offset, as it stands now.
    const uint8_t *R = Record();
    if (R == nullptr || R[kPppoeDataActive] != 1) {
      break;
    }
    // 14 bytes of Ethernet header, 6 of PPPoE and 2 of PPP protocol come before the packet.
    std::vector<uint8_t> Frame(22 + static_cast<size_t>(Got));
    std::memcpy(Frame.data(), R + kPppoeDataServerAddress, 6);
    std::memcpy(Frame.data() + 6, R + kPppoeDataClientAddress, 6);
    // The record holds this number low byte first while the wire wants the high byte first, hence
    // the swap. The session id below is copied byte for byte.
    uint16_t EtherType = static_cast<uint16_t>(R[kPppoeDataEtherType] | (R[kPppoeDataEtherType + 1] << 8));
    Frame[12] = static_cast<uint8_t>(EtherType >> 8);
    Frame[13] = static_cast<uint8_t>(EtherType);
    Frame[14] = R[kPppoeDataVersionType];
    Frame[15] = R[kPppoeDataCode];
    Frame[16] = R[kPppoeDataSessionId];
    Frame[17] = R[kPppoeDataSessionId + 1];
    // The PPPoE length counts the PPP protocol field too: a packet of 1492 bytes gives 1494, sent
    // as 05 D6.
    uint16_t Length = static_cast<uint16_t>(Got + 2);
    Frame[18] = static_cast<uint8_t>(Length >> 8);
    Frame[19] = static_cast<uint8_t>(Length);
    uint16_t Protocol = static_cast<uint16_t>(R[kPppoeDataPppProtocol] | (R[kPppoeDataPppProtocol + 1] << 8));
    Frame[20] = static_cast<uint8_t>(Protocol >> 8);
    Frame[21] = static_cast<uint8_t>(Protocol);
    std::memcpy(Frame.data() + 22, Packet, static_cast<size_t>(Got));
    m_card.SendFrame(Frame.data(), Frame.size());
  }
}

void PppoeBridge::OnFrame(const uint8_t *F, size_t Length) {
  if (!Active() || Length < 22) {
    return;
  }
  const uint8_t *R = Record();
  if (R == nullptr) {
    return;
  }
  bool Ours = F[12] == 0x88 && F[13] == 0x64 && F[15] == 0 && std::memcmp(F + 6, R + kPppoeDataServerAddress, 6) == 0 &&
              std::memcmp(F, R + kPppoeDataClientAddress, 6) == 0 && F[16] == R[kPppoeDataSessionId] &&
              F[17] == R[kPppoeDataSessionId + 1] && F[20] == 0x00 && F[21] == 0x21;
  // The length comes from the header, not from the frame, because short Ethernet frames are
  // padded. With a length of 30 in a 60-byte frame, 28 bytes go to the TUN and the 10 of padding
  // are dropped.
  size_t PppoeLength = static_cast<size_t>((F[18] << 8) | F[19]);
  if (!Ours || PppoeLength < 2 || 20 + PppoeLength > Length) {
    return;
  }
  ssize_t Written = write(m_tun, F + 22, PppoeLength - 2);
  (void)Written;
}

bool PppoeBridge::AddAddress(const std::string &Address) {
  return Active() && RunIp("addr add " + Address + "/32 dev " + m_name);
}

void PppoeBridge::Descriptors(std::vector<pollfd> &Out) const {
  if (Active()) {
    Out.push_back({m_tun, POLLIN, 0});
  }
}

void PppoeBridge::Start() {
  int Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    m_card.M().Trace().Fault("PPPoE bridge: no TUN device (%s)", std::strerror(errno));
    return;
  }
  ifreq Request = {};
  // IFF_NO_PI leaves out the kernel's 4-byte prefix, so reads and writes start at the IP header.
  Request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The doubled percent sign leaves "kpppoe%d" in the request. The kernel puts a free number there
  // and writes the final name back, which is why m_name is read after the ioctl.
  std::snprintf(Request.ifr_name, sizeof(Request.ifr_name), "kpppoe%%d");
  if (ioctl(Fd, TUNSETIFF, &Request) != 0) {
    m_card.M().Trace().Fault("PPPoE bridge: TUNSETIFF failed (%s)", std::strerror(errno));
    close(Fd);
    return;
  }
  m_tun = Fd;
  m_name = Request.ifr_name;
  // The link must be up before the route, since the kernel refuses a route through a device that
  // is down.
  RunIp("link set " + m_name + " mtu " + std::to_string(kTunMtu) + " up");
  RunIp("route add default dev " + m_name + " table " + std::to_string(kBridgeTable));
  RunIp(MarkRule());
  m_card.M().Trace().Addf("network", "PPPoE bridge %s up for session %02x%02x", m_name.c_str(),
                          m_record[kPppoeDataSessionId], m_record[kPppoeDataSessionId + 1]);
}

void PppoeBridge::Stop() {
  if (m_tun < 0) {
    return;
  }
  std::string Rule = MarkRule();
  // Drops the 8 characters of "rule add" and keeps the rest. The rule isn't tied to the device, so
  // it has to be deleted by hand.
  RunIp("rule del" + Rule.substr(std::string("rule add").size()));
  // The device, its addresses and its route go with the descriptor.
  close(m_tun);
  m_tun = -1;
  m_card.M().Trace().Addf("network", "PPPoE bridge %s down", m_name.c_str());
}

}  // namespace sim
