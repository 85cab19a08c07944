#include "hostlink/MonitorCapture.h"

#include <cstring>

#include "base/Replies.h"
#include "platform/CommandWait.h"
#include "platform/Time.h"

namespace varnex::hostlink {

namespace {

constexpr size_t kTextLimit = sizeof(Text128::data) - 1;

// A text of the host application, read up to one byte past what a field
// keeps (anything beyond is cut anyway).
std::string_view reportText(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, kTextLimit + 1));
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void joinReport(std::string_view first, std::string_view second, Text128& out) {
  char joined[2 * (kTextLimit + 1) + 2];
  const size_t a = first.size() < kTextLimit + 1 ? first.size() : kTextLimit + 1;
  const size_t b = second.size() < kTextLimit + 1 ? second.size() : kTextLimit + 1;
  if (a > 0) std::memcpy(joined, first.data(), a);
  joined[a] = ',';
  if (b > 0) std::memcpy(joined + a + 1, second.data(), b);
  size_t length = a + 1 + b;
  if (length > kTextLimit) {
    // joined[kTextLimit] is the first byte dropped. When it continues a
    // character, that character's lead byte (at most three bytes back) goes
    // too; bytes that are not UTF-8 get a plain cut.
    length = kTextLimit;
    size_t lead = length;
    while (lead > 0 && length - lead < 3 && isContinuationByte(joined[lead])) --lead;
    if (lead < length && (static_cast<unsigned char>(joined[lead]) & 0xC0) == 0xC0) length = lead;
  }
  out.set(std::string_view(joined, length));
}

bool MonitorCapture::passedOver(uint32_t channel, uint32_t last, uint32_t awaited) noexcept {
  return (channel <= last && awaited < channel) || (channel <= last && awaited > last) ||
         (last < awaited && awaited < channel);
}

void MonitorCapture::report(uint32_t channel, const char* first, const char* second) {
  if (channel == 0) return;
  std::lock_guard<std::mutex> guard(slotLock_);
  const uint32_t last = lastReportedChannel.load(std::memory_order_relaxed);
  for (Waiter& waiter : waiters_) {
    if (!waiter.taken || !waiter.awaiting) continue;
    if (waiter.channel == channel) {
      joinReport(reportText(first), reportText(second), waiter.text);
      waiter.awaiting = false;
    } else if (last != 0 && passedOver(channel, last, waiter.channel)) {
      waiter.text.set(replies::kChannelNotEnabled);
    }
  }
  lastReportedChannel.store(channel, std::memory_order_release);
}

bool MonitorCapture::isWaiting(uint32_t channel) const {
  std::lock_guard<std::mutex> guard(slotLock_);
  for (const Waiter& waiter : waiters_) {
    if (waiter.taken && waiter.awaiting && waiter.channel == channel) return true;
  }
  return false;
}

size_t MonitorCapture::waiterCount() const {
  std::lock_guard<std::mutex> guard(slotLock_);
  size_t count = 0;
  for (const Waiter& waiter : waiters_) count += waiter.taken ? 1 : 0;
  return count;
}

void MonitorCapture::monitor(scpi::CommandLock& commandLock, uint32_t channel, uint32_t timeoutSeconds,
                             TextBuffer& reply) {
  {
    const scpi::CommandLockPause pause(commandLock);
    awaitReport(channel, timeoutSeconds, reply);
  }
  reply.append(replies::kEnd);
}

void MonitorCapture::awaitReport(uint32_t channel, uint32_t timeoutSeconds, TextBuffer& reply) {
  platform::CommandWait& wait = platform::currentCommandWait();
  const int64_t pauseMicroseconds = platform::scaledMicroseconds(kPauseMs);
  if (channel == 0) {
    // No report has channel 0: one pause and a lone CR.
    (void)wait.pause(pauseMicroseconds);
    return;
  }

  Waiter* slot = nullptr;
  {
    std::lock_guard<std::mutex> guard(slotLock_);
    for (Waiter& waiter : waiters_) {
      if (waiter.taken) continue;
      waiter.taken = true;
      waiter.channel = channel;
      waiter.awaiting = true;
      waiter.text.clear();
      slot = &waiter;
      break;
    }
  }
  const uint32_t start = platform::tickCount();
  const uint64_t limitMs = 1000ull * timeoutSeconds;

  // Appends the slot's text when a report has decided it.
  auto takeCapture = [&]() {
    std::lock_guard<std::mutex> guard(slotLock_);
    if (slot->text.empty()) return false;
    reply.append(slot->text.view());
    return true;
  };

  bool captured = false;
  if (slot != nullptr) {
    for (;;) {
      if ((captured = takeCapture())) break;
      if (!wait.pause(pauseMicroseconds)) break;
      if (platform::elapsedSince(start) >= limitMs) break;
    }
    // A report that came during the last pause still counts.
    if (!captured) captured = takeCapture();
    std::lock_guard<std::mutex> guard(slotLock_);
    slot->taken = false;
    slot->awaiting = false;
  }
  if (!captured) reply.append(replies::kMonitorTimeout);
}

}  // namespace varnex::hostlink
