#pragma once
// The host suites' temporary folder: the shared one of tests/support.

#include "support/TempFolder.h"

namespace varnex::host::testing {

using test::TempFolder;

}  // namespace varnex::host::testing
