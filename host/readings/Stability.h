#pragma once
// When a channel is stable: its standard deviation and the size of its
// drift over the last `window` are below set limits (for example 0.005 C and
// 0.002 C/min over 10 minutes). The criteria, one per channel, are kept in a
// JSON file of the state folder (stability.json).
//
// A window counts only when its readings cover it: at least 3 good
// readings, the first and last at least 80 % of the window apart, the last
// no more than a fifth of the window before its end. "Stable since" is the
// end of the earliest window of the unbroken run of windows that met the
// criterion up to now, looked for at most kLookback back.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "readings/ReadingStatistics.h"
#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

struct StabilityCriterion {
  double maxStddev = 0.005;
  double maxDriftPerMinute = 0.002;
  Micros window = 600'000'000;  // 10 minutes
  bool operator==(const StabilityCriterion&) const = default;
};

// The limits a criterion may take (a window of 10 s to 24 h).
inline constexpr Micros kMinStabilityWindow = 10'000'000;
inline constexpr Micros kMaxStabilityWindow = 86'400'000'000;
// How far back "stable since" is looked for.
inline constexpr Micros kLookback = 86'400'000'000;

struct StabilityState {
  bool stable = false;
  std::optional<Micros> since;  // when stable
  bool sinceAtLeast = false;    // stable for all of the lookback: since is a bound
  ReadingStatistics window;     // the statistics of the window ending now
  double stddevRatio = 0.0;     // stddev / its limit (below 1 meets it)
  double driftRatio = 0.0;      // |drift| / its limit
  std::string reason;           // why not stable, empty when stable
};

// Judges `channel` by `criterion` at `now`. False, with `error` set, when the
// log cannot be read.
bool evaluateStability(ReadingsLog& log, int32_t channel, const StabilityCriterion& criterion, Micros now,
                       StabilityState& state, std::string& error);

// The criteria of the channels, kept in a JSON file. Safe from any thread.
class StabilityCriteria {
 public:
  // `path` empty: kept in memory only.
  explicit StabilityCriteria(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing file is no criterion. False, with `problem`
  // set, for a file that cannot be read (the criteria are then empty).
  bool load(std::string& problem);
  std::optional<StabilityCriterion> of(int32_t channel) const;
  std::map<int32_t, StabilityCriterion> all() const;
  // Sets (or with nothing removes) the criterion of `channel` and writes the
  // file (a new file renamed over the old one). False, with `problem` set,
  // when the file cannot be written; nothing is changed then.
  bool set(int32_t channel, std::optional<StabilityCriterion> criterion, std::string& problem);

  // Why `criterion` cannot be used, or empty.
  static std::string problemOf(const StabilityCriterion& criterion);

 private:
  bool write(const std::map<int32_t, StabilityCriterion>& criteria, std::string& problem) const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::map<int32_t, StabilityCriterion> criteria_;
};

}  // namespace varnex::host::readings
