#pragma once
// What one client wants measured, and its last reading. Each command channel
// owns one, the host application owns one more; settings made by one client
// never change what another measures. A plain value: no locks, no pointers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/TextBuffer.h"
#include "scpi/Parser.h"

namespace varnex {

// Whose input a channel number that has one is: the instrument's own (an
// internal channel) or that of scanner 1..4.
struct ChannelOwner {
  int32_t scanner = 0;  // 0 for an internal channel, else the scanner's number

  bool internal() const { return scanner == 0; }
  bool operator==(const ChannelOwner&) const = default;
};

// What decides which channel numbers have an input: the instrument (its
// own inputs and the channels of the scanners it has found).
class ChannelRules {
 public:
  // The owner of `channel`'s input; nothing for a channel without an input.
  virtual std::optional<ChannelOwner> validateChannel(int32_t channel) const = 0;

 protected:
  ~ChannelRules() = default;
};

class MeasurementSetup;

// What one measurement of a setup came to.
enum class Measured {
  Reading,        // the reading is in the setup's result
  NotMeasurable,  // the function cannot be measured on the setup's channel: nothing changed
  NoAcknowledge,  // a scanner did not acknowledge: the result is 0.0
};

// What measures a setup: the instrument, through its measurement sequence.
class SetupMeasurer {
 public:
  virtual Measured measure(MeasurementSetup& setup) = 0;

 protected:
  ~SetupMeasurer() = default;
};

// The settings of a setup. Each keeps the code that the choices, the reply
// tables and the C exports number it by (codeOf); a code that names none of
// the enumerators can still be held (the C export SetUnits stores its code
// unchecked), and whatever reads a setting has a path for such a value.
enum class Function : uint32_t { Voltage = 0, Current = 1, Resistance = 2, Temperature = 3 };
enum class Units : uint32_t { Kelvin = 0, Celsius = 1, Fahrenheit = 2 };
enum class ProbeKind : uint32_t {
  None = 0,
  Iec60751 = 1,
  Thermocouple = 2,
  Thermistor = 3,
  Transmitter = 4,
  Database = 5
};
enum class Rjc : uint32_t { None = 0, Internal = 1 };
// The excitation current asked for: the normal current, the root-2 current,
// or the thermistor current (which the setup does not store).
enum class Excitation : uint32_t { Normal = 0, Root2 = 1, Thermistor = 2 };

// Resistance range codes and their upper values in ohms.
inline constexpr uint32_t kRangeUpperOhms[6] = {115, 460, 1700, 55000, 220000, 500000};

// The range code that the range commands choose for a resistance in ohms: 0
// up to 115, 1 up to 460, 5 for anything larger. False (code untouched) for a
// value not above 0 or not below 500000.000000001, NaN included.
bool rangeCodeFor(double ohms, uint32_t& code);

// The probe designations that the probe commands accept, by value.
enum class ProbeDesignation : uint32_t {
  None,
  Iec60751ThreeWire,
  Iec60751FourWire,
  TypeB,
  TypeE,
  TypeJ,
  TypeK,
  TypeL,
  TypeN,
  TypeR,
  TypeS,
  TypeT,
  TypeAuPt,
  TypePtPd,
};

// The last enumerator of each setting's enum; an enum is a setting once it
// names its last one here.
template <class E>
struct SettingLast;
template <>
struct SettingLast<Function> : std::integral_constant<Function, Function::Temperature> {};
template <>
struct SettingLast<Units> : std::integral_constant<Units, Units::Fahrenheit> {};
template <>
struct SettingLast<ProbeKind> : std::integral_constant<ProbeKind, ProbeKind::Database> {};
template <>
struct SettingLast<Rjc> : std::integral_constant<Rjc, Rjc::Internal> {};
template <>
struct SettingLast<Excitation> : std::integral_constant<Excitation, Excitation::Thermistor> {};
template <>
struct SettingLast<ProbeDesignation> : std::integral_constant<ProbeDesignation, ProbeDesignation::TypePtPd> {};

template <class E>
concept Setting = std::is_enum_v<E> && std::is_same_v<std::underlying_type_t<E>, uint32_t> && requires {
  SettingLast<E>::value;
};

// A setting's code, as the choices, the reply tables and the C exports
// number it.
template <Setting E>
constexpr uint32_t codeOf(E value) {
  return static_cast<uint32_t>(value);
}
// The setting that a code from outside names (a choice's value); nothing for
// a code past the last enumerator.
template <Setting E>
constexpr std::optional<E> settingOf(uint32_t code) {
  if (code > codeOf(SettingLast<E>::value)) return std::nullopt;
  return static_cast<E>(code);
}
// The setting that a choice parameter names: how a handler reads a parsed
// choice. Nothing when the parameter is not a choice (or for a value past the
// last enumerator, which no row of the command table has: its rows are made
// from the enumerators).
template <Setting E>
std::optional<E> choiceSetting(const scpi::ParamValue& param) {
  uint32_t code = 0;
  if (scpi::GetChoice(param, code) != scpi::ParseStatus::Ok) return std::nullopt;
  return settingOf<E>(code);
}

// What a setup stores for a designation: its probe name (mixed case) and
// probe kind.
struct ProbeDesignationEntry {
  std::string_view probeName;
  ProbeKind probeKind;
};
// The entry of a designation; null for a value that names none.
const ProbeDesignationEntry* findProbeDesignation(ProbeDesignation designation) noexcept;

class MeasurementSetup {
 public:
  MeasurementSetup() = default;

  // Stores the channel when `instrument` has an input for it
  // (validateChannel names an owner); otherwise leaves it and returns false.
  bool setChannel(int32_t channel, const ChannelRules& instrument);
  // Stores 3 or 4; any other value is refused.
  bool setWires(uint32_t wires);
  // One measurement of what this setup asks for, by `instrument`.
  Measured initiate(SetupMeasurer& instrument) { return instrument.measure(*this); }

  void setRoot2Current(bool on) { root2Current_ = on; }
  void setProbeKind(ProbeKind kind) { probeKind_ = kind; }
  // Truncating copy (at most 127 characters).
  void setProbeName(std::string_view name) { probeName_.set(name); }
  void setFunction(Function function) { function_ = function; }
  void setUnits(Units units) { units_ = units; }
  void setRange(uint32_t range) { range_ = range; }
  void setRjc(Rjc rjc) { rjc_ = rjc; }
  void setResult(double result) { result_ = result; }

  int32_t channel() const { return channel_; }
  bool root2Current() const { return root2Current_; }
  std::string_view probeName() const { return probeName_.view(); }
  const char* probeNameText() const { return probeName_.c_str(); }
  ProbeKind probeKind() const { return probeKind_; }
  Function function() const { return function_; }
  Units units() const { return units_; }
  uint32_t range() const { return range_; }
  Rjc rjc() const { return rjc_; }
  uint32_t wires() const { return wires_; }
  double result() const { return result_; }

 private:
  int32_t channel_ = 1;
  bool root2Current_ = false;
  Text128 probeName_ = {{'N', 'o', 'n', 'e'}};
  ProbeKind probeKind_ = ProbeKind::None;
  Function function_ = Function::Resistance;
  Units units_ = Units::Celsius;
  uint32_t range_ = 1;
  Rjc rjc_ = Rjc::None;
  uint32_t wires_ = 4;
  double result_ = 0.0;
};

// The probe rules shared by the probe-selecting commands. A designation
// stores its kind, then its name; false (nothing changed) for a value that
// names none.
bool selectProbeDesignation(MeasurementSetup& setup, ProbeDesignation designation);
// Probe `index` of the host application's database: the index as unsigned
// decimal text and kind ProbeKind::Database. The index is not checked here.
void selectDatabaseProbe(MeasurementSetup& setup, uint32_t index);
// The excitation rule: the normal current clears root 2, the root-2 current
// sets it, the thermistor current changes nothing.
void selectExcitation(MeasurementSetup& setup, Excitation excitation);

// The host application's own setup, built by static initialisation.
MeasurementSetup& hostSetup();

}  // namespace varnex
