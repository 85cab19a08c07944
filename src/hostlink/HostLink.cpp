#include "hostlink/HostLink.h"

#include <cstdint>

namespace varnex::hostlink {

int32_t leadingInteger(std::string_view text) noexcept {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT64_C(2147483648)) value = INT64_C(2147483648);
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool HostLink::checkProbeIndex(platform::CriticalSection& commandLock, TextBuffer& reply, uint32_t probe) {
  if (!remoteMode.load()) {
    reply.append("Error: Command not available (Varnex not in REMote mode)\r");
    return false;
  }
  if (probe == 0) {
    reply.append("Error: Invalid probe index\r");
    return false;
  }
  if (probe > kMaxProbeIndex) {
    reply.append("Error: Maximum probe index = 127\r");
    return false;
  }
  Text128 answer;
  {
    HostExchange count(postbox, commandLock, reply, PostboxCommand::COUNT_Q, 0, "");
    if (!count.succeeded()) return false;
    TextBuffer into = answer.buffer();
    count.appendResponse(into);
  }
  const int32_t probes = leadingInteger(answer.view());
  if (static_cast<int64_t>(probe) > probes) {
    reply.appendf("Error: Probe not found (only %d probes in database)\r", probes);
    return false;
  }
  return true;
}

}  // namespace varnex::hostlink
