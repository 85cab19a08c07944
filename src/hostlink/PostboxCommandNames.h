#pragma once
// The names of the Postbox request codes, the one table both sides of the
// Postbox (the library and the host application) read: a request crosses as
// its name, so the two must match exactly and case-sensitively. The index of
// a name is its code. A name ending in "_Q" asks for a value, the others
// store one. Beside them the conversion names that a "CONVERSION" request
// carries. This header depends on nothing else of the library.

#include <array>
#include <cstdint>
#include <string_view>

namespace varnex::postbox {

inline constexpr std::array<std::string_view, 33> kCommandNames = {
    "NONE",         "TEMPERATURE_Q",  "COUNT_Q",      "NAME",          "NAME_Q",    "TYPE",       "TYPE_Q",
    "MANUFACTURER", "MANUFACTURER_Q", "MODEL",        "MODEL_Q",       "SERIAL",    "SERIAL_Q",   "RECAL_DATE",
    "RECAL_DATE_Q", "MINIMUM",        "MINIMUM_Q",    "MAXIMUM",       "MAXIMUM_Q", "WIRES",      "WIRES_Q",
    "CONVERSION",   "CONVERSION_Q",   "COEFFICIENT",  "COEFFICIENT_Q", "CVD_FORM",  "CVD_FORM_Q", "ITS90_FORM",
    "ITS90_FORM_Q", "CREATE_PROBE",   "DELETE_PROBE", "FIND_PROBE_Q",  "VOLTAGE_Q"};

// The name of a code; "NONE" for a code outside the table.
constexpr std::string_view commandName(uint32_t code) {
  return code < kCommandNames.size() ? kCommandNames[code] : kCommandNames[0];
}

// The code of a name (exact match); 0 ("NONE") for a name not in the table.
constexpr uint32_t commandCode(std::string_view name) {
  for (uint32_t i = 0; i < kCommandNames.size(); ++i)
    if (kCommandNames[i] == name) return i;
  return 0;
}

// The conversion names that PROBe:CONVersion# sends, by the value of its
// choice (the order of the conversion list).
inline constexpr std::array<std::string_view, 18> kConversionNames = {"IEC60751 (2008)", "Callendar-Van Dusen",
                                                                      "ITS90",           "Type B",
                                                                      "Type E",          "Type J",
                                                                      "Type K",          "Type L",
                                                                      "Type N",          "Type R",
                                                                      "Type S",          "Type T",
                                                                      "Type Au-Pt",      "Type Pt-Pd",
                                                                      "Steinhart-Hart",  "Polynomial",
                                                                      "Linear",          "None"};

}  // namespace varnex::postbox
