#include "hostlink/HostLink.h"

#include <cstdint>

#include "base/Replies.h"

namespace varnex::hostlink {

namespace {
// The most characters of a text field.
constexpr size_t kTextLimit = sizeof(Text128::data) - 1;
}  // namespace

std::optional<int32_t> readLeadingInteger(std::string_view text) noexcept {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT64_C(2147483648)) value = INT64_C(2147483648);
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool HostLink::checkProbeIndex(scpi::CommandLock& commandLock, TextBuffer& reply, uint32_t probe) {
  if (!remoteMode.load()) {
    reply.append(replies::kNotInRemoteMode);
    return false;
  }
  if (probe == 0) {
    reply.append(replies::kInvalidProbeIndex);
    return false;
  }
  if (probe > kMaxProbeIndex) {
    reply.append(replies::kMaximumProbeIndex);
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
    reply.append(replies::kProbeNotFound);
    reply.appendf("%d", probes);
    reply.append(replies::kProbeNotFoundEnd);
    return false;
  }
  return true;
}

bool HostLink::storeProbeValue(scpi::CommandLock& commandLock, TextBuffer& reply, PostboxCommand code, int32_t probe,
                               std::string_view text) {
  if (probeDatabaseLocked.load()) {
    reply.append(replies::kProbeDatabaseLocked);
    return false;
  }
  if (!remoteMode.load()) {
    reply.append(replies::kNotInRemoteMode);
    return false;
  }
  HostExchange store(postbox, commandLock, reply, code, probe, text.substr(0, kTextLimit));
  if (!store.succeeded()) return false;
  // The host application answers a store it made with an empty text (a lone
  // CR); any other answer is why it refused the store, and goes to the reply.
  Text128 answer;
  TextBuffer into = answer.buffer();
  store.appendResponse(into);
  const std::string_view refusal = answer.view();
  if (refusal.empty() || refusal == "\r") return true;
  reply.append(refusal);
  if (refusal.back() != '\r') reply.append("\r");
  return false;
}

bool HostLink::queryProbeValue(scpi::CommandLock& commandLock, TextBuffer& out, PostboxCommand code, int32_t probe,
                               std::string_view text) {
  if (!remoteMode.load()) {
    out.append(replies::kNotInRemoteMode);
    return false;
  }
  HostExchange query(postbox, commandLock, out, code, probe, text);
  if (query.succeeded()) query.appendResponse(out);
  return query.succeeded();
}

}  // namespace varnex::hostlink
