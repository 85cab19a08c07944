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
MeasurementSetup gHostSetup;  // static initialisation, never torn down beyond process end
}

MeasurementSetup& hostSetup() { return gHostSetup; }

}  // namespace varnex
