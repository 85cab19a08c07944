#pragma once
// One client connection to an instrument's command server over loopback,
// for tests and benchmarks that talk to varnex-host as a remote user does.

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "platform/Socket.h"
#include "support/PollUntil.h"

namespace varnex::test {

class ScpiClient {
 public:
  // The reply of the TEST command, which `ask` puts after every line so that
  // a line whose commands reply nothing still has an end to wait for.
  static constexpr const char* kMarker = "YOU TYPED TEST!\r";

  // Connects, retrying while the server is not listening yet.
  explicit ScpiClient(uint32_t port) {
    eventually([&] {
      socket_ = platform::connectLoopback(static_cast<uint16_t>(port));
      return socket_ != platform::kInvalidSocket;
    });
    if (socket_ != platform::kInvalidSocket) (void)platform::setNoDelay(socket_, true);
  }
  ~ScpiClient() { platform::closeSocket(socket_); }
  ScpiClient(const ScpiClient&) = delete;
  ScpiClient& operator=(const ScpiClient&) = delete;

  bool connected() const { return socket_ != platform::kInvalidSocket; }

  // Sends `line` followed by the marker command and returns the replies of
  // the line without the marker ("<no reply>" when it did not come in time).
  std::string ask(const std::string& line, std::chrono::milliseconds limit = kRealLimit) {
    return exchange(line + ";TEST\r", kMarker, limit);
  }

  // Sends `line` (its CR included) as it is and returns everything up to and
  // including the first CR of the reply ("<no reply>" when none came).
  std::string askRaw(const std::string& line, std::chrono::milliseconds limit = kRealLimit) {
    return exchange(line, "\r", limit, true);
  }

 private:
  std::string exchange(const std::string& text, const std::string& end, std::chrono::milliseconds limit,
                       bool keepEnd = false) {
    if (::send(socket_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return "<send failed>";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending_.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (platform::waitReadable(socket_, 20000) != platform::SocketWait::Ready) continue;
      char data[1024];
      const ptrdiff_t n = platform::receiveBytes(socket_, data, sizeof data);
      if (n <= 0) break;
      pending_.append(data, static_cast<size_t>(n));
    }
    const size_t at = pending_.find(end);
    if (at == std::string::npos) return "<no reply>";
    const std::string reply = pending_.substr(0, keepEnd ? at + end.size() : at);
    pending_.erase(0, at + end.size());
    return reply;
  }

  platform::Socket socket_ = platform::kInvalidSocket;
  std::string pending_;
};

}  // namespace varnex::test
