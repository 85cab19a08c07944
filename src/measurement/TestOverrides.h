#pragma once
// The test overrides of TEST:FORCe and TEST:FORCe:RJC: while one is active,
// a measurement reports its value instead of the reading (the result, or the
// reference-junction temperature). Clearing an override keeps its value.
// Set and read from any thread: the value is stored before the flag, so a
// reader that sees the flag sees its value. With them the filtering of the
// internal reference-junction reading (TEST:RJC:FILTered, on at start).

#include <atomic>

namespace varnex {

class TestOverrides {
 public:
  void forceResult(double value) {
    result_.store(value);
    resultActive_.store(true);
  }
  void clearResult() { resultActive_.store(false); }
  bool isResultForced() const { return resultActive_.load(); }
  double forcedResult() const { return result_.load(); }

  void forceRjc(double value) {
    rjc_.store(value);
    rjcActive_.store(true);
  }
  void clearRjc() { rjcActive_.store(false); }
  bool isRjcForced() const { return rjcActive_.load(); }
  double forcedRjc() const { return rjc_.load(); }

  void setRjcFiltered(bool on) { rjcFiltered_.store(on); }
  bool isRjcFiltered() const { return rjcFiltered_.load(); }

 private:
  std::atomic<bool> resultActive_{false};
  std::atomic<double> result_{0.0};
  std::atomic<bool> rjcActive_{false};
  std::atomic<double> rjc_{0.0};
  std::atomic<bool> rjcFiltered_{true};
};

}  // namespace varnex
