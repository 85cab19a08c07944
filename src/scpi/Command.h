#pragma once
// What a command handler receives from the dispatcher.

#include <cstdint>

#include "core/MeasurementSetup.h"
#include "base/TextBuffer.h"
#include "platform/Sync.h"
#include "scpi/Parser.h"

namespace varnex::scpi {

struct CommandContext {
  // The command lock, held during the call. A handler that waits for the
  // host application or for a report leaves it while it waits and enters it
  // again before it returns, so the dispatcher's release still matches.
  platform::CriticalSection& lock;
  // The channel's reply buffer; handlers only append to it.
  TextBuffer& reply;
  // The command's four parsed parameters; read them through the accessors.
  const ParamValue* params;
  // The first suffix value of the header (1 when the keyword has no digits).
  uint32_t suffix;
  // The calling channel's own setup.
  MeasurementSetup& setup;
};

using CommandHandler = void (*)(CommandContext& context);

}  // namespace varnex::scpi
