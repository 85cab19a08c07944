#pragma once
// The front panel page (HTML with its script and style), built into the
// library from page/index.html.

#include <string_view>

namespace varnex::host::web {

extern const std::string_view kPanelPage;

}  // namespace varnex::host::web
