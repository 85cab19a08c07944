#pragma once
// One client connection to an instrument's command server over loopback,
// for tests and benchmarks that talk to varnex-host as a remote user does;
// and the reading of one socket that they share: until a text came or the
// other end closed.

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/Socket.h"
#include "support/PollUntil.h"

namespace varnex::test {

// Appends what arrives on `socket` to `into` until `until` stands in it, the
// other end closes or `limit` passes; with `until` empty, until the other end
// closes or `limit` passes.
inline void receiveInto(platform::Socket socket, std::string& into, std::string_view until,
                        std::chrono::milliseconds limit = kRealLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while ((until.empty() || into.find(until) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    if (platform::waitReadable(socket, 20000) != platform::SocketWait::Ready) continue;
    char data[4096];
    const ptrdiff_t n = platform::receiveBytes(socket, data, sizeof data);
    if (n <= 0) break;
    into.append(data, static_cast<size_t>(n));
  }
}

// What arrives on `socket` until the other end closes or `limit` passes.
inline std::string receiveUntilClosed(platform::Socket socket, std::chrono::milliseconds limit = kRealLimit) {
  std::string all;
  receiveInto(socket, all, {}, limit);
  return all;
}

// Sends `line` (its CR included) on a new connection to `port` and returns
// what came back until a CR was among it or the connection closed ("" when
// it could not connect or send).
inline std::string askOnce(uint32_t port, const std::string& line, std::chrono::milliseconds limit = kRealLimit) {
  platform::Socket s = platform::connectLoopback(static_cast<uint16_t>(port));
  if (s == platform::kInvalidSocket) return "";
  std::string reply;
  if (::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
    receiveInto(s, reply, "\r", limit);
  platform::closeSocket(s);
  return reply;
}

// The whole answer (status line, head and body) to GET `path` on a
// connection of its own to the HTTP server on `port`, which closes it
// ("" when it could not connect or send).
inline std::string httpGet(uint32_t port, const std::string& path, std::chrono::milliseconds limit = kRealLimit) {
  platform::Socket s = platform::connectLoopback(static_cast<uint16_t>(port));
  if (s == platform::kInvalidSocket) return "";
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    answer = receiveUntilClosed(s, limit);
  platform::closeSocket(s);
  return answer;
}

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
    receiveInto(socket_, pending_, end, limit);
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
