#pragma once
// Loads libMeasurementSystem.so the way the instrument's front-panel
// application does: at run time, every export found by its plain name. The
// exports come from the library's export list, one function pointer each.

#include <string>

#include "MeasurementSystem.h"

namespace varnex::host {

// One pointer per export of the list, named as the export.
struct Exports {
#define VARNEX_EXPORT_FUNCTION(result, name, parameters) result(*name) parameters = nullptr;
#include "exports/Exports.def"
};

// Opens the library at `path` (empty: ../lib/libMeasurementSystem.so beside
// this program in a build folder, the installed library of the install
// layout otherwise) and finds every export of the list. False, with the reason
// on standard error, when the library cannot be loaded or lacks an export.
// The library is never unloaded: it is not torn down while the process runs.
bool loadLibrary(const std::string& path, Exports& exports);

}  // namespace varnex::host
