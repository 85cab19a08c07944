/*
 * Lets host code run against a simulated instrument, with no hardware. A test sets the bench and
 * posts requests through FakeInstrument, while the code under test reaches the same object through
 * the pointers in LibraryCalls, possibly from another thread, so mutex_ or an atomic covers the
 * shared state. A request goes from post through PollForCommand or WaitForCommand to
 * GetCommandStrings; the answer goes from SetResponseStrings to awaitResponse, which sets the
 * state idle again. The object outlives each test, so reset has to come first.
 */
#include "host/postbox/FakeLibrary.h"

#include <cstdio>
#include <thread>

namespace varnex::host::testing {

namespace {
constexpr uint32_t kIdle = 0, kPrimed = 1, kFinished = 2;
}

// The exports are plain function pointers without a context argument, so they need one instance
// reachable from everywhere. The language makes the first construction of a local static
// thread-safe.
FakeInstrument& fake() {
  static FakeInstrument instrument;
  return instrument;
}

// Needed before the first use too: the member initialisers leave channels_ empty, so SetChannel
// would refuse every channel. cancels_ and waiters_ are left alone, as threads inside
// WaitForCommand still rely on them.
void FakeInstrument::reset() {
  std::lock_guard lock(mutex_);
  channel_ = 1;
  function_ = 2;
  range_ = 1;
  root2_ = false;
  wires_ = 4;
  result_ = 0.0;
  channels_ = {1, 2, 3};
  resistance_.clear();
  voltage_.clear();
  junction_.clear();
  silent_.clear();
  current_ = 0.0;
  measureTime_ = std::chrono::milliseconds(0);
  measured_.clear();
  reports_.clear();
  junctionsRead_.clear();
  state_.store(kIdle);
  remote_.store(false);
  request_ = response_ = PostboxMessage{};
  cancelPending_ = false;
  waitCalls_.store(0);
}

void FakeInstrument::setResistance(int32_t channel, double ohm) {
  std::lock_guard lock(mutex_);
  resistance_[channel] = ohm;
}
void FakeInstrument::setVoltage(int32_t channel, double volt) {
  std::lock_guard lock(mutex_);
  voltage_[channel] = volt;
}
void FakeInstrument::setCurrent(double milliampere) {
  std::lock_guard lock(mutex_);
  current_ = milliampere;
}
void FakeInstrument::setJunction(int32_t channel, double celsius) {
  std::lock_guard lock(mutex_);
  junction_[channel] = celsius;
}
void FakeInstrument::setScannerSilent(int32_t channel) {
  std::lock_guard lock(mutex_);
  silent_.insert(channel);
}
void FakeInstrument::addChannel(int32_t channel) {
  std::lock_guard lock(mutex_);
  channels_.insert(channel);
}
void FakeInstrument::setMeasureTime(std::chrono::milliseconds time) {
  std::lock_guard lock(mutex_);
  measureTime_ = time;
}
void FakeInstrument::setRemote(bool on) { remote_.store(on); }

std::vector<Measured> FakeInstrument::measured() {
  std::lock_guard lock(mutex_);
  return measured_;
}
std::vector<Report> FakeInstrument::reports() {
  std::lock_guard lock(mutex_);
  return reports_;
}
std::vector<int32_t> FakeInstrument::junctionsRead() {
  std::lock_guard lock(mutex_);
  return junctionsRead_;
}

// The state changes under mutex_ because WaitForCommand checks it with that lock held; otherwise
// the request could arrive between the check and the sleep, and its wake-up would be lost. A
// second post replaces a request not yet read.
void FakeInstrument::post(const std::string& command, int8_t probe, const std::string& parameter) {
  {
    std::lock_guard lock(mutex_);
    request_ = PostboxMessage{command, probe, parameter.substr(0, 127)};
    state_.store(kPrimed, std::memory_order_release);
  }
  wake_.notify_all();
}

// Polls, as SetResponseStrings signals no condition variable. Call it after post: if the Postbox
// is not primed, it returns at once with what response_ holds. A timeout leaves the request
// primed.
std::optional<PostboxMessage> FakeInstrument::awaitResponse(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (state_.load(std::memory_order_acquire) == kPrimed) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mutex_);
  state_.store(kIdle);
  return response_;
}

bool FakeInstrument::primed() const { return state_.load(std::memory_order_acquire) == kPrimed; }

// The exports over fake().
struct Exports {
  static FakeInstrument& f() { return fake(); }

  static void SetUnits(uint32_t code) {
    std::lock_guard lock(f().mutex_);
    f().function_ = code;
  }
  static uint32_t GetUnits() {
    std::lock_guard lock(f().mutex_);
    return f().function_;
  }
  static int32_t SetChannel(int32_t channel) {
    std::lock_guard lock(f().mutex_);
    if (f().channels_.count(channel) == 0) return 0;
    f().channel_ = channel;
    return 1;
  }
  static int32_t GetChannel() {
    std::lock_guard lock(f().mutex_);
    return f().channel_;
  }
  static void SetRoot2Current(int32_t on) {
    std::lock_guard lock(f().mutex_);
    f().root2_ = on != 0;
  }
  static int32_t GetRoot2Current() {
    std::lock_guard lock(f().mutex_);
    return f().root2_ ? 1 : 0;
  }
  static void SetRange(uint32_t code) {
    std::lock_guard lock(f().mutex_);
    f().range_ = code;
  }
  static uint32_t GetRange() {
    std::lock_guard lock(f().mutex_);
    return f().range_;
  }
  static int32_t SetWires(uint32_t wires) {
    std::lock_guard lock(f().mutex_);
    if (wires != 3 && wires != 4) return 0;
    f().wires_ = wires;
    return 1;
  }
  static uint32_t GetWires() {
    std::lock_guard lock(f().mutex_);
    return f().wires_;
  }

  // As the library's measurement: current only on channel 3 and channel 3
  // only current; a silent scanner gives -1 and a result of 0.
  static int32_t Initiate() {
    std::chrono::milliseconds wait;
    {
      // The lock is dropped before the sleep, so that bench changes and Postbox calls can go on
      // during a long measurement.
      std::lock_guard lock(f().mutex_);
      wait = f().measureTime_;
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    std::lock_guard lock(f().mutex_);
    FakeInstrument& i = f();
    // Recorded before the checks, so that refused and silent measurements appear in measured()
    // too.
    i.measured_.push_back(Measured{i.channel_, i.function_, i.range_, i.root2_, i.wires_});
    // Channel 2 with function 1 gives false != true and is refused; channel 3 with function 1
    // gives true != true and passes. A refusal keeps the earlier result_.
    if ((i.channel_ == 3) != (i.function_ == 1)) return 0;
    if (i.silent_.count(i.channel_)) {
      i.result_ = 0.0;
      return -1;
    }
    auto at = [&i](const std::map<int32_t, double>& bench) {
      auto found = bench.find(i.channel_);
      return found == bench.end() ? 0.0 : found->second;
    };
    if (i.function_ == 0) i.result_ = at(i.voltage_);
    if (i.function_ == 1) i.result_ = i.current_;
    if (i.function_ == 2) i.result_ = at(i.resistance_);
    return 1;
  }
  static void GetResult(double* value) {
    std::lock_guard lock(f().mutex_);
    *value = f().result_;
  }
  // The read is recorded even when no junction is set; the call then returns 0 without writing
  // *value.
  static int32_t GetRjTemperature(int32_t channel, double* value) {
    std::lock_guard lock(f().mutex_);
    f().junctionsRead_.push_back(channel);
    auto found = f().junction_.find(channel);
    if (found == f().junction_.end()) return 0;
    *value = found->second;
    return 1;
  }

  // Takes no lock, because WaitForCommand calls it while holding mutex_, which one thread must not
  // lock twice.
  static int32_t PollForCommand() { return f().state_.load(std::memory_order_acquire) == kPrimed ? 1 : 0; }
  // The caller's command and parameter buffers must hold 64 characters. A posted parameter of 100
  // arrives as its first 63 and a terminator, and the result 1 tells of the cut.
  static int32_t GetCommandStrings(char* command, char* probe, char* parameter) {
    std::lock_guard lock(f().mutex_);
    const PostboxMessage& r = f().request_;
    std::snprintf(command, 64, "%s", r.command.c_str());
    *probe = static_cast<char>(static_cast<int8_t>(r.probe));
    std::snprintf(parameter, 64, "%s", r.parameter.c_str());
    return r.parameter.size() > 63 ? 1 : 0;
  }
  static void SetResponseStrings(const char* command, const char* probe, const char* parameter) {
    {
      std::lock_guard lock(f().mutex_);
      f().response_ = PostboxMessage{command, static_cast<int8_t>(*probe), std::string(parameter).substr(0, 127)};
    }
    f().state_.store(kFinished, std::memory_order_release);
  }
  static int32_t WaitForCommand(uint32_t milliseconds) {
    FakeInstrument& i = f();
    i.waitCalls_.fetch_add(1);
    std::unique_lock lock(i.mutex_);
    // A cancellation that found nobody waiting ends this call at once and is used up by it.
    if (i.cancelPending_) {
      i.cancelPending_ = false;
      return PollForCommand();
    }
    // Entering with a count of 4, this wait ends when the count becomes 5. Since nobody has to
    // clear a count, one cancellation reaches all the threads waiting.
    const uint64_t cancels = i.cancels_;
    const auto woken = [&] { return PollForCommand() == 1 || i.cancels_ != cancels; };
    ++i.waiters_;
    if (milliseconds == 0xFFFFFFFFu) {
      i.wake_.wait(lock, woken);
    } else {
      (void)i.wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), woken);
    }
    --i.waiters_;
    return PollForCommand();
  }
  static void CancelWaitForCommand() {
    FakeInstrument& i = f();
    {
      std::lock_guard lock(i.mutex_);
      // Decided under the lock, so a waiter is either counted already and sees the new count, or
      // enters later and finds the flag. Repeated cancellations without a waiter end just one
      // later call.
      if (i.waiters_ > 0) {
        ++i.cancels_;
      } else {
        i.cancelPending_ = true;
      }
    }
    i.wake_.notify_all();
  }
  static int32_t GetRemoteStatus() { return f().remote_.load() ? 1 : 0; }
  static void ReportMeasurement(uint32_t channel, const char* value, const char* unit) {
    std::lock_guard lock(f().mutex_);
    f().reports_.push_back(Report{channel, value, unit});
  }
};

LibraryCalls FakeInstrument::calls() const {
  LibraryCalls c;
  c.SetUnits = &Exports::SetUnits;
  c.GetUnits = &Exports::GetUnits;
  c.SetChannel = &Exports::SetChannel;
  c.GetChannel = &Exports::GetChannel;
  c.SetRoot2Current = &Exports::SetRoot2Current;
  c.GetRoot2Current = &Exports::GetRoot2Current;
  c.SetRange = &Exports::SetRange;
  c.GetRange = &Exports::GetRange;
  c.SetWires = &Exports::SetWires;
  c.GetWires = &Exports::GetWires;
  c.Initiate = &Exports::Initiate;
  c.GetResult = &Exports::GetResult;
  c.GetRjTemperature = &Exports::GetRjTemperature;
  c.PollForCommand = &Exports::PollForCommand;
  c.GetCommandStrings = &Exports::GetCommandStrings;
  c.SetResponseStrings = &Exports::SetResponseStrings;
  c.GetRemoteStatus = &Exports::GetRemoteStatus;
  c.ReportMeasurement = &Exports::ReportMeasurement;
  return c;
}

LibraryCalls FakeInstrument::waitingCalls() const {
  LibraryCalls c = calls();
  c.WaitForCommand = &Exports::WaitForCommand;
  c.CancelWaitForCommand = &Exports::CancelWaitForCommand;
  return c;
}

}  // namespace varnex::host::testing
