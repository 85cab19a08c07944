#pragma once
// The Postbox request codes and the names that travel with them between the
// library and the host. Names match exactly and case-sensitively; a name
// ending in "_Q" asks for a value, the others store one. Codes and names are
// the library's own (hostlink/PostboxCommandNames.h, a header without
// dependencies, made from the list hostlink/PostboxCodes.def that the
// library's codes are made from too), so the two sides cannot drift apart.

#include <cstdint>
#include <string_view>

#include "hostlink/PostboxCommandNames.h"

namespace varnex::host {

using PostboxCommand = ::varnex::postbox::Code;

inline constexpr const auto& kPostboxCommandNames = ::varnex::postbox::kCommandNames;

// "NONE" for a code outside the table.
constexpr std::string_view postboxCommandName(PostboxCommand code) {
  return ::varnex::postbox::commandName(static_cast<uint32_t>(code));
}

// None for a name not in the table.
constexpr PostboxCommand postboxCommandCode(std::string_view name) {
  return static_cast<PostboxCommand>(::varnex::postbox::commandCode(name));
}

}  // namespace varnex::host
