#pragma once
// The Postbox request codes and the names that travel with them between the
// library and the host. Names match exactly and case-sensitively; a name
// ending in "_Q" asks for a value, the others store one. The names are the
// library's own table (hostlink/PostboxCommandNames.h, a header without
// dependencies), so the two sides cannot drift apart.

#include <array>
#include <cstdint>
#include <string_view>

#include "hostlink/PostboxCommandNames.h"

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

// The names are the library's own table: one list for both sides.
inline constexpr const auto& kPostboxCommandNames = ::varnex::postbox::kCommandNames;
static_assert(kPostboxCommandNames.size() == static_cast<uint32_t>(PostboxCommand::VoltageQ) + 1);

// "NONE" for a code outside the table.
constexpr std::string_view postboxCommandName(PostboxCommand code) {
  return ::varnex::postbox::commandName(static_cast<uint32_t>(code));
}

// None for a name not in the table.
constexpr PostboxCommand postboxCommandCode(std::string_view name) {
  return static_cast<PostboxCommand>(::varnex::postbox::commandCode(name));
}

}  // namespace varnex::host
