/*
 * Carries requests from the library to ProbeRequests and the answers back, one at a time. run()
 * repeats a wait or a poll and then serveOnce() until a stop is asked for. The times and flags
 * that other threads ask about are atomics, so reading them does not wait for a request being
 * served.
 */
#include "postbox/PostboxServer.h"

#include "postbox/PostboxCommands.h"

namespace varnex::host {

bool PostboxServer::start() {
  return loop_.start([this](LoopThread::Lock& lock) { run(lock); });
}

void PostboxServer::stop() {
  if (waitsForRequests()) {
    loop_.stop([this] { calls_.CancelWaitForCommand(); });
  } else {
    loop_.stop();
  }
}

void PostboxServer::run(LoopThread::Lock& lock) {
  const bool waits = waitsForRequests();
  while (!loop_.stopRequested(lock)) {
    // Waiting and serving run unlocked because they can take long; the stop flag is read only with
    // the lock held again.
    lock.unlock();
    // Straight on after an answer: a command often asks again at once.
    const bool answered = (!waits || calls_.WaitForCommand(waitMs_) != 0) && serveOnce();
    lock.lock();
    if (!answered && !waits) loop_.waitFor(lock, pollPeriod_);
  }
}

bool PostboxServer::serveOnce() {
  // A wait that ended does not prove that a request is there, since a cancel ends it too, so the
  // poll decides.
  if (calls_.PollForCommand() == 0) return false;
  const auto begun = std::chrono::steady_clock::now();
  serving_.store(true);
  char command[64] = {};
  char probe = 0;
  char parameter[64] = {};
  calls_.GetCommandStrings(command, &probe, parameter);
  // Ends both texts after 63 characters at the latest.
  command[sizeof command - 1] = '\0';
  parameter[sizeof parameter - 1] = '\0';

  const PostboxMessage response = requests_.answer(command, static_cast<int8_t>(probe), parameter);
  const PostboxCommand code = postboxCommandCode(response.command);
  if (code == PostboxCommand::TemperatureQ || code == PostboxCommand::VoltageQ)
    lastMeasurement_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  const char responseProbe = static_cast<char>(static_cast<int8_t>(response.probe));
  calls_.SetResponseStrings(response.command.c_str(), &responseProbe, response.parameter.c_str());
  serving_.store(false);
  servingNanoseconds_.fetch_add(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun).count()));
  served_.fetch_add(1);
  return true;
}

std::optional<std::chrono::steady_clock::time_point> PostboxServer::lastMeasurementServed() const {
  const int64_t ticks = lastMeasurement_.load();
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

}  // namespace varnex::host
