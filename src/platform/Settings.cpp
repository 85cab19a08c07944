/*
 * Supplies process-wide settings from environment variables, with a default where a variable is
 * unset or empty. The time scale and the card root are kept in function-local statics filled on
 * first use, and a mutex guards the root because it can be replaced later.
 */
#include "platform/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace varnex::platform {
namespace {

double readTimeScale() {
  const char* text = std::getenv("VARNEX_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  // The range test is negated so that NaN, which fails every comparison, is rejected too. Text
  // such as "2x" fails because parsing stops before its end.
  if (errno != 0 || end == text || *end != '\0' || !(value >= kMinTimeScale && value <= kMaxTimeScale)) {
    std::printf("VARNEX_TIME_SCALE is not a number from 0.001 to 1000000; using 1\r\n");
    std::fflush(stdout);
    return 1.0;
  }
  return value;
}

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}

std::string& rootStorage() {
  static std::string root = [] {
    const char* text = std::getenv("VARNEX_CARD_ROOT");
    return std::string(text != nullptr && *text != '\0' ? text : ".");
  }();
  return root;
}

}  // namespace

double timeScale() {
  static const double scale = readTimeScale();
  return scale;
}

std::string cardRoot() {
  std::lock_guard<std::mutex> guard(rootMutex());
  // The copy is made while the lock is held, so a later override cannot change a caller's string.
  return rootStorage();
}

void overrideCardRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(rootMutex());
  rootStorage() = root;
}

std::string comDevicePath(unsigned number) {
  std::string name = "VARNEX_COM" + std::to_string(number);
  const char* text = std::getenv(name.c_str());
  if (text != nullptr && *text != '\0') return text;
  // Ports count from 1 and devices from 0, so port 3 gives /dev/ttyS2; 0 is handled apart because
  // the unsigned subtraction would wrap.
  return "/dev/ttyS" + std::to_string(number == 0 ? 0 : number - 1);
}

}  // namespace varnex::platform
