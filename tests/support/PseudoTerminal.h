#pragma once
// Pseudo-terminals standing in for serial lines.
//
// PtyLine is a line of its own: the slave end is the COM port's device
// (VARNEX_COM<n> names it), the master end is the computer or scanner on the
// other side of the line. The pair keeps its own slave descriptor open, so
// the line stays up while ports open and close it.
//
// PtyEnd is one end of a line made elsewhere (a simulated scanner line, a
// pseudo-terminal of another process): it opens a device path, writes text
// and reads CR-terminated lines with a real-time limit.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "support/PollUntil.h"

namespace varnex::test {

class PtyLine {
 public:
  PtyLine() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
    // The line keeps the terminal's default settings (echo, canonical lines,
    // CR/LF translation) until a port opens it: raw mode is the port's task.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyLine() {
    ::close(master_);
    ::close(slave_);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  // Makes this line COM port `number` of the process.
  void becomeComPort(unsigned number) const {
    ::setenv(("VARNEX_COM" + std::to_string(number)).c_str(), path_.c_str(), 1);
  }

  // Sends bytes from the far end of the line.
  void send(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, 10);
      }
    }
  }

  // Everything the port has sent until `crCount` CRs have arrived or `limit`
  // of real time has passed.
  std::string receive(int crCount = 1, std::chrono::milliseconds limit = kRealLimit) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    int crs = 0;
    while (crs < crCount) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char byte = 0;
      while (crs < crCount && ::read(master_, &byte, 1) == 1) {
        got.push_back(byte);
        if (byte == '\r') ++crs;
      }
    }
    return got;
  }

  // The next `count` bytes the port sends, or fewer when `limit` of real time
  // passes first.
  std::string receiveBytes(size_t count, std::chrono::milliseconds limit = kRealLimit) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 10) <= 0) continue;
      const size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
      const ssize_t n = ::read(master_, buffer, want);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Whatever the port has sent within `wait` of real time.
  std::string drain(std::chrono::milliseconds wait) const {
    std::this_thread::sleep_for(wait);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

  // Reads CR-ended lines until one begins with `prefix` (returned, CR
  // included) or `limit` of real time passes (""). Other lines are skipped.
  std::string lineStartingWith(const std::string& prefix, std::chrono::milliseconds limit = kRealLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t cr;
      while ((cr = pending_.find('\r')) != std::string::npos) {
        std::string line = pending_.substr(0, cr + 1);
        pending_.erase(0, cr + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd entry{master_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return "";
      char data[256];
      const ssize_t n = ::read(master_, data, sizeof(data));
      if (n <= 0) return "";
      pending_.append(data, static_cast<size_t>(n));
    }
  }

  // Sends `text` until a line beginning with `prefix` comes back (returned,
  // CR included) or `limit` of real time passes (""): bytes that arrive
  // before the channel has opened its port are purged by the open, so the
  // query is repeated until it is answered.
  std::string askUntilAnswered(const std::string& text, const std::string& prefix,
                               std::chrono::milliseconds limit = kRealLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string reply;
    while (reply.empty() && std::chrono::steady_clock::now() < end) {
      send(text);
      reply = lineStartingWith(prefix, std::chrono::milliseconds(250));
    }
    return reply;
  }

  // Bytes sent to the port that it has not read yet.
  int unreadByPort() const {
    int n = 0;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string pending_;  // read by lineStartingWith after the line it returned
};

class PtyEnd {
 public:
  explicit PtyEnd(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  }
  ~PtyEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyEnd(const PtyEnd&) = delete;
  PtyEnd& operator=(const PtyEnd&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  bool write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `lines` CRs have arrived or `realMs` has passed; returns what
  // arrived (including any bytes after the last CR read in the same chunk).
  std::string readLines(int lines, int realMs) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    int seen = 0;
    while (seen < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      while (seen < lines && ::read(fd_, &c, 1) == 1) {
        text += c;
        if (c == '\r') ++seen;
      }
    }
    return text;
  }

  // Everything that arrives within `realMs`.
  std::string readFor(int realMs) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int fd_ = -1;
};

}  // namespace varnex::test
