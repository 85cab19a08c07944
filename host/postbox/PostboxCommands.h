#pragma once
// The Postbox request codes and the names that travel with them between the
// library and the host. Names match exactly and case-sensitively; a name
// ending in "_Q" asks for a value, the others store one.

#include <array>
#include <cstdint>
#include <string_view>

namespace varnex::host {

enum class PostboxCommand : uint32_t {
  None,
  TemperatureQ,
  CountQ,
  Name,
  NameQ,
  Type,
  TypeQ,
  Manufacturer,
  ManufacturerQ,
  Model,
  ModelQ,
  Serial,
  SerialQ,
  RecalDate,
  RecalDateQ,
  Minimum,
  MinimumQ,
  Maximum,
  MaximumQ,
  Wires,
  WiresQ,
  Conversion,
  ConversionQ,
  Coefficient,
  CoefficientQ,
  CvdForm,
  CvdFormQ,
  Its90Form,
  Its90FormQ,
  CreateProbe,
  DeleteProbe,
  FindProbeQ,
  VoltageQ,
};

inline constexpr std::array<std::string_view, 33> kPostboxCommandNames = {
    "NONE",          "TEMPERATURE_Q", "COUNT_Q",      "NAME",         "NAME_Q",        "TYPE",
    "TYPE_Q",        "MANUFACTURER",  "MANUFACTURER_Q", "MODEL",      "MODEL_Q",       "SERIAL",
    "SERIAL_Q",      "RECAL_DATE",    "RECAL_DATE_Q", "MINIMUM",      "MINIMUM_Q",     "MAXIMUM",
    "MAXIMUM_Q",     "WIRES",         "WIRES_Q",      "CONVERSION",   "CONVERSION_Q",  "COEFFICIENT",
    "COEFFICIENT_Q", "CVD_FORM",      "CVD_FORM_Q",   "ITS90_FORM",   "ITS90_FORM_Q",  "CREATE_PROBE",
    "DELETE_PROBE",  "FIND_PROBE_Q",  "VOLTAGE_Q"};

// "NONE" for a code outside the table.
constexpr std::string_view postboxCommandName(PostboxCommand code) {
  auto at = static_cast<uint32_t>(code);
  return at < kPostboxCommandNames.size() ? kPostboxCommandNames[at] : kPostboxCommandNames[0];
}

// None for a name not in the table.
constexpr PostboxCommand postboxCommandCode(std::string_view name) {
  for (uint32_t i = 0; i < kPostboxCommandNames.size(); ++i)
    if (kPostboxCommandNames[i] == name) return static_cast<PostboxCommand>(i);
  return PostboxCommand::None;
}

}  // namespace varnex::host
