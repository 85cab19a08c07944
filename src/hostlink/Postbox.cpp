#include "hostlink/Postbox.h"

#include <array>
#include <chrono>
#include <cstring>
#include <iterator>

#include "base/Replies.h"
#include "hostlink/PostboxCommandNames.h"
#include "platform/Time.h"

namespace varnex::hostlink {

namespace {

static_assert(postbox::kCommandNames.size() == kPostboxCommandCount);

// The most bytes read from a text of the host application: one more than a
// 127-character field keeps, so that a longer text still counts as cut (and a
// longer name as unknown), and a buffer without a terminator is not read on
// without end.
constexpr size_t kHostTextReadLimit = 128;

std::string_view hostText(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, kHostTextReadLimit));
}

constexpr uint32_t code(PostboxState s) { return static_cast<uint32_t>(s); }

}  // namespace

std::string_view postboxCommandName(uint32_t c) noexcept { return postbox::commandName(c); }

uint32_t postboxCommandCode(std::string_view name) noexcept { return postbox::commandCode(name); }

void Postbox::postRequest(uint32_t c, int32_t probe, std::string_view text) {
  const platform::MutexGuard guard(fieldLock_);
  requestProbe = probe;
  requestCommand = c;
  requestParameter.set(text);
  postedRequests_.fetch_add(1, std::memory_order_acq_rel);
}

void Postbox::setPostboxState(uint32_t c) noexcept {
  postboxState.store(c <= code(PostboxState::FINISHED) ? c : code(PostboxState::FAILED), std::memory_order_release);
  wakeOnStateChange();
}

void Postbox::wakeOnStateChange() const {
  { const platform::MutexGuard guard(wakeLock_); }
  answerWake_.notifyAll();
  if (pollForCommand()) hostWake_.notifyAll();
}

void Postbox::readResponse(uint32_t& c, int32_t& probe, TextBuffer& out) const {
  const platform::MutexGuard guard(fieldLock_);
  c = responseCommand;
  probe = responseProbe;
  out.append(responseParameter.view());
}

TextStatus Postbox::commandName(uint32_t c, char* buffer, size_t capacity) noexcept {
  return copyText(buffer, capacity, postboxCommandName(c));
}

void Postbox::setResponse(std::string_view name, int32_t probe, std::string_view text) {
  const uint32_t c = commandCode(name);
  const platform::MutexGuard guard(fieldLock_);
  responseCommand = c;
  responseProbe = probe;
  responseParameter.set(text);
}

TextStatus Postbox::readRequest(char* command, size_t commandCapacity, int32_t& probe, char* parameter) const {
  const platform::MutexGuard guard(fieldLock_);
  if (command != nullptr) (void)commandName(requestCommand, command, commandCapacity);
  probe = requestProbe;
  return copyText(parameter, kHostTextCapacity, requestParameter.view());
}

void Postbox::claim(scpi::CommandLock& commandLock) {
  uint64_t ticket = 0;
  {
    const platform::MutexGuard guard(wakeLock_);
    ticket = nextTicket_++;
    if (ticket == nowServing_) return;
  }
  // Exchanges of other channels come first: wait for their end without the
  // command lock, which those channels need to finish.
  const scpi::CommandLockPause pause(commandLock);
  const platform::MutexGuard guard(wakeLock_);
  while (nowServing_ != ticket) turnWake_.wait(wakeLock_);
}

void Postbox::finishExchange() noexcept {
  postboxState.store(code(PostboxState::IDLE), std::memory_order_release);
  {
    const platform::MutexGuard guard(wakeLock_);
    ++nowServing_;
  }
  turnWake_.notifyAll();
}

uint64_t Postbox::queuedExchanges() const {
  const platform::MutexGuard guard(wakeLock_);
  return nextTicket_ - nowServing_;
}

uint32_t Postbox::awaitAnswer(scpi::CommandLock& commandLock) {
  // The host application may take as long as it likes; other channels' lines
  // run meanwhile. An answer wakes the wait at once; without a wake-up the
  // state is read again every kPollMs.
  const auto poll = std::chrono::microseconds(platform::scaledMicroseconds(kPollMs));
  uint32_t ended = 0;
  {
    const scpi::CommandLockPause pause(commandLock);
    const platform::MutexGuard guard(wakeLock_);
    while ((ended = state()) == code(PostboxState::PRIMED)) (void)answerWake_.waitFor(wakeLock_, poll);
  }
  return ended;
}

bool Postbox::askHost(scpi::CommandLock& commandLock, TextBuffer& reply, PostboxCommand command, int32_t probe,
                      std::string_view text) {
  claim(commandLock);
  const auto requested = static_cast<uint32_t>(command);
  postRequest(requested, probe, text);
  setPostboxState(code(PostboxState::PRIMED));
  const uint32_t ended = awaitAnswer(commandLock);

  bool ok = false;
  switch (ended) {
    case code(PostboxState::IDLE):
      reply.append(replies::kPostboxReturnedToIdle);
      break;
    case code(PostboxState::FAILED):
      reply.append(replies::kRequestFailed);
      break;
    case code(PostboxState::FINISHED): {
      uint32_t answered = 0;
      int32_t answeredProbe = 0;
      {
        const platform::MutexGuard guard(fieldLock_);
        answered = responseCommand;
        answeredProbe = responseProbe;
      }
      if (answered != requested) {
        reply.append(replies::kWrongCommandString);
        reply.append(commandName(answered));
        reply.append(replies::kWrongCommandStringEnd);
      } else if (probe != 0 && answeredProbe != probe) {
        reply.append(replies::kWrongProbeString);
        reply.append(replies::kWrongProbeReturned);
        reply.appendf("%i", answeredProbe);
        reply.append(replies::kWrongProbeReturnedEnd);
      } else {
        ok = true;
      }
      break;
    }
    default:
      break;
  }
  if (!ok) finishExchange();
  return ok;
}

bool Postbox::waitForCommand(uint32_t milliseconds) {
  const platform::MutexGuard guard(wakeLock_);
  if (hostCancelPending_) {
    hostCancelPending_ = false;
    return pollForCommand();
  }
  const uint64_t cancels = hostCancels_;
  ++hostWaiters_;
  if (milliseconds == platform::kInfinite) {
    while (!pollForCommand() && hostCancels_ == cancels) hostWake_.wait(wakeLock_);
  } else {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(platform::scaledMicroseconds(milliseconds));
    while (!pollForCommand() && hostCancels_ == cancels) {
      if (!hostWake_.waitUntil(wakeLock_, deadline)) break;
    }
  }
  --hostWaiters_;
  return pollForCommand();
}

void Postbox::cancelWaitForCommand() {
  {
    const platform::MutexGuard guard(wakeLock_);
    if (hostWaiters_ > 0) {
      ++hostCancels_;
    } else {
      hostCancelPending_ = true;
    }
  }
  hostWake_.notifyAll();
}

int32_t Postbox::getCommandStrings(char* command, char* probe, char* parameter) const {
  int32_t requested = 0;
  const TextStatus status = readRequest(command, kHostTextCapacity, requested, parameter);
  if (probe != nullptr) *probe = static_cast<char>(static_cast<uint8_t>(requested & 0xFF));
  return status;
}

void Postbox::setResponseStrings(const char* command, const char* probe, const char* parameter) {
  const int32_t answeredProbe = probe == nullptr ? 0 : static_cast<int8_t>(static_cast<unsigned char>(*probe));
  setResponse(hostText(command), answeredProbe, hostText(parameter));
  setPostboxState(code(PostboxState::FINISHED));
}

void Postbox::testScpi(uint32_t newState, uint32_t probe, uint32_t commandPlusOne, std::string_view textToEndOfLine,
                       TextBuffer& reply) {
  char requestedName[128] = {};
  char requestedParameter[kHostTextCapacity] = {};
  int32_t requestedProbe = 0;
  (void)readRequest(requestedName, sizeof requestedName, requestedProbe, requestedParameter);
  const uint32_t before = state();

  if (before < std::size(replies::kPostboxChangedFrom)) reply.assign(replies::kPostboxChangedFrom[before]);
  if (newState >= 1 && newState <= std::size(replies::kPostboxChangedTo))
    reply.append(replies::kPostboxChangedTo[newState - 1]);

  const std::string_view returnedName = commandName(commandPlusOne - 1);
  const auto returnedProbe = static_cast<int32_t>(probe);
  std::string_view shown = textToEndOfLine;
  if (!shown.empty()) shown.remove_suffix(1);  // the line's CR

  reply.append(replies::kTraceProbeRequested);
  reply.appendf("%i", requestedProbe);
  reply.append(replies::kTraceProbeReturned);
  reply.appendf("%i", returnedProbe);
  reply.append(replies::kTraceCommandRequested);
  reply.append(requestedName);
  reply.append(replies::kTraceCommandReturned);
  reply.append(returnedName);
  reply.append(replies::kTraceParameterSent);
  reply.append(requestedParameter);
  reply.append(replies::kTraceParameterReturned);
  reply.append(shown);
  reply.append(replies::kTraceEnd);

  setResponse(returnedName, returnedProbe, textToEndOfLine);
  setPostboxState(newState >= 1 && newState <= 4 ? newState - 1 : newState);
}

}  // namespace varnex::hostlink
