// varnex-host under a service manager: --version, and the notify messages
// (READY=1 once it serves, STOPPING=1 when it stops) received on a stand-in
// for systemd's notify socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Socket.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/TestCard.h"

namespace varnex {
namespace {

// A datagram socket bound to a path, as systemd's NOTIFY_SOCKET is.
class NotifySocket {
 public:
  NotifySocket() : folder_(test::makeTempFolder("varnex-notify")), path_(folder_ + "/notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return;
    path_.copy(address.sun_path, path_.size());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next message, or "" when none came within the limit.
  std::string receive(std::chrono::milliseconds limit = test::kRealLimit) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return "";
    char data[512];
    const ssize_t n = ::recv(fd_, data, sizeof data, 0);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : "";
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotify, SaysReadyWhenServingAndStoppingWhenAskedToStop) {
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  const std::string state = test::makeTempFolder("varnex-host-state");
  const uint32_t port = test::freeTcpPort();
  test::HostProcess host({"--port", std::to_string(port), "--state", state, "--web-port", "0"},
                         {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_TRUE(host.started());
  const std::string ready = notify.receive();
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  // Ready means serving: the SCPI port takes a connection by then.
  platform::Socket client = platform::connectLoopback(static_cast<uint16_t>(port));
  EXPECT_NE(client, platform::kInvalidSocket);
  if (client != platform::kInvalidSocket) platform::closeSocket(client);
  host.signal(SIGTERM);
  const std::string stopping = notify.receive();
  EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
  EXPECT_EQ(host.waitForExit(), 0) << host.output;
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
}

TEST(ServiceNotify, VersionIsPrintedAndNothingStarts) {
  test::HostProcess host({"--version"});
  EXPECT_EQ(host.waitForExit(), 0);
  EXPECT_EQ(host.output, std::string("varnex-host ") + VARNEX_VERSION + "\n");
}

}  // namespace
}  // namespace varnex
