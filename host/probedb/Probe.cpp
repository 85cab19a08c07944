/*
 * Turns the enum values of a probe into their texts and back, checks dates and builds new probes.
 * Each name table is indexed by enum value, so its order must follow the enumerators. New probes
 * and changed conversions both take their coefficients from startingCoefficients, and probeProblem
 * asks fieldProblem about one field after another.
 */
#include "probedb/Probe.h"

#include <algorithm>

#include "probedb/ProbeFields.h"

namespace varnex::host {

namespace {

template <typename Enum, size_t N>
std::optional<Enum> fromName(const std::array<std::string_view, N>& names, std::string_view name) {
  // The position of the matching name is the enum value; the match is exact, case included.
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace

std::string_view probeTypeName(ProbeType type) { return kProbeTypeNames[static_cast<size_t>(type)]; }
std::optional<ProbeType> probeTypeFromName(std::string_view name) { return fromName<ProbeType>(kProbeTypeNames, name); }

bool isConversionName(std::string_view name) {
  return std::find(kConversionNames.begin(), kConversionNames.end(), name) != kConversionNames.end();
}

std::string_view its90FormName(Its90Form form) { return kIts90FormNames[static_cast<size_t>(form)]; }
std::optional<Its90Form> its90FormFromName(std::string_view name) { return fromName<Its90Form>(kIts90FormNames, name); }

std::string_view cvdFormName(CvdForm form) { return kCvdFormNames[static_cast<size_t>(form)]; }
std::optional<CvdForm> cvdFormFromName(std::string_view name) { return fromName<CvdForm>(kCvdFormNames, name); }

bool isValidDate(const RecalDate& d) {
  if (d.year < 1582 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
  if (d.day == 31 && (d.month == 2 || d.month == 4 || d.month == 6 || d.month == 9 || d.month == 11)) return false;
  if (d.month == 2 && d.day == 30) return false;
  // 1900 divides by 100 but not by 400, so 29/02/1900 is refused, while 29/02/2000 passes.
  bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
  return !(d.month == 2 && d.day == 29 && !leap);
}

std::map<unsigned, double> startingCoefficients(std::string_view conversion) {
  // The two conversions are taken by position, so reordering kConversionNames would change which
  // ones start with the IEC values.
  if (conversion == kConversionNames[0] || conversion == kConversionNames[1])
    return {{1, kDefaultR0}, {2, kIecA}, {3, kIecB}, {4, kIecC}};
  return {};
}

void changeConversion(Probe& probe, std::string_view conversion) {
  // Without this return, storing the conversion a probe already has would reset the coefficients
  // set for it.
  if (probe.conversion == conversion) return;
  probe.conversion = std::string(conversion);
  probe.coefficients = startingCoefficients(conversion);
}

Probe newProbe(std::string_view name) {
  Probe p;
  p.name = std::string(name);
  // p.conversion already holds kConversionNames[0] from its initialiser, so this gives the four
  // IEC values.
  p.coefficients = startingCoefficients(p.conversion);
  return p;
}

Probe newCommandProbe(std::string_view name) {
  Probe p = newProbe(name);
  p.serial = p.model = p.manufacturer = std::string(kNotSpecified);
  return p;
}

std::string probeProblem(const Probe& p) {
  for (const ProbeField& field : kProbeFields)
    if (std::string problem = fieldProblem(field, p); !problem.empty()) return problem;
  return {};
}

}  // namespace varnex::host
