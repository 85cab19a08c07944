#pragma once
// Threads. A started thread runs detached; its owner learns of its end
// through flags of its own (the channels' running flags).

#include <functional>

namespace varnex::platform {

// Starts `body` on a new thread with the default stack size. Returns false
// when the thread could not be created.
bool startThread(std::function<void()> body);

}  // namespace varnex::platform
