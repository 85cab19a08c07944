/*
 * Decides which values a client's measurement setup accepts and translates ranges and probe
 * designations into what it stores. Refusals return false before anything is written, so a setup
 * keeps its previous settings. Probe selection goes through one table, indexed by designation
 * code, that supplies name and kind together.
 */
#include "measurement/MeasurementSetup.h"

#include <iterator>

namespace varnex {

bool MeasurementSetup::setChannel(int32_t channel, const ChannelRules& instrument) {
  if (!instrument.validateChannel(channel)) return false;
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
  // The comparisons are negated so that NaN, which fails both, is refused too.
  if (!(ohms > 0.0) || !(ohms < kRangeValueLimit)) return false;
  // Upper values are inclusive: 115 gives code 0, 115.5 gives 1 and 461 gives 5. Codes 2 to 4 are
  // not chosen here.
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
// Rows must stay in enumerator order, because the code is the index. The assert below checks the
// row count, not the order.
constexpr ProbeDesignationEntry kProbeDesignations[] = {
    {"None", ProbeKind::None},
    {"IEC60751(3-Wire)", ProbeKind::Iec60751},
    {"IEC60751(4-Wire)", ProbeKind::Iec60751},
    {"Type B", ProbeKind::Thermocouple},
    {"Type E", ProbeKind::Thermocouple},
    {"Type J", ProbeKind::Thermocouple},
    {"Type K", ProbeKind::Thermocouple},
    {"Type L", ProbeKind::Thermocouple},
    {"Type N", ProbeKind::Thermocouple},
    {"Type R", ProbeKind::Thermocouple},
    {"Type S", ProbeKind::Thermocouple},
    {"Type T", ProbeKind::Thermocouple},
    {"Type Au-Pt", ProbeKind::Thermocouple},
    {"Type Pt-Pd", ProbeKind::Thermocouple},
};
static_assert(std::size(kProbeDesignations) == codeOf(ProbeDesignation::TypePtPd) + 1,
              "one entry per designation, by value");
}  // namespace

// The pointer refers to the constant table, so it stays valid and must not be freed.
const ProbeDesignationEntry* findProbeDesignation(ProbeDesignation designation) noexcept {
  const uint32_t code = codeOf(designation);
  return code < std::size(kProbeDesignations) ? &kProbeDesignations[code] : nullptr;
}

// The wire count is not touched, even for the 3-wire and 4-wire designations, which differ here in
// name alone.
bool selectProbeDesignation(MeasurementSetup& setup, ProbeDesignation designation) {
  const ProbeDesignationEntry* entry = findProbeDesignation(designation);
  if (entry == nullptr) return false;
  setup.setProbeKind(entry->probeKind);
  setup.setProbeName(entry->probeName);
  return true;
}

// Index 7 is stored as the name "7".
void selectDatabaseProbe(MeasurementSetup& setup, uint32_t index) {
  Text128 name;
  name.setf("%u", index);
  setup.setProbeName(name.view());
  setup.setProbeKind(ProbeKind::Database);
}

void selectExcitation(MeasurementSetup& setup, Excitation excitation) {
  if (excitation == Excitation::Normal) setup.setRoot2Current(false);
  if (excitation == Excitation::Root2) setup.setRoot2Current(true);
}

namespace {
MeasurementSetup gHostSetup;  // static initialisation, never torn down beyond process end
}

// Each call returns the same object, so settings persist between calls.
MeasurementSetup& hostSetup() { return gHostSetup; }

}  // namespace varnex
