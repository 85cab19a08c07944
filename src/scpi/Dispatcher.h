#pragma once
// The command dispatcher: the one operation every command channel calls with
// each received line.

#include <cstdint>

#include "core/MeasurementSetup.h"
#include "platform/Sync.h"

namespace varnex::scpi {

// The process-wide command lock; created on the first call (also when several
// threads make it together), never destroyed.
platform::CriticalSection& GetCommandLock();

// Takes `lock`, cuts `line` (NUL-terminated, its CR still attached) into
// commands, runs each command's action or appends its parse error, and
// releases the lock. `reply` holds an empty text on entry and gets every
// reply of the line, bounded by *replyCapacity.
void CommandDispatcher(platform::CriticalSection& lock, const char* line, MeasurementSetup& setup, char* reply,
                       const uint32_t* replyCapacity);

}  // namespace varnex::scpi
