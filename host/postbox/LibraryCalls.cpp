/*
 * Lists the needed entries of the call table that are null, by expanding the export list into
 * checks.
 */
#include "postbox/LibraryCalls.h"

namespace varnex::host {

std::vector<std::string_view> missingLibraryCalls(const LibraryCalls& c) {
  std::vector<std::string_view> missing;
#define VARNEX_CHECK_CALL(name, needed) \
  if (needed && c.name == nullptr) missing.push_back(#name);
  VARNEX_LIBRARY_CALLS(VARNEX_CHECK_CALL)
#undef VARNEX_CHECK_CALL
  return missing;
}

}  // namespace varnex::host
