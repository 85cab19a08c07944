#pragma once
// One entry of the host's probe database and the values its fields can take.
// The texts here are the ones that cross the Postbox: the library sends them
// in its store requests and shows the host's answers to remote users as they
// are.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hostlink/PostboxCommandNames.h"

namespace varnex::host {

inline constexpr int kMaxProbes = 127;            // indices 1 to 127
inline constexpr unsigned kMaxCoefficients = 32;  // coefficient numbers 1 to 32
inline constexpr size_t kMaxTextLength = 127;     // name, manufacturer, model, serial

enum class ProbeType { Prt, Thermocouple, Thermistor, Current4To20 };
inline constexpr std::array<std::string_view, 4> kProbeTypeNames = {"PRT", "Thermocouple", "Thermistor", "4-20mA"};
std::string_view probeTypeName(ProbeType type);
std::optional<ProbeType> probeTypeFromName(std::string_view name);

// The conversion names, in the order of the library's PROBe:CONVersion list
// (the table the library sends them from).
using ::varnex::postbox::kConversionNames;
bool isConversionName(std::string_view name);

// Subrange form of an ITS-90 probe, and the database-wide Callendar-Van Dusen
// form (A, B, C or A, B, D).
enum class Its90Form { BelowTriplePoint, MercuryToGallium };
inline constexpr std::array<std::string_view, 2> kIts90FormNames = {"T<WTP", "Hg<T<Ga"};
std::string_view its90FormName(Its90Form form);
std::optional<Its90Form> its90FormFromName(std::string_view name);

enum class CvdForm { Abc, Abd };
inline constexpr std::array<std::string_view, 2> kCvdFormNames = {"abc", "abd"};
std::string_view cvdFormName(CvdForm form);
std::optional<CvdForm> cvdFormFromName(std::string_view name);

struct RecalDate {
  int32_t day = 1;
  int32_t month = 1;
  int32_t year = 1900;
  bool operator==(const RecalDate&) const = default;
};
// Gregorian date from 1582 on: month 1 to 12, day within the month, 29
// February only in leap years.
bool isValidDate(const RecalDate& date);

// IEC 60751 values that a probe with the IEC 60751 or the Callendar-Van
// Dusen conversion starts with, so that a Pt100 measures right with no
// coefficient set: 1 = R0 (ohm), 2 = A, 3 = B, 4 = C.
inline constexpr double kDefaultR0 = 100.0;
inline constexpr double kIecA = 3.9083e-3;
inline constexpr double kIecB = -5.775e-7;
inline constexpr double kIecC = -4.183e-12;

// The serial number, model and manufacturer of a probe made by the library's
// PROBe:CREate.
inline constexpr std::string_view kNotSpecified = "Not Specified";

struct Probe {
  std::string name;
  ProbeType type = ProbeType::Prt;
  std::string manufacturer;
  std::string model;
  std::string serial;
  RecalDate recalDate;
  std::optional<double> minimum;  // absent until set
  std::optional<double> maximum;
  int32_t wires = 4;
  std::string conversion = std::string(kConversionNames[0]);
  std::map<unsigned, double> coefficients;  // by number, from 1
  Its90Form its90Form = Its90Form::BelowTriplePoint;

  bool operator==(const Probe&) const = default;
};

// The coefficients a probe starts a conversion with: the IEC 60751 values for
// the IEC 60751 and the Callendar-Van Dusen conversions, none for any other.
std::map<unsigned, double> startingCoefficients(std::string_view conversion);

// Gives `probe` the conversion. A coefficient means something only for the
// conversion it was set for: a probe whose conversion changes starts the new
// one with its startingCoefficients. The same conversion again keeps them.
void changeConversion(Probe& probe, std::string_view conversion);

// A new probe of the given name: a PRT with the IEC 60751 conversion and its
// coefficients, four wires, the date 01/01/1900, no limits, empty texts.
Probe newProbe(std::string_view name);
// A probe as the library's PROBe:CREate makes it: newProbe with
// kNotSpecified as its serial number, model and manufacturer.
Probe newCommandProbe(std::string_view name);

// Why `probe` cannot be stored, or empty when it can: the first of its
// fields, in the order of kProbeFields (probedb/ProbeFields.h), whose value
// its kind does not allow. So a name that is empty, a text longer than
// kMaxTextLength or holding CR, LF or NUL (it would end the reply it is sent
// in), wires other than 3 or 4, an invalid date, a limit or coefficient that
// is not finite, a coefficient number outside 1 to kMaxCoefficients, an
// unknown conversion name.
std::string probeProblem(const Probe& probe);

}  // namespace varnex::host
