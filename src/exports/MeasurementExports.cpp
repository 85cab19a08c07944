// Exports that measure with the host application's own measurement setup.
#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

using varnex::hostSetup;
using varnex::MeasurementSystem;

namespace {

// Initiate's codes: 1 the reading is stored, 0 it cannot be measured there,
// -1 a scanner did not acknowledge.
int32_t initiateCode(varnex::Measured measured) {
  switch (measured) {
    case varnex::Measured::Reading:
      return 1;
    case varnex::Measured::NotMeasurable:
      return 0;
    case varnex::Measured::NoAcknowledge:
      return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t Initiate(void) { return initiateCode(hostSetup().initiate(MeasurementSystem::instance())); }

void GetResult(double* value) {
  if (value != nullptr) *value = hostSetup().result();
}

// A null `value` could not receive the temperature: nothing is measured.
int32_t GetRjTemperature(int32_t channel, double* value) {
  if (value == nullptr) return 0;
  double temperature = 0.0;
  if (!MeasurementSystem::instance().measureRjc(channel, temperature)) return 0;
  *value = temperature;
  return 1;
}

}  // extern "C"
