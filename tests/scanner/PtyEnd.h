#pragma once
// One end of a pseudo-terminal line as a test sees it: opens a device path,
// writes text and reads CR-terminated lines with a real-time limit.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace varnex::test {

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
      struct pollfd p {fd_, POLLIN, 0};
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
      struct pollfd p {fd_, POLLIN, 0};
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
