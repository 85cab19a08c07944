// Exports that measure with the host application's own measurement setup.
#include "MeasurementSystem.h"
#include "core/Instrument.h"
#include "measurement/MeasurementSetup.h"

using varnex::hostSetup;
using varnex::MeasurementSystem;

extern "C" {

int32_t Initiate(void) { return hostSetup().initiate(MeasurementSystem::instance()); }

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
