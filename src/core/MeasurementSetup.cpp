/*
 * Checks a setup's channel and wire count before storing them, and holds the one setup that
 * hostSetup hands out.
 */
#include "core/MeasurementSetup.h"

#include "core/MeasurementSystem.h"

namespace varnex {

bool MeasurementSetup::setChannel(int32_t channel) {
  // Only -1 refuses; 0 is the valid answer for channels 1 to 3.
  if (MeasurementSystem::instance().validateChannel(channel) == -1) return false;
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
