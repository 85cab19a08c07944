/*
 * Checks one field of a probe against the rule of its kind. fieldProblem visits the field's kind
 * with Check, whose overload for that kind returns a message, or an empty string when the value is
 * allowed. A kind without an overload does not compile.
 */
#include "probedb/ProbeFields.h"

#include <algorithm>
#include <cmath>

namespace varnex::host {

namespace {

std::string textProblem(std::string_view field, const std::string& text) {
  if (text.size() > kMaxTextLength)
    return std::string(field) + " longer than " + std::to_string(kMaxTextLength) + " characters";
  // The explicit length 3 makes the NUL part of the set; from the pointer alone the view would end
  // before it and only CR and LF would be found.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::string(field) + " holds a line end";
  return {};
}

// The value checks of probeProblem, one per kind of field.
struct Check {
  const ProbeField& field;
  const Probe& p;

  std::string label() const { return std::string(field.label); }

  std::string operator()(const TextField& f) const {
    if (f.required && (p.*f.member).empty()) return label() + " is empty";
    return textProblem(field.label, p.*f.member);
  }
  std::string operator()(const ChoiceField& f) const {
    // The enum value arrives as size_t, so a negative one becomes huge and fails this same test.
    return f.get(p) < f.names.size() ? std::string() : "unknown " + label();
  }
  std::string operator()(const DateField& f) const {
    return isValidDate(p.*f.member) ? std::string() : label() + " not valid";
  }
  std::string operator()(const LimitField& f) const {
    const std::optional<double>& v = p.*f.member;
    // An unset limit passes; NaN and both infinities are refused.
    return v && !std::isfinite(*v) ? label() + " not finite" : std::string();
  }
  std::string operator()(const CountField& f) const {
    return countAllowed(f, p.*f.member) ? std::string() : countRule(field, f);
  }
  std::string operator()(const ConversionField& f) const {
    return isConversionName(p.*f.member) ? std::string() : "unknown " + label();
  }
  std::string operator()(const CoefficientsField& f) const {
    for (const auto& [number, value] : p.*f.member) {
      if (number < 1 || number > kMaxCoefficients)
        return label() + " number outside 1 to " + std::to_string(kMaxCoefficients);
      if (!std::isfinite(value)) return label() + " not finite";
    }
    return {};
  }
};

}  // namespace

std::optional<size_t> nameIndex(std::span<const std::string_view> names, std::string_view name) {
  auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<size_t>(found - names.begin());
}

std::string countRule(const ProbeField& field, const CountField& count) {
  std::string rule = std::string(field.label) + " must be ";
  // The separator depends on the position: {3, 4} gives "3 or 4", and {2, 3, 4} would give "2, 3
  // or 4".
  for (size_t i = 0; i < count.allowed.size(); ++i)
    rule += (i == 0 ? "" : i + 1 == count.allowed.size() ? " or " : ", ") + std::to_string(count.allowed[i]);
  return rule;
}

// `value` is 64 bits wide, so a number too large for int32_t is compared whole instead of being
// cut to one that might match.
bool countAllowed(const CountField& count, int64_t value) {
  return std::find(count.allowed.begin(), count.allowed.end(), value) != count.allowed.end();
}

std::string fieldProblem(const ProbeField& field, const Probe& probe) {
  return std::visit(Check{field, probe}, field.kind);
}

}  // namespace varnex::host
