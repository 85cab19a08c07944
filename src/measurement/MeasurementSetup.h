#pragma once
// What one client wants measured, and its last reading. Each command channel
// owns one, the host application owns one more; settings made by one client
// never change what another measures. A plain value: no locks, no pointers.

#include <cstdint>
#include <string_view>

#include "base/TextBuffer.h"

namespace varnex {

// What decides which channel numbers have an input: the instrument (its
// own inputs and the channels of the scanners it has found).
class ChannelRules {
 public:
  // 0 for an internal channel, the scanner number for a scanner channel, -1
  // for a channel without an input.
  virtual int32_t validateChannel(int32_t channel) const = 0;

 protected:
  ~ChannelRules() = default;
};

class MeasurementSetup;

// What measures a setup: the instrument, through its measurement sequence.
class SetupMeasurer {
 public:
  // 1 the reading is in the setup's result; 0 the function cannot be
  // measured on the setup's channel (nothing changed); -1 a scanner did not
  // acknowledge (the result is 0.0).
  virtual int32_t measure(MeasurementSetup& setup) = 0;

 protected:
  ~SetupMeasurer() = default;
};

enum Function : uint32_t { FunctionVoltage = 0, FunctionCurrent = 1, FunctionResistance = 2, FunctionTemperature = 3 };
enum Units : uint32_t { UnitsKelvin = 0, UnitsCelsius = 1, UnitsFahrenheit = 2 };
enum ProbeKind : uint32_t {
  ProbeNone = 0,
  ProbeIec60751 = 1,
  ProbeThermocouple = 2,
  ProbeThermistor = 3,
  ProbeTransmitter = 4,
  ProbeDatabase = 5
};
enum Rjc : uint32_t { RjcNone = 0, RjcInternal = 1 };
// The excitation current asked for: the normal current, the root-2 current,
// or the thermistor current (which the setup does not store).
enum Excitation : uint32_t { ExcitationNormal = 0, ExcitationRoot2 = 1, ExcitationThermistor = 2 };

// Resistance range codes and their upper values in ohms.
inline constexpr uint32_t kRangeUpperOhms[6] = {115, 460, 1700, 55000, 220000, 500000};

// The range code that the range commands choose for a resistance in ohms: 0
// up to 115, 1 up to 460, 5 for anything larger. False (code untouched) for a
// value not above 0 or not below 500000.000000001, NaN included.
bool rangeCodeFor(double ohms, uint32_t& code);

// The probe designations that the probe commands accept, by value.
enum ProbeDesignation : uint32_t {
  DesignationNone,
  DesignationIec60751ThreeWire,
  DesignationIec60751FourWire,
  DesignationTypeB,
  DesignationTypeE,
  DesignationTypeJ,
  DesignationTypeK,
  DesignationTypeL,
  DesignationTypeN,
  DesignationTypeR,
  DesignationTypeS,
  DesignationTypeT,
  DesignationTypeAuPt,
  DesignationTypePtPd,
};

// What a setup stores for a designation: its probe name (mixed case) and
// probe kind.
struct ProbeDesignationEntry {
  std::string_view probeName;
  uint32_t probeKind;
};
// The entry of a designation; null for a value that names none.
const ProbeDesignationEntry* findProbeDesignation(uint32_t designation) noexcept;

class MeasurementSetup {
 public:
  MeasurementSetup() = default;

  // Stores the channel when `instrument` has an input for it
  // (validateChannel is not -1); otherwise leaves it and returns false.
  bool setChannel(int32_t channel, const ChannelRules& instrument);
  // Stores 3 or 4; any other value is refused.
  bool setWires(uint32_t wires);
  // One measurement of what this setup asks for, by `instrument`; its
  // result (1, 0 or -1, as SetupMeasurer::measure).
  int32_t initiate(SetupMeasurer& instrument) { return instrument.measure(*this); }

  void setRoot2Current(bool on) { root2Current_ = on; }
  void setProbeKind(uint32_t kind) { probeKind_ = kind; }
  // Truncating copy (at most 127 characters).
  void setProbeName(std::string_view name) { probeName_.set(name); }
  void setFunction(uint32_t function) { function_ = function; }
  void setUnits(uint32_t units) { units_ = units; }
  void setRange(uint32_t range) { range_ = range; }
  void setRjc(uint32_t rjc) { rjc_ = rjc; }
  void setResult(double result) { result_ = result; }

  int32_t channel() const { return channel_; }
  bool root2Current() const { return root2Current_; }
  std::string_view probeName() const { return probeName_.view(); }
  const char* probeNameText() const { return probeName_.c_str(); }
  uint32_t probeKind() const { return probeKind_; }
  uint32_t function() const { return function_; }
  uint32_t units() const { return units_; }
  uint32_t range() const { return range_; }
  uint32_t rjc() const { return rjc_; }
  uint32_t wires() const { return wires_; }
  double result() const { return result_; }

 private:
  int32_t channel_ = 1;
  bool root2Current_ = false;
  Text128 probeName_ = {{'N', 'o', 'n', 'e'}};
  uint32_t probeKind_ = ProbeNone;
  uint32_t function_ = FunctionResistance;
  uint32_t units_ = UnitsCelsius;
  uint32_t range_ = 1;
  uint32_t rjc_ = RjcNone;
  uint32_t wires_ = 4;
  double result_ = 0.0;
};

// The probe rules shared by the probe-selecting commands. A designation
// stores its kind, then its name; false (nothing changed) for a value that
// names none.
bool selectProbeDesignation(MeasurementSetup& setup, uint32_t designation);
// Probe `index` of the host application's database: the index as unsigned
// decimal text and kind ProbeDatabase. The index is not checked here.
void selectDatabaseProbe(MeasurementSetup& setup, uint32_t index);
// The excitation rule: the normal current clears root 2, the root-2 current
// sets it, the thermistor current (and any other value) changes nothing.
void selectExcitation(MeasurementSetup& setup, uint32_t excitation);

// The host application's own setup, built by static initialisation.
MeasurementSetup& hostSetup();

}  // namespace varnex
