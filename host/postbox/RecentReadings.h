#pragma once
// The host's recent readings, per channel, for whoever shows them (the front
// panel): a small ring per channel that keeps the newest readings and drops
// the oldest. Safe to use from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnex::host {

struct Reading {
  int32_t channel = 0;
  double value = 0.0;  // in `unit`
  std::string unit;    // "K", "C", "F", or "mA" for a plain loop current
  std::chrono::system_clock::time_point time;
  std::string error;  // empty for a good reading; else why there is none ("Error: ...")

  bool ok() const { return error.empty(); }
};

class RecentReadings {
 public:
  static constexpr size_t kDefaultPerChannel = 600;

  // Keeps at most `perChannel` readings of each channel (at least 1).
  explicit RecentReadings(size_t perChannel = kDefaultPerChannel) : perChannel_(perChannel ? perChannel : 1) {}

  void add(Reading reading);
  // The newest `max` readings of `channel`, oldest first.
  std::vector<Reading> recentReadings(int32_t channel, size_t max) const;
  // The newest reading of `channel`, if there is one.
  std::optional<Reading> latest(int32_t channel) const;
  // The channels with readings, in ascending order.
  std::vector<int32_t> channels() const;
  void clear();

 private:
  const size_t perChannel_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::deque<Reading>> rings_;
};

}  // namespace varnex::host
