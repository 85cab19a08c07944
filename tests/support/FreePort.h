#pragma once
// A TCP port for a server under test.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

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

// Reserves `port` for this process among the test programs of the machine:
// a lock on a file named after the port, held until the process ends (the
// system lets it go then, however the process ends). False when another
// process holds it. Where no lock file can be made, the port counts as
// reserved and only the bind check guards it.
inline bool reserveTcpPort(uint16_t port) {
  static const std::string folder = [] {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "varnex-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path.string();
  }();
  const std::string file = folder + "/" + std::to_string(port);
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return true;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  return true;  // the descriptor stays open: the reservation lasts as long as the process
}

// A TCP port that was free a moment ago and that no other test program has
// taken. It is taken below the kernel's ephemeral range (32768 and up), which
// outgoing connections draw their ports from, so that a client connecting
// elsewhere meanwhile cannot take it before the server under test binds it;
// each process walks the range from a place of its own, and the reservation
// keeps two test programs that started a server each (which may take a while
// to bind, under the sanitizers) from being handed the same port.
inline uint16_t freeTcpPort() {
  constexpr uint32_t kFirst = 20000;
  constexpr uint32_t kCount = 12000;
  static std::atomic<uint32_t> next{static_cast<uint32_t>(::getpid()) * 97u};
  for (uint32_t attempt = 0; attempt < kCount; ++attempt) {
    const auto port = static_cast<uint16_t>(kFirst + next.fetch_add(1) % kCount);
    if (tcpPortBindable(port) && reserveTcpPort(port)) return port;
  }
  return 0;
}

}  // namespace varnex::test
