#include "hostlink/RemoteCommands.h"

#include <cstring>
#include <string_view>

#include "core/Instrument.h"

namespace varnex::hostlink {

void setRemote(scpi::CommandContext& context) { context.instrument.hostLink.setRemoteMode(context.tag == RemoteOn); }

void testPostbox(scpi::CommandContext& context) {
  uint32_t newState = 0;
  uint32_t probe = 0;
  uint32_t commandPlusOne = 0;
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
  if (scpi::GetUnsigned(context.params[0], newState) != scpi::ParseStatus::Ok ||
      scpi::GetUnsigned(context.params[1], probe) != scpi::ParseStatus::Ok ||
      scpi::GetUnsigned(context.params[2], commandPlusOne) != scpi::ParseStatus::Ok ||
      scpi::GetText(context.params[3], text, length, quote) != scpi::ParseStatus::Ok) {
    return;
  }
  // A text parameter points into the dispatched line, which ends at its NUL:
  // the rest of the line runs from the parameter to there.
  const std::string_view toEndOfLine(text, std::strlen(text));
  context.instrument.hostLink.postbox.testScpi(newState, probe, commandPlusOne, toEndOfLine, context.reply);
}

}  // namespace varnex::hostlink
