/*
 * Turns a probe into JSON, writes JSON values back into a probe and derives a version text from
 * its values. All three walk the kProbeFields table and let std::visit pick the handling for a
 * field's kind, so a new kind needs a case in ToJson, FromJson and DigestField alike. Problems
 * travel as text: the readers return what is wrong, or an empty string, and applyProbeFields stops
 * at the first one.
 */
#include "web/ProbeJson.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <variant>

#include "probedb/ProbeFields.h"

namespace varnex::host::web {

using nlohmann::json;

namespace {

template <size_t N>
json nameList(const std::array<std::string_view, N>& names) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  json list = json::array();
  for (std::string_view name : names) list.push_back(std::string(name));
  return list;
}

// "a, b".
std::string listText(std::initializer_list<std::string_view> names) {
  std::string text;
  for (std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// "\"a\", \"b\"".
std::string quotedList(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) text += (text.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  return text;
}

std::string readText(const json& value, std::string_view field, std::string& out) {
  // As in the other readers here, `out` is written only once the value has passed its checks.
  if (!value.is_string()) return std::string(field) + " must be a text";
  out = value.get<std::string>();
  return {};
}

std::string readInt(const json& value, std::string_view field, int32_t& out) {
  if (!value.is_number_integer()) return std::string(field) + " must be a whole number";
  // Unsigned values are compared as uint64_t first: 18446744073709551615 read as int64_t would
  // turn into -1 and pass the range check below. A number such as 3.0 is a float to the JSON
  // library and has been refused above.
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
  // Null removes the limit; a key that is absent never gets here, and leaves the limit as it was.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_number()) return std::string(field) + " must be a number or null";
  out = value.get<double>();
  return {};
}

std::string readChoice(const json& value, std::string_view field, const ChoiceField& choice, Probe& p) {
  // A value that is not a string and a name that is not in the list both fall through to the same
  // message, which spells out the choices.
  if (value.is_string())
    if (std::optional<size_t> i = nameIndex(choice.names, value.get<std::string>())) {
      choice.set(p, *i);
      return {};
    }
  return std::string(field) + " must be one of " + quotedList(choice.names);
}

std::string readDate(const json& value, std::string_view field, RecalDate& out) {
  const std::string name(field);
  if (!value.is_object()) return name + " must be an object with day, month and year";
  // Filled separately from `out`, so that a bad year does not leave a new day and month behind.
  RecalDate date;
  for (auto [key, target] :
       {std::pair<const char*, int32_t*>{"day", &date.day}, {"month", &date.month}, {"year", &date.year}}) {
    auto it = value.find(key);
    if (it == value.end()) return name + " lacks its " + key;
    std::string problem = readInt(*it, name + "." + key, *target);
    if (!problem.empty()) return problem;
  }
  // All three keys have been found by now, so any other size means an extra key: day, month, year
  // and hour give 4.
  if (value.size() != 3) return name + " holds a field other than day, month and year";
  out = date;
  return {};
}

// An object of numbers by coefficient number; `field` is the key, `one` a
// coefficient in messages.
std::string readCoefficients(const json& value, std::string_view field, std::string_view one,
                             std::map<unsigned, double>& out) {
  if (!value.is_object()) return std::string(field) + " must be an object of numbers by coefficient number";
  // The object replaces the whole set: a coefficient it does not name is gone afterwards.
  std::map<unsigned, double> coefficients;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    unsigned number = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    // from_chars stops at the first character that is no digit, so "3x" is caught by `end`, and a
    // number too large for unsigned by `ec`. Refusing a leading zero gives each coefficient one
    // spelling; otherwise "3" and "03" would both write coefficient 3 and one would be lost.
    if (ec != std::errc() || end != key.data() + key.size() || key.empty() || key[0] == '0' || number < 1 ||
        number > kMaxCoefficients)
      return std::string(one) + " number \"" + key + "\" is not a number from 1 to " + std::to_string(kMaxCoefficients);
    if (!it.value().is_number()) return std::string(one) + " " + key + " must be a number";
    coefficients[number] = it.value().get<double>();
  }
  out = std::move(coefficients);
  return {};
}

// FNV-1a, 64 bits.
struct Digest {
  uint64_t state = 14695981039346656037ull;
  void bytes(std::string_view data) {
    // Taking each byte as unsigned keeps values from 0x80 up from being sign-extended into the
    // upper bits of the state.
    for (unsigned char c : data) {
      state ^= c;
      state *= 1099511628211ull;
    }
  }
  void number(uint64_t value) {
    // Lowest byte first by shifting, so the digest does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) {
      char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
      bytes(std::string_view(&byte, 1));
    }
  }
  void text(std::string_view data) {
    // The length goes in first, so that the neighbouring texts "ab", "c" and "a", "bc" give
    // different input.
    number(data.size());
    bytes(data);
  }
  // Works on the bit pattern, not the numeric value: 0.0 and -0.0 count as different.
  void real(double value) { number(std::bit_cast<uint64_t>(value)); }
  void limit(const std::optional<double>& value) {
    // The flag tells a missing limit (0 alone) from a limit of 0.0 (1, then its bits).
    number(value ? 1 : 0);
    if (value) real(*value);
  }
};

// A field's value in the page's JSON, one way per kind of field.
struct ToJson {
  const Probe& p;

  json operator()(const TextField& f) const { return p.*f.member; }
  json operator()(const ChoiceField& f) const { return std::string(f.names[f.get(p)]); }
  json operator()(const DateField& f) const {
    const RecalDate& d = p.*f.member;
    return {{"day", d.day}, {"month", d.month}, {"year", d.year}};
  }
  json operator()(const LimitField& f) const {
    const std::optional<double>& v = p.*f.member;
    return v ? json(*v) : json(nullptr);
  }
  json operator()(const CountField& f) const { return p.*f.member; }
  json operator()(const ConversionField& f) const { return p.*f.member; }
  json operator()(const CoefficientsField& f) const {
    // An explicit object, so that a probe without coefficients gives {}, which readCoefficients
    // accepts, and not null, which it refuses.
    json coefficients = json::object();
    for (const auto& [number, value] : p.*f.member) coefficients[std::to_string(number)] = value;
    return coefficients;
  }
};

// Writes a field's JSON value into the probe: what is wrong with the value,
// or empty. The conversion is applied before the others (applyProbeFields),
// and `conversionChanged` and `coefficientsBefore` say what it did: a new
// conversion starts with its own coefficients, and coefficients sent back as
// they were read belong to the old one.
struct FromJson {
  const ProbeField& field;
  const json& value;
  Probe& p;
  bool& conversionChanged;
  const std::map<unsigned, double>& coefficientsBefore;

  std::string operator()(const TextField& f) const { return readText(value, field.key, p.*f.member); }
  std::string operator()(const ChoiceField& f) const { return readChoice(value, field.key, f, p); }
  std::string operator()(const DateField& f) const { return readDate(value, field.key, p.*f.member); }
  std::string operator()(const LimitField& f) const { return readLimit(value, field.key, p.*f.member); }
  std::string operator()(const CountField& f) const { return readInt(value, field.key, p.*f.member); }
  std::string operator()(const ConversionField& f) const {
    std::string name;
    std::string problem = readText(value, field.key, name);
    if (problem.empty() && !isConversionName(name))
      problem = std::string(field.key) + " must be one of " + quotedList(kConversionNames);
    if (!problem.empty()) return problem;
    // Compared while the probe still holds its old conversion, before changeConversion is called.
    conversionChanged = name != p.*f.member;
    changeConversion(p, name);
    return {};
  }
  std::string operator()(const CoefficientsField& f) const {
    std::map<unsigned, double> coefficients;
    std::string problem = readCoefficients(value, field.key, field.label, coefficients);
    // Say the probe had {1: 100} and the request names a new conversion. If it also sends {1:
    // 100}, that is skipped and what changeConversion left stays; {1: 101} is taken as meant for
    // the new conversion. With the conversion unchanged, the coefficients sent are stored either
    // way.
    if (problem.empty() && !(conversionChanged && coefficients == coefficientsBefore))
      p.*f.member = std::move(coefficients);
    return problem;
  }
};

// Adds a field's value to the version digest, one way per kind of field.
struct DigestField {
  Digest& d;
  const Probe& p;

  void operator()(const TextField& f) const { d.text(p.*f.member); }
  void operator()(const ChoiceField& f) const { d.number(f.get(p)); }
  void operator()(const DateField& f) const {
    const RecalDate& date = p.*f.member;
    for (int32_t part : {date.day, date.month, date.year}) d.number(static_cast<uint32_t>(part));
  }
  void operator()(const LimitField& f) const { d.limit(p.*f.member); }
  void operator()(const CountField& f) const { d.number(static_cast<uint32_t>(p.*f.member)); }
  void operator()(const ConversionField& f) const { d.text(p.*f.member); }
  void operator()(const CoefficientsField& f) const {
    // The count marks where the coefficients end; the map yields them in ascending number, so the
    // order in which they were entered has no effect.
    d.number((p.*f.member).size());
    for (const auto& [number, value] : p.*f.member) {
      d.number(number);
      d.real(value);
    }
  }
};

}  // namespace

json probeToJson(const Probe& p) {
  json out = json::object();
  // The keys are those applyProbeFields looks up, so the object can be edited and sent back whole.
  for (const ProbeField& field : kProbeFields) out[std::string(field.key)] = std::visit(ToJson{p}, field.kind);
  return out;
}

// Fields that are absent keep their values, so a request may carry just its changes. Keys in
// `ignored` are passed over whatever they hold. After a problem is returned, `p` still has the
// fields applied before it.
std::string applyProbeFields(const json& fields, Probe& p, std::initializer_list<std::string_view> ignored) {
  if (!fields.is_object()) return "the request must be a JSON object";
  auto isIgnored = [&ignored](std::string_view key) {
    return std::find(ignored.begin(), ignored.end(), key) != ignored.end();
  };
  // A copy, taken before the conversion is applied, because FromJson compares against the
  // coefficients as they stood at the start.
  const std::map<unsigned, double> coefficientsBefore = p.coefficients;
  bool conversionChanged = false;
  auto apply = [&](const ProbeField& field, const json& value) {
    return std::visit(FromJson{field, value, p, conversionChanged, coefficientsBefore}, field.kind);
  };
  // The conversion first (FromJson says why).
  for (const ProbeField& field : kProbeFields) {
    auto value = fields.find(field.key);
    if (!std::holds_alternative<ConversionField>(field.kind) || value == fields.end() || isIgnored(field.key)) continue;
    if (std::string problem = apply(field, *value); !problem.empty()) return problem;
  }
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    if (isIgnored(key)) continue;
    const ProbeField* field = fieldWithKey(key);
    if (!field) {
      std::string known;
      for (const ProbeField& f : kProbeFields) known += (known.empty() ? "" : ", ") + std::string(f.key);
      if (ignored.size()) known += ", " + listText(ignored);
      return "unknown field \"" + key + "\" (the fields are " + known + ")";
    }
    // Already applied above. A second time, the name would equal the probe's own and reset
    // conversionChanged to false, and old coefficients visited later would then be stored under
    // the new conversion.
    if (std::holds_alternative<ConversionField>(field->kind)) continue;
    if (std::string problem = apply(*field, it.value()); !problem.empty()) return problem;
  }
  return {};
}

std::string probeVersion(const Probe& p) {
  Digest d;
  // Values are hashed in table order without their keys, so reordering kProbeFields or adding a
  // field gives an unchanged probe another version.
  for (const ProbeField& field : kProbeFields) std::visit(DigestField{d, p}, field.kind);
  // Sixteen hex digits, padded with zeros, and the terminator.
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

// Compact, with non-ASCII text left unescaped. The replace handler puts U+FFFD in place of invalid
// UTF-8, where the default handler would throw.
std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace varnex::host::web
