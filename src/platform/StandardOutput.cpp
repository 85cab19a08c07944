#include "platform/StandardOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace varnex::platform {
namespace {

std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

// One write on `fd` with SIGPIPE held back on this thread: a pipe whose
// reader has gone gives EPIPE, and the signal it raised is taken back.
ssize_t writeWithoutSigpipe(int fd, const char* text, size_t length) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n;
  do {
    n = ::write(fd, text, length);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const timespec none{0, 0};
    (void)sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

bool writeStandardOutput(const char* text, size_t length) {
  if (length == 0) return true;
  std::lock_guard<std::mutex> guard(outputLock());
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0) return false;
  if (S_ISSOCK(info.st_mode)) {
    return ::send(STDOUT_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // A second open of the same pipe or terminal is non-blocking without
    // changing the mode of the descriptor the process shares with others.
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const ssize_t n = writeWithoutSigpipe(fd, text, length);
    ::close(fd);
    return n == static_cast<ssize_t>(length);
  }
  return writeWithoutSigpipe(STDOUT_FILENO, text, length) == static_cast<ssize_t>(length);
}

bool printStandardOutput(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n < 0) return false;
  const size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // Not through stdio: its lock may be held by a thread that is blocked on a
  // full pipe.
  return writeStandardOutput(text, length);
}

}  // namespace varnex::platform
