// The platform's network driver over the KovaPppoeData record: while the
// record's active byte is 1, IP packets from a TUN device in the
// simulator's namespace (MTU 1492) go out as PPPoE session frames on the
// card, built from the record's fields alone, and the session's IP frames
// from the concentrator come back into the TUN. A wrong record layout
// therefore shows as traffic that never arrives.
//
// UDP4 and TCP4 children configured with a /32 mask while the bridge runs
// take the TUN: their station address goes there, and a policy rule sends
// the simulator's marked sockets through it when their own table has no
// route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Machine.h"

struct pollfd;

namespace sim {

class NetworkCard;

class PppoeBridge {
 public:
  explicit PppoeBridge(NetworkCard &Card) : m_card(Card) {}
  ~PppoeBridge();
  PppoeBridge(const PppoeBridge &) = delete;
  PppoeBridge &operator=(const PppoeBridge &) = delete;

  bool Active() const { return m_tun >= 0; }
  // Reads the record (now and then) and starts or stops; moves packets
  // from the TUN to the card.
  void Service();
  // A frame the card received.
  void OnFrame(const uint8_t *Frame, size_t Length);
  // Reads the record now (a child configures between two looks).
  void Look();
  // A station address for the TUN (a /32 child's).
  bool AddAddress(const std::string &Address);
  void Descriptors(std::vector<struct pollfd> &Out) const;

 private:
  const uint8_t *Record();
  void Start();
  void Stop();

  NetworkCard &m_card;
  int m_tun = -1;
  std::string m_name;
  uint8_t m_record[22] = {};  // the fields as last looked at (for the trace)
  Ticks m_lastLook = 0;
  bool m_looked = false;
};

}  // namespace sim
