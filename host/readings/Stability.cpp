/*
 * Decides whether a channel's readings are steady, and since when, and keeps the limits for that
 * per channel. evaluateStability scans the log once into prefix sums, judges the window ending
 * now, then steps back one reading at a time until a window fails. StabilityCriteria holds the
 * limits in a map under a mutex, backed by a JSON file: load() replaces the map as a whole, and
 * set() writes the file before it changes the map.
 */
#include "readings/Stability.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "text/Formatted.h"

namespace varnex::host::readings {

namespace {

using nlohmann::json;

std::string shortNumber(double value) { return text::formatted("%.4g", value); }

// Prefix sums of the readings, relative to the first one, so that windows
// anywhere in the range are judged in constant time.
struct PrefixSums {
  std::vector<Micros> times;
  // Each starts with a 0 and so has one entry more than `times`; the sum over first..last is
  // s[last + 1] - s[first].
  std::vector<long double> t, v, tt, vv, tv;  // sums over [0, i)
  // Time and value are taken relative to the first reading: squares of microseconds since 1970
  // would swamp the digits that matter.
  Micros origin = 0;
  double base = 0.0;

  void add(Micros time, double value) {
    if (times.empty()) {
      origin = time;
      base = value;
      t = v = tt = vv = tv = {0.0L};
    }
    times.push_back(time);
    // 60e6 microseconds are a minute, which makes the drift a slope per minute; 90 s after the
    // origin is 1.5.
    const long double x = static_cast<long double>(time - origin) / 60e6L;
    const long double y = static_cast<long double>(value) - base;
    t.push_back(t.back() + x);
    v.push_back(v.back() + y);
    tt.push_back(tt.back() + x * x);
    vv.push_back(vv.back() + y * y);
    tv.push_back(tv.back() + x * y);
  }

  // The statistics of readings [first, last].
  void statistics(size_t first, size_t last, double& stddev, double& drift, double& mean) const {
    // Needs at least two readings, as the variance divides by n - 1. For values 0, 1, 2 at minutes
    // 0, 1, 2: sv = 3 and svv = 5, so the variance is (5 - 9/3) / 2 = 1; varT = 2 and the
    // least-squares slope is (5 - 3) / 2 = 1 per minute.
    const long double n = static_cast<long double>(last - first + 1);
    const long double st = t[last + 1] - t[first], sv = v[last + 1] - v[first];
    const long double stt = tt[last + 1] - tt[first], svv = vv[last + 1] - vv[first];
    const long double stv = tv[last + 1] - tv[first];
    mean = static_cast<double>(sv / n) + base;
    const long double varV = (svv - sv * sv / n) / (n - 1);
    // Rounding can push the variance of nearly equal values just below zero, where the root would
    // be NaN.
    stddev = static_cast<double>(std::sqrt(std::max(0.0L, varV)));
    const long double varT = stt - st * st / n;
    // Readings that all share one time have no slope; their drift counts as 0.
    drift = varT > 0 ? static_cast<double>((stv - st * sv / n) / varT) : 0.0;
  }
};

}  // namespace

// False means only that the log could not be read. An unsteady or empty window still returns true,
// with the cause in state.reason.
bool evaluateStability(ReadingsLog& log, int32_t channel, const StabilityCriterion& criterion, Micros now,
                       StabilityState& state, std::string& error) {
  state = StabilityState{};
  const Micros window = criterion.window;
  // Reads beyond the current window so that earlier windows can be judged for `since`.
  const Micros lower = now - window - kLookback;
  PrefixSums sums;
  StatisticsAccumulator current;
  // Windows exclude their start and include their end; the scan excludes its upper bound, hence
  // now + 1.
  const Micros currentFrom = now - window;
  if (!log.scan(
          channel, lower, now + 1,
          [&](const ReadingRow& r) {
            // Failed readings count as errors in the current statistics but stay out of the sums,
            // so they matter to the verdict only through the gaps they leave.
            if (!r.ok) {
              if (r.time > currentFrom) current.addError();
              return true;
            }
            sums.add(r.time, r.value);
            if (r.time > currentFrom) current.add(r.time, r.value);
            return true;
          },
          error))
    return false;
  state.window = current.result();

  const std::vector<Micros>& times = sums.times;
  // Whether the window ending at `end` (readings first..last) meets the
  // criterion; `why` says what it lacks.
  auto judge = [&](Micros end, size_t first, size_t last, std::string* why, double* stddevRatio, double* driftRatio) {
    const size_t count = last + 1 - first;
    // The readings must span 80 % of the window and end within its last 20 %. For a 60 s window
    // that is 48 s and 12 s; one reading every 20 s spans just 40 s and is refused.
    if (times.empty() || last < first || count < 3 || times[last] - times[first] < window * 8 / 10 ||
        end - times[last] > window / 5) {
      if (why) *why = "too few readings in the last " + shortNumber(window / 60e6) + " min";
      return false;
    }
    double stddev = 0.0, drift = 0.0, mean = 0.0;
    sums.statistics(first, last, stddev, drift, mean);
    // Ratios to the limits: a deviation of 2 against a limit of 4 gives 0.5. Exactly 1 already
    // fails.
    const double sRatio = stddev / criterion.maxStddev;
    const double dRatio = std::fabs(drift) / criterion.maxDriftPerMinute;
    if (stddevRatio) *stddevRatio = sRatio;
    if (driftRatio) *driftRatio = dRatio;
    if (why) {
      why->clear();
      if (sRatio >= 1.0)
        *why = "standard deviation " + shortNumber(stddev) + " not below " + shortNumber(criterion.maxStddev);
      if (dRatio >= 1.0)
        *why += (why->empty() ? "" : "; ") + std::string("drift ") + shortNumber(drift) + "/min not below " +
                shortNumber(criterion.maxDriftPerMinute) + "/min";
    }
    return sRatio < 1.0 && dRatio < 1.0;
  };

  // The window ending now.
  size_t last = times.size();
  while (last > 0 && times[last - 1] > now) --last;
  size_t first = last;
  while (first > 0 && times[first - 1] > now - window) --first;
  // Also keeps last - 1 below from wrapping around at zero.
  if (last == 0 || first == last) {
    state.reason = "no readings in the last " + shortNumber(window / 60e6) + " min";
    return true;
  }
  if (!judge(now, first, last - 1, &state.reason, &state.stddevRatio, &state.driftRatio)) return true;
  state.stable = true;
  state.since = now;
  // Back through the windows ending at each earlier reading.
  size_t j = last - 1;
  // Start index of the window being judged. It moves back along with the window's end, so the walk
  // does not search the readings afresh for each window.
  size_t i = first;
  while (j > 0) {
    const size_t end = j - 1;
    const Micros endTime = times[end];
    // This window would begin before the readings that were scanned, so it cannot be judged;
    // `since` is then only the latest possible start.
    if (endTime - window < lower) {
      state.sinceAtLeast = true;
      break;
    }
    while (i > 0 && times[i - 1] > endTime - window) --i;
    while (i <= end && times[i] <= endTime - window) ++i;
    // The first window that fails ends the unbroken steady stretch.
    if (!judge(endTime, i, end, nullptr, nullptr, nullptr)) break;
    state.since = endTime;
    j = end;
  }
  return true;
}

// Empty when the criterion is usable. The limits must be above 0 because the evaluation divides by
// them.
std::string StabilityCriteria::problemOf(const StabilityCriterion& c) {
  if (!std::isfinite(c.maxStddev) || c.maxStddev <= 0.0) return "maxStddev must be a number above 0";
  if (!std::isfinite(c.maxDriftPerMinute) || c.maxDriftPerMinute <= 0.0)
    return "maxDriftPerMinute must be a number above 0";
  if (c.window < kMinStabilityWindow || c.window > kMaxStabilityWindow) return "windowSeconds must be from 10 to 86400";
  return {};
}

// The map is built aside and swapped in at the end, so a single bad entry refuses the whole file.
bool StabilityCriteria::load(std::string& problem) {
  if (path_.empty()) return true;
  std::ifstream in(path_);
  if (!in) return true;  // no file: no criterion yet
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, tested below.
  json document = json::parse(text.str(), nullptr, false);
  std::map<int32_t, StabilityCriterion> read;
  auto refuse = [&] {
    problem = "the stability criteria " + path_ + " cannot be read; none are in force";
    return false;
  };
  if (document.is_discarded() || !document.is_object() || !document.contains("channels") ||
      !document["channels"].is_object())
    return refuse();
  for (const auto& [key, entry] : document["channels"].items()) {
    int channel = 0;
    try {
      channel = std::stoi(key);
    } catch (...) {
      return refuse();
    }
    if (!entry.is_object() || !entry.contains("maxStddev") || !entry.contains("maxDriftPerMinute") ||
        !entry.contains("windowSeconds") || !entry["maxStddev"].is_number() ||
        !entry["maxDriftPerMinute"].is_number() || !entry["windowSeconds"].is_number())
      return refuse();
    StabilityCriterion c;
    c.maxStddev = entry["maxStddev"].get<double>();
    c.maxDriftPerMinute = entry["maxDriftPerMinute"].get<double>();
    // Seconds may have a fraction: 12.5 becomes 12500000 microseconds.
    c.window = static_cast<Micros>(std::llround(entry["windowSeconds"].get<double>() * 1e6));
    if (!problemOf(c).empty() || channel < 1 || channel > 99) return refuse();
    read[channel] = c;
  }
  std::lock_guard lock(mutex_);
  criteria_ = std::move(read);
  return true;
}

std::optional<StabilityCriterion> StabilityCriteria::of(int32_t channel) const {
  std::lock_guard lock(mutex_);
  auto found = criteria_.find(channel);
  if (found == criteria_.end()) return std::nullopt;
  return found->second;
}

std::map<int32_t, StabilityCriterion> StabilityCriteria::all() const {
  std::lock_guard lock(mutex_);
  return criteria_;
}

// No criterion means remove the channel's. The lock is held through the write, so concurrent calls
// neither lose each other's change nor share the temporary file; a failed write leaves the map as
// it was.
bool StabilityCriteria::set(int32_t channel, std::optional<StabilityCriterion> criterion, std::string& problem) {
  std::lock_guard lock(mutex_);
  std::map<int32_t, StabilityCriterion> next = criteria_;
  if (criterion)
    next[channel] = *criterion;
  else
    next.erase(channel);
  if (!write(next, problem)) return false;
  criteria_ = std::move(next);
  return true;
}

bool StabilityCriteria::write(const std::map<int32_t, StabilityCriterion>& criteria, std::string& problem) const {
  // Without a path the criteria live in memory only.
  if (path_.empty()) return true;
  json channels = json::object();
  for (const auto& [channel, c] : criteria)
    channels[std::to_string(channel)] = {{"maxStddev", c.maxStddev},
                                         {"maxDriftPerMinute", c.maxDriftPerMinute},
                                         {"windowSeconds", static_cast<double>(c.window) / 1e6}};
  // Written beside the target, then renamed over it, so that a failed write does not touch the
  // existing file.
  const std::string temporary = path_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << json{{"channels", channels}}.dump(2) << '\n';
    // Flushed before the test, since buffered output may fail only when it reaches the disk.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      problem = "the stability criteria cannot be written to " + path_;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    problem = "the stability criteria cannot be written to " + path_;
    return false;
  }
  return true;
}

}  // namespace varnex::host::readings
