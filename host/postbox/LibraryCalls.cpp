#include "postbox/LibraryCalls.h"

namespace varnex::host {

std::vector<std::string_view> missingLibraryCalls(const LibraryCalls& c) {
  std::vector<std::string_view> missing;
#define VARNEX_CHECK_CALL(name) \
  if (c.name == nullptr) missing.push_back(#name)
  VARNEX_CHECK_CALL(SetUnits);
  VARNEX_CHECK_CALL(GetUnits);
  VARNEX_CHECK_CALL(SetChannel);
  VARNEX_CHECK_CALL(GetChannel);
  VARNEX_CHECK_CALL(SetRoot2Current);
  VARNEX_CHECK_CALL(GetRoot2Current);
  VARNEX_CHECK_CALL(SetRange);
  VARNEX_CHECK_CALL(GetRange);
  VARNEX_CHECK_CALL(SetWires);
  VARNEX_CHECK_CALL(GetWires);
  VARNEX_CHECK_CALL(Initiate);
  VARNEX_CHECK_CALL(GetResult);
  VARNEX_CHECK_CALL(GetRjTemperature);
  VARNEX_CHECK_CALL(PollForCommand);
  VARNEX_CHECK_CALL(GetCommandStrings);
  VARNEX_CHECK_CALL(SetResponseStrings);
  VARNEX_CHECK_CALL(GetRemoteStatus);
  VARNEX_CHECK_CALL(ReportMeasurement);
#undef VARNEX_CHECK_CALL
  return missing;
}

}  // namespace varnex::host
