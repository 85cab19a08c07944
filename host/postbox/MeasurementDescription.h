#pragma once
// The measurement description that the library sends with TEMPERATURE_Q:
//   <channel>,<probe>,<units>,<first>,<second>
// <channel> in decimal; <probe> a designation ("IEC60751(3-Wire)",
// "IEC60751(4-Wire)", "Type B" ... "Type Pt-Pd", any letter case) or a
// database index in decimal; <units> K, C or F; then by the kind of probe:
//   PRT           115R|460R,Root2|Normal  (range and excitation current)
//   thermocouple  Internal|None,N/A       (reference-junction compensation)
//   thermistor    500k,N/A
//   4-20 mA       N/A,N/A
// for example "1,IEC60751(4-Wire),C,115R,Normal" or "2,7,K,Internal,N/A".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversions/Conversions.h"
#include "probedb/Probe.h"

namespace varnex::host {

// What to measure and how to answer.
struct MeasurementRequest {
  int32_t channel = 1;
  // The probe as described: a designation, or a database index in decimal.
  std::string probe;
  // The index when `probe` is one (1 to 127), else 0.
  int databaseIndex = 0;
  // The kind of probe; left empty, a database probe's own type is used.
  std::optional<ProbeType> type;
  conversions::TemperatureUnit units = conversions::TemperatureUnit::Celsius;
  uint32_t range = 1;       // resistance range code: 0 115R, 1 460R, 5 500k
  bool root2 = false;       // excitation current raised by root 2
  bool compensate = false;  // thermocouple: internal reference junction
};

// A probe named by designation: its kind, conversion and wiring.
struct Designation {
  ProbeType type = ProbeType::Prt;
  conversions::ConversionKind conversion = conversions::ConversionKind::IEC60751;
  uint32_t wires = 4;
};
// Nothing for a text that is no designation (a database index included).
std::optional<Designation> designationOf(std::string_view probe);

struct DescriptionParse {
  std::optional<MeasurementRequest> request;
  std::string error;  // "Error: ..." when there is no request
};

// Longer descriptions than the host receives (kCutLength characters) are
// cut by the library; one of that length that does not parse is reported as
// cut.
inline constexpr size_t kCutLength = 63;
DescriptionParse parseDescription(std::string_view text);

// The conversion that a database probe is measured with: its own, except
// that a 4-20 mA probe whose conversion does not take milliamperes itself
// (anything but Linear and Polynomial) is scaled between its minimum and
// maximum, with the conversion "None".
std::string conversionInUse(const Probe& probe);

// "K", "C", "F".
std::string_view unitText(conversions::TemperatureUnit units);

// `text` with control characters shown as '?', for messages that quote it.
std::string printableText(std::string_view text);

}  // namespace varnex::host
