// The library's entry point. Loading the library runs only its static
// initialisation (the host application's setup and the three channel control
// blocks); nothing else happens on load or unload, and no thread starts until
// the host application calls a start export.
#include <type_traits>

#include "MeasurementSystem.h"

// Every row of the export list has its prototype, with the same result and
// parameter types, in the public header.
#define VARNEX_EXPORT_FUNCTION(result, name, parameters)                 \
  static_assert(std::is_same_v<decltype(&::name), result(*) parameters>, \
                "the public prototype of " #name " differs from the export list");
#include "exports/Exports.def"
