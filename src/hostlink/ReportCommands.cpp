#include "hostlink/ReportCommands.h"

#include "core/Instrument.h"

namespace varnex::hostlink {

namespace {

// A text parameter as typed, cut to a text field's 127 characters and
// terminated (the parameter itself points into the line).
bool textField(const scpi::ParamValue& param, Text128& out) {
  const char* text = nullptr;
  uint8_t length = 0;
  char quote = 0;
  if (scpi::GetText(param, text, length, quote) != scpi::ParseStatus::Ok) return false;
  out.set(std::string_view(text, length));
  return true;
}

}  // namespace

void monitorQuery(scpi::CommandContext& context) {
  uint32_t timeoutSeconds = 0;
  if (scpi::GetUnsigned(context.params[0], timeoutSeconds) != scpi::ParseStatus::Ok) return;
  context.instrument.hostLink.monitorCapture.monitor(context.lock, context.suffix, timeoutSeconds, context.reply);
}

void reportReading(scpi::CommandContext& context) {
  Text128 first;
  Text128 second;
  if (!textField(context.params[0], first) || !textField(context.params[1], second)) return;
  context.instrument.hostLink.monitorCapture.report(context.suffix, first.c_str(), second.c_str());
}

}  // namespace varnex::hostlink
