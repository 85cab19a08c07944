#include "measurement/MeasurementSetup.h"

#include <iterator>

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
constexpr ProbeDesignationEntry kProbeDesignations[] = {
    {"None", ProbeNone},
    {"IEC60751(3-Wire)", ProbeIec60751},
    {"IEC60751(4-Wire)", ProbeIec60751},
    {"Type B", ProbeThermocouple},
    {"Type E", ProbeThermocouple},
    {"Type J", ProbeThermocouple},
    {"Type K", ProbeThermocouple},
    {"Type L", ProbeThermocouple},
    {"Type N", ProbeThermocouple},
    {"Type R", ProbeThermocouple},
    {"Type S", ProbeThermocouple},
    {"Type T", ProbeThermocouple},
    {"Type Au-Pt", ProbeThermocouple},
    {"Type Pt-Pd", ProbeThermocouple},
};
static_assert(std::size(kProbeDesignations) == DesignationTypePtPd + 1, "one entry per designation, by value");
}  // namespace

const ProbeDesignationEntry* findProbeDesignation(uint32_t designation) noexcept {
  return designation < std::size(kProbeDesignations) ? &kProbeDesignations[designation] : nullptr;
}

bool selectProbeDesignation(MeasurementSetup& setup, uint32_t designation) {
  const ProbeDesignationEntry* entry = findProbeDesignation(designation);
  if (entry == nullptr) return false;
  setup.setProbeKind(entry->probeKind);
  setup.setProbeName(entry->probeName);
  return true;
}

void selectDatabaseProbe(MeasurementSetup& setup, uint32_t index) {
  Text128 name;
  name.setf("%u", index);
  setup.setProbeName(name.view());
  setup.setProbeKind(ProbeDatabase);
}

void selectExcitation(MeasurementSetup& setup, uint32_t excitation) {
  if (excitation == ExcitationNormal) setup.setRoot2Current(false);
  if (excitation == ExcitationRoot2) setup.setRoot2Current(true);
}

namespace {
MeasurementSetup gHostSetup;  // static initialisation, never torn down beyond process end
}

MeasurementSetup& hostSetup() { return gHostSetup; }

}  // namespace varnex
