/*
 * Turns a comma-separated measurement description into a request, or into an error text that
 * quotes the refused part. The fields are checked from left to right: count, channel, probe and
 * units, after which the fourth field decides the kind of probe and what the fifth may hold. A
 * probe given by designation must agree with that kind; for a database index only the number is
 * checked, as no database is consulted here. The other functions classify probe names and prepare
 * texts for messages and measuring.
 */
#include "postbox/MeasurementDescription.h"

#include <array>
#include <charconv>
#include <vector>

#include "text/CaseBlind.h"

namespace varnex::host {

namespace {

using conversions::ConversionKind;
using conversions::TemperatureUnit;

// The texts of the units, in the order of TemperatureUnit.
constexpr std::array<std::string_view, 3> kUnitTexts = {"K", "C", "F"};

using text::sameIgnoringCase;

// Empty fields are kept, so "1,,C" gives three fields and an empty text gives one; the field count
// in parseDescription relies on this. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// Decimal digits only, at most `limit`.
std::optional<uint32_t> decimal(std::string_view text, uint32_t limit) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 32 bits, such as 4294967296, is caught by the error code, a smaller one
  // above the limit by the comparison.
  if (ec != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

}  // namespace

std::string printableText(std::string_view text) {
  std::string out(text);
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // replaced as if they were control characters.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string conversionInUse(const Probe& probe) {
  if (probe.type != ProbeType::Current4To20) return probe.conversion;
  const std::optional<ConversionKind> kind = conversions::conversionKindFromName(probe.conversion);
  if (kind == ConversionKind::Linear || kind == ConversionKind::Polynomial) return probe.conversion;
  return std::string(conversions::conversionName(ConversionKind::None));
}

std::string_view unitText(TemperatureUnit units) {
  const auto i = static_cast<size_t>(units);
  // A value outside the table falls back to "C" instead of reading past its end.
  return i < kUnitTexts.size() ? kUnitTexts[i] : kUnitTexts[static_cast<size_t>(TemperatureUnit::Celsius)];
}

std::optional<Designation> designationOf(std::string_view probe) {
  if (sameIgnoringCase(probe, "IEC60751(3-Wire)")) return Designation{ProbeType::Prt, ConversionKind::IEC60751, 3};
  if (sameIgnoringCase(probe, "IEC60751(4-Wire)")) return Designation{ProbeType::Prt, ConversionKind::IEC60751, 4};
  // The size test asks for at least one character after "Type ". A known conversion name is still
  // refused unless it belongs to a thermocouple.
  if (probe.size() > 5 && sameIgnoringCase(probe.substr(0, 5), "Type ")) {
    std::optional<ConversionKind> kind = conversions::conversionKindFromName(probe);
    if (kind && conversions::thermocoupleOf(*kind)) return Designation{ProbeType::Thermocouple, *kind, 4};
  }
  return std::nullopt;
}

DescriptionParse parseDescription(std::string_view text) {
  auto refuse = [text](std::string_view what) {
    // Length alone decides the wording: a text of 63 characters or more that fails is called cut,
    // a shorter one malformed.
    std::string why = text.size() >= kCutLength
                          ? "measurement description cut at " + std::to_string(kCutLength) + " characters ("
                          : "malformed measurement description (";
    return DescriptionParse{std::nullopt, "Error: " + why + std::string(what) + "): '" + printableText(text) + "'"};
  };

  const std::vector<std::string_view> fields = split(text);
  if (fields.size() != 5) return refuse("expected 5 fields, found " + std::to_string(fields.size()));

  MeasurementRequest request;
  std::optional<uint32_t> channel = decimal(fields[0], 99);
  if (!channel) return refuse("channel '" + printableText(fields[0]) + "'");
  request.channel = static_cast<int32_t>(*channel);

  request.probe = std::string(fields[1]);
  std::optional<Designation> designation = designationOf(fields[1]);
  if (!designation) {
    // The limit is the whole 32-bit range, so that a number such as 5000 gets the message about
    // the index range below and not "unknown probe".
    std::optional<uint32_t> index = decimal(fields[1], 0xFFFFFFFFu);
    if (!index) return refuse("unknown probe '" + printableText(fields[1]) + "'");
    if (*index < 1 || *index > static_cast<uint32_t>(kMaxProbes))
      return DescriptionParse{
          std::nullopt, "Error: probe index " + std::to_string(*index) + " outside 1 to " + std::to_string(kMaxProbes)};
    request.databaseIndex = static_cast<int>(*index);
  }

  bool unitsFound = false;
  // The position in kUnitTexts becomes the enum value, so the table must keep the order of
  // TemperatureUnit. The comparison is exact: "c" is refused.
  for (size_t i = 0; i < kUnitTexts.size(); ++i)
    if (fields[2] == kUnitTexts[i]) {
      request.units = static_cast<TemperatureUnit>(i);
      unitsFound = true;
    }
  if (!unitsFound) return refuse("units '" + printableText(fields[2]) + "'");

  const std::string_view first = fields[3], second = fields[4];
  // "115R,Root2" gives range 0 with root2 set, and "460R,Normal" gives range 1 without it.
  if (first == "115R" || first == "460R") {
    if (second != "Root2" && second != "Normal") return refuse("current '" + printableText(second) + "'");
    request.type = ProbeType::Prt;
    request.range = first == "115R" ? 0 : 1;
    request.root2 = second == "Root2";
  } else if (first == "Internal" || first == "None") {
    if (second != "N/A") return refuse("'" + printableText(second) + "' after the compensation");
    request.type = ProbeType::Thermocouple;
    request.compensate = first == "Internal";
  } else if (first == "500k") {
    if (second != "N/A") return refuse("'" + printableText(second) + "' after the range");
    request.type = ProbeType::Thermistor;
    request.range = 5;
  } else if (first == "N/A") {
    if (second != "N/A") return refuse("'" + printableText(second) + "' for a 4-20 mA probe");
    request.type = ProbeType::Current4To20;
  } else {
    return refuse("unknown form '" + printableText(first) + "'");
  }

  // Each form accepted above has set the type, so it can be read here. "Type K" followed by
  // "115R,Normal" is refused at this point, since a thermocouple cannot be measured as a PRT.
  if (designation && designation->type != *request.type)
    return refuse(request.probe + " measured as " + std::string(probeTypeName(*request.type)));
  return DescriptionParse{std::move(request), {}};
}

}  // namespace varnex::host
