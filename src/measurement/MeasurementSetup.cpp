#include "measurement/MeasurementSetup.h"

namespace varnex {

bool MeasurementSetup::setChannel(int32_t channel, const ChannelRules& instrument) {
  if (instrument.validateChannel(channel) == -1) return false;
  channel_ = channel;
  return true;
}

bool MeasurementSetup::setWires(uint32_t wires) {
  if (wires != 3 && wires != 4) return false;
  wires_ = wires;
  return true;
}

namespace {
// Code 0 up to its upper value, code 1 up to its upper value, and the
// highest code for anything else below this limit.
constexpr double kRangeValueLimit = 500000.000000001;
constexpr uint32_t kHighestRange = 5;
}  // namespace

bool rangeCodeFor(double ohms, uint32_t& code) {
  if (!(ohms > 0.0) || !(ohms < kRangeValueLimit)) return false;
  if (ohms <= kRangeUpperOhms[0]) {
    code = 0;
  } else if (ohms <= kRangeUpperOhms[1]) {
    code = 1;
  } else {
    code = kHighestRange;
  }
  return true;
}

namespace {
MeasurementSetup gHostSetup;  // static initialisation, never torn down beyond process end
}

MeasurementSetup& hostSetup() { return gHostSetup; }

}  // namespace varnex
