// The coefficient set of a probe, the names of the conversions and their
// forms, and the entry points that pick a conversion by its kind.

#include "Conversions.h"

#include <cmath>
#include <initializer_list>

#include "hostlink/PostboxCommandNames.h"
#include "text/CaseBlind.h"

namespace varnex::conversions {
namespace {

// One row per conversion: its kind, the name the probe database stores for
// it, and the thermocouple it converts for, if any. Row i is kind i, and its
// name is entry i of the library's conversion list (the choices of
// PROBe:CONVersion#); the build checks both, so a row out of place, a kind
// added without its row, or a list reordered on either side does not
// compile.
struct ConversionRow {
  ConversionKind kind;
  std::string_view name;
  std::optional<Thermocouple> thermocouple = std::nullopt;
};

constexpr ConversionRow kConversions[] = {
    {ConversionKind::IEC60751, "IEC60751 (2008)"},
    {ConversionKind::CallendarVanDusen, "Callendar-Van Dusen"},
    {ConversionKind::ITS90, "ITS90"},
    {ConversionKind::TypeB, "Type B", Thermocouple::B},
    {ConversionKind::TypeE, "Type E", Thermocouple::E},
    {ConversionKind::TypeJ, "Type J", Thermocouple::J},
    {ConversionKind::TypeK, "Type K", Thermocouple::K},
    {ConversionKind::TypeL, "Type L", Thermocouple::L},
    {ConversionKind::TypeN, "Type N", Thermocouple::N},
    {ConversionKind::TypeR, "Type R", Thermocouple::R},
    {ConversionKind::TypeS, "Type S", Thermocouple::S},
    {ConversionKind::TypeT, "Type T", Thermocouple::T},
    {ConversionKind::TypeAuPt, "Type Au-Pt", Thermocouple::AuPt},
    {ConversionKind::TypePtPd, "Type Pt-Pd", Thermocouple::PtPd},
    {ConversionKind::SteinhartHart, "Steinhart-Hart"},
    {ConversionKind::Polynomial, "Polynomial"},
    {ConversionKind::Linear, "Linear"},
    {ConversionKind::None, "None"},
};

// The names of the forms, the first the one a form out of range is named by.
template <class Form>
struct FormRow {
  Form form;
  std::string_view name;
};
constexpr FormRow<CvdForm> kCvdForms[] = {{CvdForm::ABC, "abc"}, {CvdForm::ABD, "abd"}};
constexpr FormRow<Its90Form> kIts90Forms[] = {{Its90Form::BelowWtp, "T<WTP"}, {Its90Form::HgToGa, "Hg<T<Ga"}};

constexpr bool rowsAgreeWithConversionList() {
  constexpr const auto& list = postbox::kConversionNames;
  if (std::size(kConversions) != std::size(list)) return false;
  if (std::size(kConversions) != static_cast<size_t>(ConversionKind::None) + 1) return false;
  for (size_t i = 0; i < std::size(kConversions); ++i) {
    if (static_cast<size_t>(kConversions[i].kind) != i || kConversions[i].name != list[i]) return false;
  }
  return true;
}
static_assert(rowsAgreeWithConversionList(),
              "one row per conversion kind, in the order of the kinds and of the library's conversion list");

using host::text::sameIgnoringCase;

// Without the blanks, CR and LF around it.
std::string_view trimmed(std::string_view text) noexcept {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The row of `rows` named `name`, with blanks around it and in any case;
// null when there is none.
template <class Row, size_t N>
const Row* rowNamed(const Row (&rows)[N], std::string_view name) noexcept {
  name = trimmed(name);
  for (const Row& row : rows)
    if (sameIgnoringCase(name, row.name)) return &row;
  return nullptr;
}

template <class Form, size_t N>
std::optional<Form> formNamed(const FormRow<Form> (&rows)[N], std::string_view name) noexcept {
  if (const FormRow<Form>* row = rowNamed(rows, name)) return row->form;
  return std::nullopt;
}

template <class Form, size_t N>
std::string_view nameOfForm(const FormRow<Form> (&rows)[N], Form form) noexcept {
  for (const FormRow<Form>& row : rows)
    if (row.form == form) return row.name;
  return rows[0].name;
}

constexpr Result missing() noexcept { return {0.0, ConversionError::CoefficientsMissing}; }

bool hasAll(const Coefficients& coefficients, std::initializer_list<unsigned> numbers) noexcept {
  for (unsigned n : numbers)
    if (!coefficients.has(n)) return false;
  return true;
}

// The ITS-90 coefficients of a probe: 1 = R(WTP), 2 = a, 3 = b. Below the
// triple point of water a and b are both part of the calibration; from
// mercury to gallium b may be left out.
std::optional<Its90Coefficients> its90Of(const Coefficients& coefficients, Its90Form form) noexcept {
  if (!hasAll(coefficients, {1, 2})) return std::nullopt;
  if (form == Its90Form::BelowWtp && !coefficients.has(3)) return std::nullopt;
  return Its90Coefficients{*coefficients.get(1), *coefficients.get(2), coefficients.valueOr(3, 0.0), form};
}

// c0..c(n-1) from coefficients 1..n; a number left out inside counts as 0.
unsigned polynomialOf(const Coefficients& coefficients, std::array<double, Coefficients::kMaxNumber>& c) noexcept {
  const unsigned n = coefficients.highest();
  for (unsigned i = 0; i < n; ++i) c[i] = coefficients.valueOr(i + 1, 0.0);
  return n;
}

}  // namespace

// ---- Coefficients -----------------------------------------------------------

bool Coefficients::set(unsigned number, double value) noexcept {
  if (number == 0 || number > kMaxNumber || !std::isfinite(value)) return false;
  values_[number - 1] = value;
  setMask_ |= 1u << (number - 1);
  return true;
}

void Coefficients::clear(unsigned number) noexcept {
  if (number == 0 || number > kMaxNumber) return;
  values_[number - 1] = 0.0;
  setMask_ &= ~(1u << (number - 1));
}

bool Coefficients::has(unsigned number) const noexcept {
  return number != 0 && number <= kMaxNumber && (setMask_ & (1u << (number - 1))) != 0;
}

std::optional<double> Coefficients::get(unsigned number) const noexcept {
  if (!has(number)) return std::nullopt;
  return values_[number - 1];
}

double Coefficients::valueOr(unsigned number, double fallback) const noexcept {
  return has(number) ? values_[number - 1] : fallback;
}

unsigned Coefficients::highest() const noexcept {
  unsigned n = kMaxNumber;
  while (n > 0 && !has(n)) --n;
  return n;
}

std::uint32_t missingCoefficients(ConversionKind kind, const Coefficients& coefficients, Forms forms) noexcept {
  auto unset = [&coefficients](std::initializer_list<unsigned> numbers) noexcept {
    std::uint32_t mask = 0;
    for (unsigned n : numbers)
      if (!coefficients.has(n)) mask |= 1u << (n - 1);
    return mask;
  };
  switch (kind) {
    case ConversionKind::ITS90:
      return forms.its90 == Its90Form::BelowWtp ? unset({1, 2, 3}) : unset({1, 2});
    case ConversionKind::SteinhartHart:
      return unset({1, 2, 3});
    case ConversionKind::Polynomial:
      return coefficients.highest() == 0 ? 1u : 0u;
    case ConversionKind::Linear:
      return unset({1, 2});
    default:
      return 0;
  }
}

// ---- Names ----------------------------------------------------------------

std::string_view describe(ConversionError error) noexcept {
  switch (error) {
    case ConversionError::None:
      return "no error";
    case ConversionError::Unsupported:
      return "conversion not supported";
    case ConversionError::CoefficientsMissing:
      return "coefficients missing";
    case ConversionError::OutOfRange:
      return "outside the conversion's range";
  }
  return "unknown error";
}

std::string_view conversionName(ConversionKind kind) noexcept {
  const auto i = static_cast<size_t>(kind);
  return i < std::size(kConversions) ? kConversions[i].name : std::string_view{};
}

std::optional<ConversionKind> conversionKindFromName(std::string_view name) noexcept {
  if (const ConversionRow* row = rowNamed(kConversions, name)) return row->kind;
  return std::nullopt;
}

std::optional<Thermocouple> thermocoupleOf(ConversionKind kind) noexcept {
  const auto i = static_cast<size_t>(kind);
  return i < std::size(kConversions) ? kConversions[i].thermocouple : std::nullopt;
}

std::optional<CvdForm> cvdFormFromName(std::string_view name) noexcept { return formNamed(kCvdForms, name); }

std::string_view cvdFormName(CvdForm form) noexcept { return nameOfForm(kCvdForms, form); }

std::optional<Its90Form> its90FormFromName(std::string_view name) noexcept { return formNamed(kIts90Forms, name); }

std::string_view its90FormName(Its90Form form) noexcept { return nameOfForm(kIts90Forms, form); }

// ---- By kind --------------------------------------------------------------

namespace {

// The conversion of `kind` towards the temperature (`towardsCelsius`) or back
// from it: each kind takes its coefficients once, for either direction.
Result convert(ConversionKind kind, const Coefficients& coefficients, double value, Forms forms,
               bool towardsCelsius) noexcept {
  switch (kind) {
    case ConversionKind::IEC60751:
    case ConversionKind::CallendarVanDusen: {
      const CvdCoefficients cvd =
          cvdCoefficients(coefficients, kind == ConversionKind::IEC60751 ? CvdForm::ABC : forms.cvd);
      return towardsCelsius ? cvdTemperature(cvd, value) : cvdResistance(cvd, value);
    }
    case ConversionKind::ITS90: {
      const auto its90 = its90Of(coefficients, forms.its90);
      if (!its90) return missing();
      return towardsCelsius ? its90Temperature(*its90, value) : its90Resistance(*its90, value);
    }
    case ConversionKind::SteinhartHart: {
      if (!hasAll(coefficients, {1, 2, 3})) return missing();
      const double a = *coefficients.get(1), b = *coefficients.get(2), c = *coefficients.get(3);
      return towardsCelsius ? steinhartHartTemperature(a, b, c, value) : steinhartHartResistance(a, b, c, value);
    }
    case ConversionKind::Polynomial: {
      std::array<double, Coefficients::kMaxNumber> c{};
      const unsigned n = polynomialOf(coefficients, c);
      return towardsCelsius ? polynomialTemperature(c.data(), n, value) : polynomialMeasurand(c.data(), n, value);
    }
    case ConversionKind::Linear: {
      if (!hasAll(coefficients, {1, 2})) return missing();
      const double offset = *coefficients.get(1), slope = *coefficients.get(2);
      return towardsCelsius ? linearTemperature(offset, slope, value) : linearMeasurand(offset, slope, value);
    }
    case ConversionKind::None:
      return {0.0, ConversionError::Unsupported};
    default:
      break;
  }
  if (const auto type = thermocoupleOf(kind))
    return towardsCelsius ? thermocoupleTemperature(*type, value) : thermocoupleEmf(*type, value);
  return {0.0, ConversionError::Unsupported};
}

}  // namespace

Result toTemperature(ConversionKind kind, const Coefficients& coefficients, double measurand, Forms forms) noexcept {
  return convert(kind, coefficients, measurand, forms, true);
}

Result fromTemperature(ConversionKind kind, const Coefficients& coefficients, double celsius, Forms forms) noexcept {
  return convert(kind, coefficients, celsius, forms, false);
}

}  // namespace varnex::conversions
