#pragma once
// Each field of a probe described once: kProbeFields has one row per field,
// in the order the page lists them and its version digest reads them, with
// the field's Postbox requests, its key in the page's JSON, its columns in
// the SQLite file and the member of Probe it is. Every user reads the fields
// from here and treats all fields of a kind alike: the Postbox answers
// (ProbeRequests), the page's JSON (web/ProbeJson), the SQLite store's
// statements and probeProblem. Adding a field of a kind that exists is a
// member of Probe and a row here; a new kind is an alternative of FieldKind,
// which each user must then read (std::visit does not compile until it does).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "hostlink/PostboxCommandNames.h"
#include "probedb/Probe.h"

namespace varnex::host {

// --- The kinds of field --------------------------------------------------------
// A text: at most kMaxTextLength characters, none of them CR, LF or NUL. A
// required text is never empty.
struct TextField {
  std::string Probe::*member;
  bool required = false;
};

// One of a list of names, kept in the probe as the name's index (an enum).
// Made by choiceField.
struct ChoiceField {
  std::span<const std::string_view> names;
  size_t (*get)(const Probe&);
  void (*set)(Probe&, size_t);
};

// A date that passes isValidDate.
struct DateField {
  RecalDate Probe::*member;
};

// A finite number, or not set.
struct LimitField {
  std::optional<double> Probe::*member;
};

// A whole number that is one of `allowed`.
struct CountField {
  int32_t Probe::*member;
  std::span<const int32_t> allowed;
};

// The conversion: one of kConversionNames, kept as its name. A new one is
// given by changeConversion, so that the probe starts it with its own
// coefficients; the page's JSON applies it before the other fields.
struct ConversionField {
  std::string Probe::*member;
};

// The coefficients by number, 1 to kMaxCoefficients, each finite. They are
// set and asked for one by one over the Postbox ("number,value" and
// "number"), and kept in a table of their own in the SQLite file.
struct CoefficientsField {
  std::map<unsigned, double> Probe::*member;
};

using FieldKind =
    std::variant<TextField, ChoiceField, DateField, LimitField, CountField, ConversionField, CoefficientsField>;

// The ChoiceField of the enum member `Member`, named by `Names` (an enum
// value's name is Names[value]).
template <auto Member, const auto& Names>
constexpr ChoiceField choiceField() {
  using Enum = std::remove_cvref_t<decltype(std::declval<Probe&>().*Member)>;
  return {Names, [](const Probe& p) { return static_cast<size_t>(p.*Member); },
          [](Probe& p, size_t i) { p.*Member = static_cast<Enum>(i); }};
}

// --- The fields ------------------------------------------------------------------
struct ProbeField {
  std::string_view key;    // in the page's JSON
  std::string_view label;  // in messages about the field ("recalibration date not valid")
  postbox::Code store;     // the Postbox request that stores it
  postbox::Code query;     // the one that asks for it
  // Its columns of the probes table, in order; none for a field kept in a
  // table of its own.
  std::array<std::string_view, 3> columns;
  FieldKind kind;
};

inline constexpr std::array<int32_t, 2> kWireCounts = {3, 4};

// clang-format off
inline constexpr std::array<ProbeField, 12> kProbeFields = [] {
  using C = postbox::Code;
  return std::array<ProbeField, 12>{{
      // key          label                store            query
      //   columns, kind
      {"name",         "name",               C::Name,         C::NameQ,
       {"name"}, TextField{&Probe::name, true}},
      {"type",         "probe type",         C::Type,         C::TypeQ,
       {"type"}, choiceField<&Probe::type, kProbeTypeNames>()},
      {"manufacturer", "manufacturer",       C::Manufacturer, C::ManufacturerQ,
       {"manufacturer"}, TextField{&Probe::manufacturer}},
      {"model",        "model",              C::Model,        C::ModelQ,
       {"model"}, TextField{&Probe::model}},
      {"serial",       "serial",             C::Serial,       C::SerialQ,
       {"serial"}, TextField{&Probe::serial}},
      {"recalDate",    "recalibration date", C::RecalDate,    C::RecalDateQ,
       {"recal_day", "recal_month", "recal_year"}, DateField{&Probe::recalDate}},
      {"minimum",      "minimum",            C::Minimum,      C::MinimumQ,
       {"minimum"}, LimitField{&Probe::minimum}},
      {"maximum",      "maximum",            C::Maximum,      C::MaximumQ,
       {"maximum"}, LimitField{&Probe::maximum}},
      {"wires",        "wires",              C::Wires,        C::WiresQ,
       {"wires"}, CountField{&Probe::wires, kWireCounts}},
      {"conversion",   "conversion",         C::Conversion,   C::ConversionQ,
       {"conversion"}, ConversionField{&Probe::conversion}},
      {"coefficients", "coefficient",        C::Coefficient,  C::CoefficientQ,
       {}, CoefficientsField{&Probe::coefficients}},
      {"its90Form",    "ITS-90 form",        C::Its90Form,    C::Its90FormQ,
       {"its90_form"}, choiceField<&Probe::its90Form, kIts90FormNames>()},
  }};
}();
// clang-format on

// Each key once; each field stored by a request of its own and asked for by
// another, whose name ends in "_Q".
constexpr bool fieldsAreWellFormed() {
  for (size_t i = 0; i < kProbeFields.size(); ++i) {
    const ProbeField& f = kProbeFields[i];
    const std::string_view store = postbox::commandName(static_cast<uint32_t>(f.store));
    const std::string_view query = postbox::commandName(static_cast<uint32_t>(f.query));
    if (f.store == postbox::Code::None || store.ends_with("_Q") || !query.ends_with("_Q")) return false;
    for (size_t j = 0; j < i; ++j) {
      const ProbeField& g = kProbeFields[j];
      if (g.key == f.key || g.store == f.store || g.query == f.query) return false;
    }
  }
  return true;
}
static_assert(fieldsAreWellFormed());

// The field that the Postbox request `code` stores, or asks for; null when
// the request is not one of a field.
constexpr const ProbeField* fieldStoredBy(postbox::Code code) {
  for (const ProbeField& f : kProbeFields)
    if (code != postbox::Code::None && f.store == code) return &f;
  return nullptr;
}
constexpr const ProbeField* fieldQueriedBy(postbox::Code code) {
  for (const ProbeField& f : kProbeFields)
    if (code != postbox::Code::None && f.query == code) return &f;
  return nullptr;
}
// The field of that JSON key; null for a key that is no field's.
constexpr const ProbeField* fieldWithKey(std::string_view key) {
  for (const ProbeField& f : kProbeFields)
    if (f.key == key) return &f;
  return nullptr;
}

// The index of `name` in `names`; nothing for a name not in the list.
std::optional<size_t> nameIndex(std::span<const std::string_view> names, std::string_view name);

// "wires must be 3 or 4": what a CountField's value must be.
std::string countRule(const ProbeField& field, const CountField& count);
bool countAllowed(const CountField& count, int64_t value);

// Why the field's value in `probe` cannot be stored (the messages of
// probeProblem), or empty when it can.
std::string fieldProblem(const ProbeField& field, const Probe& probe);

}  // namespace varnex::host
