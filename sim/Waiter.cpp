/*
 * Collects descriptors from registered owners, polls them in one call and maps the ready ones back
 * to their owners.
 */
#include "sim/Waiter.h"

#include <poll.h>

#include <algorithm>

namespace sim {

void Waiter::Add(const void *Owner, Source Descriptors) {
  // Adding an owner again replaces its source, so an owner has one entry.
  Remove(Owner);
  m_sources.emplace_back(Owner, std::move(Descriptors));
}

void Waiter::Remove(const void *Owner) {
  m_sources.erase(std::remove_if(m_sources.begin(), m_sources.end(), [Owner](const auto &S) { return S.first == Owner; }),
                  m_sources.end());
}

std::vector<const void *> Waiter::Wait(int TimeoutMs, const void *Only) const {
  std::vector<pollfd> Fds;
  std::vector<const void *> OwnerOf;
  for (const auto &[Owner, Descriptors] : m_sources) {
    if (Only != nullptr && Owner != Only) {
      continue;
    }
    Descriptors(Fds);
    // Only the new slots take Owner, which keeps OwnerOf index for index with Fds.
    OwnerOf.resize(Fds.size(), Owner);
  }
  std::vector<const void *> Ready;
  if (::poll(Fds.empty() ? nullptr : Fds.data(), Fds.size(), TimeoutMs) <= 0) {
    return Ready;
  }
  for (size_t K = 0; K < Fds.size(); K++) {
    // An owner with several ready descriptors is listed once.
    if (Fds[K].revents != 0 && std::find(Ready.begin(), Ready.end(), OwnerOf[K]) == Ready.end()) {
      Ready.push_back(OwnerOf[K]);
    }
  }
  return Ready;
}

}  // namespace sim
