#pragma once
// A TCP port for a server under test.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace varnex::test {

// True when a socket could be bound to `port` on the loopback address just
// now (with SO_REUSEADDR, as the servers under test bind).
inline bool tcpPortBindable(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int on = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

// A TCP port that was free a moment ago. It is taken below the kernel's
// ephemeral range (32768 and up), which outgoing connections draw their
// ports from, so that a client connecting elsewhere meanwhile (another test
// running in parallel) cannot take it before the server under test binds
// it; each process walks the range from a place of its own.
inline uint16_t freeTcpPort() {
  constexpr uint32_t kFirst = 20000;
  constexpr uint32_t kCount = 12000;
  static std::atomic<uint32_t> next{static_cast<uint32_t>(::getpid()) * 97u};
  for (uint32_t attempt = 0; attempt < kCount; ++attempt) {
    const auto port = static_cast<uint16_t>(kFirst + next.fetch_add(1) % kCount);
    if (tcpPortBindable(port)) return port;
  }
  return 0;
}

}  // namespace varnex::test
