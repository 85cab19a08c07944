#include "postbox/ExportMeasurer.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "text/Formatted.h"

namespace varnex::host {

namespace {

namespace cv = conversions;
using cv::ConversionError;
using cv::ConversionKind;

// Answers and reports: "%.6f" temperatures (a value that rounds to zero
// without its minus sign), "%.9f" volts; in messages every number with ten
// significant digits, so that a value beyond a limit by more than the
// range-end tolerance does not read as the limit.
std::string sixDecimals(double value) {
  std::string text = text::formatted("%.6f", value);
  return text == "-0.000000" ? "0.000000" : text;
}
std::string shortNumber(double value) { return text::formatted("%.10g", value); }

// Twice the range factor of each resistance range: the resistance the
// library reads when the converter is at full scale in both current
// directions, as it is with an open input. Ranges 0 and 1 have the factors of
// both excitations (1 mA, and 0.5 mA of the "Varnex(0.5)" model, which the
// host cannot tell apart; neither reaches the other's limit). The resistance
// gain (0.99 to 1.01) scales a limit; a reading within that band is at the
// converter's limit.
constexpr double kConverterLimitOhm[][2] = {
    {233.33333333333334, 466.6666666666667},  {933.3333333333334, 1866.6666666666667}, {3500.0, 3500.0},
    {115466.66666666667, 115466.66666666667}, {461866.6666666667, 461866.6666666667},  {1732000.0, 1732000.0},
};
constexpr double kGainLow = 0.99, kGainHigh = 1.01;

bool atConverterLimit(double ohm, uint32_t range) {
  if (range >= std::size(kConverterLimitOhm)) return false;
  for (double limit : kConverterLimitOhm[range])
    if (ohm >= kGainLow * limit * (1.0 - 1e-6) && ohm <= kGainHigh * limit) return true;
  return false;
}

std::string refusal(std::string why) { return "Error: " + std::move(why); }

// Everything the conversion of one probe needs.
struct ProbeSetup {
  ProbeType type = ProbeType::Prt;
  ConversionKind conversion = ConversionKind::IEC60751;
  cv::Coefficients coefficients;
  cv::Forms forms;
  uint32_t wires = 4;
  std::optional<double> minimum, maximum;
  std::string label;  // "probe 3", "Type K"
};

bool isResistanceConversion(ConversionKind kind) {
  switch (kind) {
    case ConversionKind::IEC60751:
    case ConversionKind::CallendarVanDusen:
    case ConversionKind::ITS90:
    case ConversionKind::SteinhartHart:
    case ConversionKind::Polynomial:
    case ConversionKind::Linear:
      return true;
    default:
      return false;
  }
}

bool isGeneralConversion(ConversionKind kind) {
  return kind == ConversionKind::Polynomial || kind == ConversionKind::Linear;
}

bool conversionFits(ProbeType type, ConversionKind kind) {
  switch (type) {
    case ProbeType::Prt:
    case ProbeType::Thermistor:
      return isResistanceConversion(kind);
    case ProbeType::Thermocouple:
      return cv::thermocoupleOf(kind).has_value() || isGeneralConversion(kind);
    case ProbeType::Current4To20:
      return true;
  }
  return false;
}

// A database probe's conversion scales its loop current between minimum and
// maximum unless it is one that takes milliamperes itself (as
// conversionInUse says).
bool scalesLoop(const ProbeSetup& probe) {
  return probe.type == ProbeType::Current4To20 && !isGeneralConversion(probe.conversion);
}

std::string articled(ProbeType type) { return "a " + std::string(probeTypeName(type)); }

// Fills `probe` for the request, or answers why not.
std::optional<std::string> resolve(const MeasurementRequest& request, ProbeStore& probes, ProbeSetup& probe) {
  if (request.databaseIndex == 0) {
    std::optional<Designation> designation = designationOf(request.probe);
    if (!designation) return refusal("unknown probe '" + printableText(request.probe) + "'");
    if (request.type && *request.type != designation->type)
      return refusal(request.probe + " cannot be measured as " + articled(*request.type));
    probe.type = designation->type;
    probe.conversion = designation->conversion;
    probe.wires = designation->wires;
    probe.label = request.probe;
    return std::nullopt;
  }

  const int index = request.databaseIndex;
  probe.label = "probe " + std::to_string(index);
  Probe stored;
  StoreResult r = probes.read(index, stored);
  if (r.status == StoreStatus::NotFound) return refusal(probe.label + " not in database");
  if (!r.ok()) return refusal("probe database: " + r.message);
  if (request.type && *request.type != stored.type)
    return refusal(probe.label + " is " + articled(stored.type) + ", not " + articled(*request.type));
  probe.type = stored.type;

  std::optional<ConversionKind> kind = cv::conversionKindFromName(stored.conversion);
  if (!kind) return refusal(probe.label + " has the unknown conversion '" + printableText(stored.conversion) + "'");
  // A 4-20 mA probe without a conversion of its own is scaled between its
  // minimum and maximum.
  if (*kind == ConversionKind::None && stored.type != ProbeType::Current4To20)
    return refusal(probe.label + " has no conversion");
  if (!conversionFits(stored.type, *kind))
    return refusal(probe.label + ": conversion " + stored.conversion + " does not apply to " + articled(stored.type));
  probe.conversion = *kind;

  for (const auto& [number, value] : stored.coefficients) {
    if (number <= cv::Coefficients::kMaxNumber) {
      probe.coefficients.set(number, value);
    } else if (*kind == ConversionKind::Polynomial) {
      return refusal(probe.label + ": coefficient " + std::to_string(number) + " beyond the " +
                     std::to_string(cv::Coefficients::kMaxNumber) + " a polynomial may have");
    }
  }
  CvdForm cvd = CvdForm::Abc;
  r = probes.cvdForm(cvd);
  if (!r.ok()) return refusal("probe database: " + r.message);
  probe.forms.cvd = cvd == CvdForm::Abd ? cv::CvdForm::ABD : cv::CvdForm::ABC;
  probe.forms.its90 = stored.its90Form == Its90Form::MercuryToGallium ? cv::Its90Form::HgToGa : cv::Its90Form::BelowWtp;
  probe.wires = static_cast<uint32_t>(stored.wires);
  probe.minimum = stored.minimum;
  probe.maximum = stored.maximum;
  return std::nullopt;
}

// " (coefficient 3 not set)", " (coefficients 1, 2 not set)", or empty when
// every coefficient the conversion needs is set (and one of them is unfit).
std::string unsetCoefficients(const ProbeSetup& probe) {
  const uint32_t missing = cv::missingCoefficients(probe.conversion, probe.coefficients, probe.forms);
  std::string numbers;
  int count = 0;
  for (unsigned n = 1; n <= cv::Coefficients::kMaxNumber; ++n) {
    if ((missing & (1u << (n - 1))) == 0) continue;
    numbers += (count++ ? ", " : "") + std::to_string(n);
  }
  if (count == 0) return {};
  return (count == 1 ? " (coefficient " : " (coefficients ") + numbers + " not set)";
}

std::string conversionFailure(const ProbeSetup& probe, ConversionError error, const std::string& measurand) {
  const std::string name(cv::conversionName(probe.conversion));
  switch (error) {
    case ConversionError::Unsupported:
      return refusal("no conversion for " + name + " on this host");
    case ConversionError::CoefficientsMissing:
      return refusal(probe.label + ": coefficients missing for " + name + unsetCoefficients(probe));
    case ConversionError::OutOfRange:
      return refusal(probe.label + ": " + measurand + " outside the range of " + name);
    case ConversionError::None:
      break;
  }
  return refusal(probe.label + ": " + std::string(cv::describe(error)));
}

}  // namespace

Reading ExportMeasurer::measure(const MeasurementRequest& request, ProbeStore& probes) {
  Reading reading;
  reading.channel = request.channel;
  reading.unit = std::string(unitText(request.units));
  auto fail = [&reading](std::string why) {
    reading.error = std::move(why);
    reading.time = std::chrono::system_clock::now();
    return reading;
  };

  ProbeSetup probe;
  if (std::optional<std::string> why = resolve(request, probes, probe)) return fail(std::move(*why));

  // The measurand in the unit of the conversion.
  double measurand = 0.0;
  std::string measurandText;
  switch (probe.type) {
    case ProbeType::Prt:
    case ProbeType::Thermistor: {
      const bool thermistor = probe.type == ProbeType::Thermistor;
      const uint32_t range = thermistor ? HostSetup::kRange500k : request.range;
      RawReading ohm = setup_.resistance(request.channel, range, thermistor ? false : request.root2, probe.wires);
      if (!ohm.ok()) return fail(ohm.error);
      measurand = ohm.value;
      measurandText = shortNumber(ohm.value) + " ohm";
      if (atConverterLimit(ohm.value, range))
        return fail(refusal(probe.label + ": open circuit or over range (" + measurandText + " on channel " +
                            std::to_string(request.channel) + ")"));
      break;
    }
    case ProbeType::Thermocouple: {
      RawReading volt = setup_.voltage(request.channel);
      if (!volt.ok()) return fail(volt.error);
      measurand = volt.value * 1000.0;
      if (request.compensate) {
        RawReading junction = setup_.junctionTemperature(request.channel);
        if (!junction.ok()) return fail(junction.error);
        cv::Result emf = cv::fromTemperature(probe.conversion, probe.coefficients, junction.value, probe.forms);
        if (!emf.ok())
          return fail(conversionFailure(probe, emf.error, "junction at " + shortNumber(junction.value) + " C"));
        measurand += emf.value;
      }
      measurandText = shortNumber(measurand) + " mV";
      break;
    }
    case ProbeType::Current4To20: {
      if (request.channel != HostSetup::kCurrentChannel)
        return fail(refusal("a 4-20 mA probe is measured on channel 3, not " + std::to_string(request.channel)));
      RawReading milliampere = setup_.current();
      if (!milliampere.ok()) return fail(milliampere.error);
      measurand = milliampere.value;
      measurandText = shortNumber(milliampere.value) + " mA";
      break;
    }
  }

  cv::Result celsius;
  if (scalesLoop(probe)) {
    if (!probe.minimum || !probe.maximum)
      return fail(refusal(probe.label + ": minimum and maximum needed to scale 4-20 mA"));
    celsius = cv::currentLoopTemperature(measurand, probe.minimum, probe.maximum);
    if (celsius.error == ConversionError::CoefficientsMissing)
      return fail(refusal(probe.label + ": minimum and maximum must differ to scale 4-20 mA"));
    if (celsius.error == ConversionError::OutOfRange)
      return fail(refusal(probe.label + ": " + measurandText + " outside the " +
                          shortNumber(cv::kLoopMinimumMilliampere) + " to " + shortNumber(cv::kLoopMaximumMilliampere) +
                          " mA band"));
  } else {
    celsius = cv::toTemperature(probe.conversion, probe.coefficients, measurand, probe.forms);
  }
  if (!celsius.ok()) return fail(conversionFailure(probe, celsius.error, measurandText));

  // The probe's own limits, by the rule of the conversions' range ends.
  std::optional<double> bounded = celsius.value;
  if (!scalesLoop(probe))
    bounded = cv::withinRange(celsius.value, probe.minimum.value_or(-HUGE_VAL), probe.maximum.value_or(HUGE_VAL));
  if (!bounded) {
    return fail(refusal(shortNumber(celsius.value) + " C outside the range of " + probe.label + " (" +
                        (probe.minimum ? shortNumber(*probe.minimum) : std::string("-")) + " to " +
                        (probe.maximum ? shortNumber(*probe.maximum) : std::string("-")) + " C)"));
  }

  reading.value = cv::fromCelsius(request.units, *bounded);
  reading.time = std::chrono::system_clock::now();
  return reading;
}

void ExportMeasurer::report(const Reading& reading) {
  if (reading.channel <= 0) return;
  // A failed reading is reported as its error text in place of the value,
  // with the unit that was asked for, so that MONitor answers
  // "<value>,<unit>" either way.
  const std::string value = reading.ok() ? sixDecimals(reading.value) : reading.error;
  const std::string& unit = reading.unit;
  calls_.ReportMeasurement(static_cast<uint32_t>(reading.channel), value.c_str(), unit.c_str());
}

std::string ExportMeasurer::temperature(std::string_view description, ProbeStore& probes) {
  DescriptionParse parsed = parseDescription(description);
  if (!parsed.request) return parsed.error;
  Reading reading = measure(*parsed.request, probes);
  if (ReadingSink* sink = sink_.load()) {
    const MeasurementRequest& r = *parsed.request;
    sink->take(reading, r.databaseIndex != 0 ? "probe " + std::to_string(r.databaseIndex) : r.probe);
  }
  if (!reading.ok()) return reading.error;
  if (reportServed_.load()) report(reading);
  return sixDecimals(reading.value);
}

std::string ExportMeasurer::junctionVoltage(std::string_view request, ProbeStore&) {
  const size_t comma = request.find(',');
  const std::string_view number = request.substr(0, comma);
  double celsius = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), celsius);
  if (comma == std::string_view::npos || number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(celsius))
    return refusal("malformed junction voltage request '" + printableText(request) + "'");
  const std::string_view name = request.substr(comma + 1);
  std::optional<Designation> designation = designationOf(name);
  if (!designation || designation->type != ProbeType::Thermocouple)
    return refusal("no thermocouple type '" + printableText(name) + "'");
  ProbeSetup probe;
  probe.conversion = designation->conversion;
  probe.label = std::string(name);
  cv::Result emf = cv::fromTemperature(probe.conversion, probe.coefficients, celsius);
  if (!emf.ok()) return conversionFailure(probe, emf.error, "junction at " + shortNumber(celsius) + " C");
  return text::formatted("%.9f", emf.value / 1000.0);
}

}  // namespace varnex::host
