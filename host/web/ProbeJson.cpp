#include "web/ProbeJson.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace varnex::host::web {

using nlohmann::json;

namespace {

template <size_t N>
json nameList(const std::array<std::string_view, N>& names) {
  json list = json::array();
  for (std::string_view name : names) list.push_back(std::string(name));
  return list;
}

std::string listText(std::initializer_list<std::string_view> names) {
  std::string text;
  for (std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

template <size_t N>
std::string listText(const std::array<std::string_view, N>& names) {
  std::string text;
  for (std::string_view name : names) text += (text.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  return text;
}

std::string readText(const json& value, std::string_view field, std::string& out) {
  if (!value.is_string()) return std::string(field) + " must be a text";
  out = value.get<std::string>();
  return {};
}

std::string readInt(const json& value, std::string_view field, int32_t& out) {
  if (!value.is_number_integer()) return std::string(field) + " must be a whole number";
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::string(field) + " is out of range";
    out = static_cast<int32_t>(v);
    return {};
  }
  auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::string(field) + " is out of range";
  out = static_cast<int32_t>(v);
  return {};
}

std::string readLimit(const json& value, std::string_view field, std::optional<double>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_number()) return std::string(field) + " must be a number or null";
  out = value.get<double>();
  return {};
}

template <typename Enum, size_t N>
std::string readChoice(const json& value, std::string_view field, const std::array<std::string_view, N>& names,
                       Enum& out) {
  if (value.is_string()) {
    auto text = value.get<std::string>();
    for (size_t i = 0; i < N; ++i)
      if (names[i] == text) {
        out = static_cast<Enum>(i);
        return {};
      }
  }
  return std::string(field) + " must be one of " + listText(names);
}

std::string readDate(const json& value, RecalDate& out) {
  if (!value.is_object()) return "recalDate must be an object with day, month and year";
  RecalDate date;
  for (auto [key, target] :
       {std::pair<const char*, int32_t*>{"day", &date.day}, {"month", &date.month}, {"year", &date.year}}) {
    auto it = value.find(key);
    if (it == value.end()) return std::string("recalDate lacks its ") + key;
    std::string problem = readInt(*it, std::string("recalDate.") + key, *target);
    if (!problem.empty()) return problem;
  }
  if (value.size() != 3) return "recalDate holds a field other than day, month and year";
  out = date;
  return {};
}

std::string readCoefficients(const json& value, std::map<unsigned, double>& out) {
  if (!value.is_object()) return "coefficients must be an object of numbers by coefficient number";
  std::map<unsigned, double> coefficients;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    unsigned number = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty() || key[0] == '0' || number < 1 ||
        number > kMaxCoefficients)
      return "coefficient number \"" + key + "\" is not a number from 1 to " + std::to_string(kMaxCoefficients);
    if (!it.value().is_number()) return "coefficient " + key + " must be a number";
    coefficients[number] = it.value().get<double>();
  }
  out = std::move(coefficients);
  return {};
}

constexpr std::string_view kFields[] = {"name",   "type",       "manufacturer", "model",
                                        "serial", "recalDate",  "minimum",      "maximum",
                                        "wires",  "conversion", "coefficients", "its90Form"};

// FNV-1a, 64 bits.
struct Digest {
  uint64_t state = 14695981039346656037ull;
  void bytes(std::string_view data) {
    for (unsigned char c : data) {
      state ^= c;
      state *= 1099511628211ull;
    }
  }
  void number(uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
      bytes(std::string_view(&byte, 1));
    }
  }
  void text(std::string_view data) {
    number(data.size());
    bytes(data);
  }
  void real(double value) { number(std::bit_cast<uint64_t>(value)); }
  void limit(const std::optional<double>& value) {
    number(value ? 1 : 0);
    if (value) real(*value);
  }
};

}  // namespace

json probeToJson(const Probe& p) {
  json coefficients = json::object();
  for (const auto& [number, value] : p.coefficients) coefficients[std::to_string(number)] = value;
  return json{{"name", p.name},
              {"type", std::string(probeTypeName(p.type))},
              {"manufacturer", p.manufacturer},
              {"model", p.model},
              {"serial", p.serial},
              {"recalDate", {{"day", p.recalDate.day}, {"month", p.recalDate.month}, {"year", p.recalDate.year}}},
              {"minimum", p.minimum ? json(*p.minimum) : json(nullptr)},
              {"maximum", p.maximum ? json(*p.maximum) : json(nullptr)},
              {"wires", p.wires},
              {"conversion", p.conversion},
              {"coefficients", std::move(coefficients)},
              {"its90Form", std::string(its90FormName(p.its90Form))}};
}

std::string applyProbeFields(const json& fields, Probe& p, std::initializer_list<std::string_view> ignored) {
  if (!fields.is_object()) return "the request must be a JSON object";
  // The conversion goes first: a new one starts with its own coefficients,
  // and coefficients sent back as they were read belong to the old one.
  const std::map<unsigned, double> readCoefficientsBefore = p.coefficients;
  bool conversionChanged = false;
  if (auto conversion = fields.find("conversion");
      conversion != fields.end() && std::find(ignored.begin(), ignored.end(), "conversion") == ignored.end()) {
    std::string name;
    std::string problem = readText(*conversion, "conversion", name);
    if (problem.empty() && !isConversionName(name)) problem = "conversion must be one of " + listText(kConversionNames);
    if (!problem.empty()) return problem;
    conversionChanged = name != p.conversion;
    changeConversion(p, name);
  }
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    const json& value = it.value();
    if (std::find(ignored.begin(), ignored.end(), key) != ignored.end()) continue;
    std::string problem;
    if (key == "conversion") continue;
    if (key == "name")
      problem = readText(value, key, p.name);
    else if (key == "type")
      problem = readChoice(value, key, kProbeTypeNames, p.type);
    else if (key == "manufacturer")
      problem = readText(value, key, p.manufacturer);
    else if (key == "model")
      problem = readText(value, key, p.model);
    else if (key == "serial")
      problem = readText(value, key, p.serial);
    else if (key == "recalDate")
      problem = readDate(value, p.recalDate);
    else if (key == "minimum")
      problem = readLimit(value, key, p.minimum);
    else if (key == "maximum")
      problem = readLimit(value, key, p.maximum);
    else if (key == "wires")
      problem = readInt(value, key, p.wires);
    else if (key == "coefficients") {
      std::map<unsigned, double> coefficients;
      problem = readCoefficients(value, coefficients);
      if (problem.empty() && !(conversionChanged && coefficients == readCoefficientsBefore))
        p.coefficients = std::move(coefficients);
    } else if (key == "its90Form")
      problem = readChoice(value, key, kIts90FormNames, p.its90Form);
    else {
      std::string known;
      for (std::string_view field : kFields) known += (known.empty() ? "" : ", ") + std::string(field);
      if (ignored.size()) known += ", " + listText(ignored);
      problem = "unknown field \"" + key + "\" (the fields are " + known + ")";
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string probeVersion(const Probe& p) {
  Digest d;
  d.text(p.name);
  d.number(static_cast<uint64_t>(p.type));
  d.text(p.manufacturer);
  d.text(p.model);
  d.text(p.serial);
  d.number(static_cast<uint32_t>(p.recalDate.day));
  d.number(static_cast<uint32_t>(p.recalDate.month));
  d.number(static_cast<uint32_t>(p.recalDate.year));
  d.limit(p.minimum);
  d.limit(p.maximum);
  d.number(static_cast<uint32_t>(p.wires));
  d.text(p.conversion);
  d.number(p.coefficients.size());
  for (const auto& [number, value] : p.coefficients) {
    d.number(number);
    d.real(value);
  }
  d.number(static_cast<uint64_t>(p.its90Form));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(d.state));
  return text;
}

json probeChoices() {
  return json{{"types", nameList(kProbeTypeNames)},
              {"conversions", nameList(kConversionNames)},
              {"its90Forms", nameList(kIts90FormNames)},
              {"cvdForms", nameList(kCvdFormNames)},
              {"maxProbes", kMaxProbes},
              {"maxCoefficients", kMaxCoefficients},
              {"maxTextLength", kMaxTextLength}};
}

std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace varnex::host::web
