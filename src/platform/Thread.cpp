/*
 * Launches detached threads and turns the standard library's creation error into a false result.
 */
#include "platform/Thread.h"

#include <system_error>
#include <thread>

namespace varnex::platform {

bool startThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace varnex::platform
