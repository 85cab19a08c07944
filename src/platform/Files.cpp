#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Settings.h"

namespace varnex::platform {

std::string cardPath(const char* relative) {
  const std::string root = cardRoot();
  const bool needsSeparator = root.empty() || root.back() != '/';
  return (root.empty() ? std::string(".") : root) + (needsSeparator ? "/" : "") + relative;
}

std::FILE* openCardFile(const char* relative, const char* mode) {
  const std::string path = cardPath(relative);
  return std::fopen(path.c_str(), mode);
}

bool cardPathExists(const char* relative) {
  struct stat info{};
  return ::stat(cardPath(relative).c_str(), &info) == 0;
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
