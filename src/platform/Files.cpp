#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Settings.h"

namespace varnex::platform {
namespace {

// The open(2) flags of an fopen mode the card files use; -1 for any other.
int openFlags(const char* mode) {
  if (std::strcmp(mode, "r") == 0) return O_RDONLY;
  if (std::strcmp(mode, "w") == 0) return O_WRONLY | O_CREAT;  // emptied once known to be a file
  if (std::strcmp(mode, "a") == 0) return O_WRONLY | O_CREAT | O_APPEND;
  if (std::strcmp(mode, "a+") == 0) return O_RDWR | O_CREAT | O_APPEND;
  return -1;
}

bool isRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string cardPath(const char* relative) {
  const std::string root = cardRoot();
  const bool needsSeparator = root.empty() || root.back() != '/';
  return (root.empty() ? std::string(".") : root) + (needsSeparator ? "/" : "") + relative;
}

std::FILE* openCardFile(const char* relative, const char* mode) {
  const int flags = openFlags(mode);
  if (flags < 0) return nullptr;
  const std::string path = cardPath(relative);
  // Opened without blocking, so that a FIFO or a device at the path cannot
  // hold the caller in open(); only a regular file is used.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  const int status = ::fcntl(fd, F_GETFL);
  const bool usable = isRegularFile(fd) && status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 &&
                      (std::strcmp(mode, "w") != 0 || ::ftruncate(fd, 0) == 0);
  std::FILE* file = usable ? ::fdopen(fd, mode) : nullptr;
  if (file == nullptr) ::close(fd);
  return file;
}

bool cardPathExists(const char* relative) {
  struct stat info {};
  return ::stat(cardPath(relative).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool syncAndClose(std::FILE* file) {
  if (file == nullptr) return false;
  bool ok = std::fflush(file) == 0;
  ok = ::fsync(::fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

bool truncateCardFile(const char* relative, long size) {
  return size >= 0 && ::truncate(cardPath(relative).c_str(), static_cast<off_t>(size)) == 0;
}

}  // namespace varnex::platform
