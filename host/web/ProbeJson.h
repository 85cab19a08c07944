#pragma once
// A probe of the host's database as the front panel's JSON sees it:
//   {"name": "PT-7", "type": "PRT", "manufacturer": "", "model": "",
//    "serial": "", "recalDate": {"day": 1, "month": 1, "year": 1900},
//    "minimum": null, "maximum": null, "wires": 4,
//    "conversion": "IEC60751 (2008)", "coefficients": {"1": 100, ...},
//    "its90Form": "T<WTP"}
// A limit of null is not set. The version is a digest of all these fields:
// it changes whenever the probe does, whoever changed it. The keys and the
// fields are those of kProbeFields (probedb/ProbeFields.h), each read and
// written as its kind says.

#include <nlohmann/json.hpp>
#include <string>

#include "probedb/Probe.h"

namespace varnex::host::web {

nlohmann::json probeToJson(const Probe& probe);

// Writes the fields that `fields` holds into `probe` and leaves the others as
// they are. Returns what is wrong with `fields` (an unknown field, a value of
// the wrong kind or outside its list), or empty when all were applied. On a
// failure `probe` may be partly changed. Keys listed in `ignored` are skipped.
std::string applyProbeFields(const nlohmann::json& fields, Probe& probe,
                             std::initializer_list<std::string_view> ignored = {});

// Sixteen hex digits that change whenever any field of the probe does.
std::string probeVersion(const Probe& probe);

// The lists a probe's fields choose from and the database's limits:
// {"types": [...], "conversions": [...], "its90Forms": [...],
//  "cvdForms": [...], "maxProbes": 127, "maxCoefficients": 32,
//  "maxTextLength": 127}
nlohmann::json probeChoices();

// JSON text that never fails on bytes that are not UTF-8 (texts stored over a
// serial line may hold any byte): such bytes become U+FFFD.
std::string dumpJson(const nlohmann::json& value);

}  // namespace varnex::host::web
