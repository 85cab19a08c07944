#pragma once
// A fake of the library's exports for the host's measuring side: plain
// functions over one fake instrument, handed out as a LibraryCalls table. The
// bench says what each channel reads; every measurement and report is
// recorded; the fake Postbox holds one request as the library's does (the
// state word handed over with release/acquire ordering).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "postbox/LibraryCalls.h"
#include "postbox/ProbeRequests.h"

namespace varnex::host::testing {

// One call of Initiate with the host setup as it stood.
struct Measured {
  int32_t channel;
  uint32_t function;  // 0 voltage, 1 current, 2 resistance
  uint32_t range;
  bool root2;
  uint32_t wires;
  bool operator==(const Measured&) const = default;
};

struct Report {
  uint32_t channel;
  std::string value;
  std::string unit;
  bool operator==(const Report&) const = default;
};

class FakeInstrument {
 public:
  // Back to a new instrument: channels 1 to 3, nothing on the bench, remote
  // mode off, the Postbox idle.
  void reset();

  // The bench.
  void setResistance(int32_t channel, double ohm);
  void setVoltage(int32_t channel, double volt);
  void setCurrent(double milliampere);
  void setJunction(int32_t channel, double celsius);
  void setScannerSilent(int32_t channel);  // Initiate answers -1 there
  void addChannel(int32_t channel);        // a scanner channel SetChannel accepts
  void setMeasureTime(std::chrono::milliseconds time);
  void setRemote(bool on);

  std::vector<Measured> measured();
  std::vector<Report> reports();
  std::vector<int32_t> junctionsRead();

  // The Postbox, as a command handler of the library uses it. `post` leaves a
  // request (the parameter cut to 127 characters) and primes the Postbox;
  // `awaitResponse` waits up to `limit` for the host's response and sets the
  // Postbox idle again.
  void post(const std::string& command, int8_t probe, const std::string& parameter);
  std::optional<PostboxMessage> awaitResponse(std::chrono::milliseconds limit);
  bool primed() const;

  // The exports: calls() without WaitForCommand and CancelWaitForCommand (a
  // library whose host must poll), waitingCalls() with them.
  LibraryCalls calls() const;
  LibraryCalls waitingCalls() const;
  // How often WaitForCommand was called.
  uint64_t waitCalls() const { return waitCalls_.load(); }

 private:
  friend struct Exports;
  mutable std::mutex mutex_;
  // Host setup.
  int32_t channel_ = 1;
  uint32_t function_ = 2;
  uint32_t range_ = 1;
  bool root2_ = false;
  uint32_t wires_ = 4;
  double result_ = 0.0;
  // Bench.
  std::set<int32_t> channels_;
  std::map<int32_t, double> resistance_, voltage_, junction_;
  std::set<int32_t> silent_;
  double current_ = 0.0;
  std::chrono::milliseconds measureTime_{0};
  // Records.
  std::vector<Measured> measured_;
  std::vector<Report> reports_;
  std::vector<int32_t> junctionsRead_;
  // Postbox.
  std::atomic<uint32_t> state_{0};  // 0 idle, 1 primed, 2 finished
  std::atomic<bool> remote_{false};
  PostboxMessage request_, response_;
  // Waits for a request (guarded by mutex_): a post wakes them, a
  // cancellation ends the waits of now or, with none, the next one.
  std::condition_variable wake_;
  uint64_t cancels_ = 0;
  bool cancelPending_ = false;
  int waiters_ = 0;
  std::atomic<uint64_t> waitCalls_{0};
};

// The one fake instrument the exports act on.
FakeInstrument& fake();

}  // namespace varnex::host::testing
