#pragma once
// The Postbox request codes and their names, the one table both sides of the
// Postbox (the library and the host application) read: a request crosses as
// its name, so the two must match exactly and case-sensitively. Both are made
// from the list hostlink/PostboxCodes.def, where a row's position is its
// code. A name ending in "_Q" asks for a value, the others store one. Beside
// them the conversion names that a "CONVERSION" request carries. This header
// depends on nothing else of the library.

#include <array>
#include <cstdint>
#include <string_view>

namespace varnex::postbox {

// The codes by the host's names (the host's PostboxCommand).
enum class Code : uint32_t {
#define VARNEX_POSTBOX_CODE(name, hostName) hostName,
#include "hostlink/PostboxCodes.def"
};

// The names, by code.
inline constexpr std::array kCommandNames = {
#define VARNEX_POSTBOX_CODE(name, hostName) std::string_view(#name),
#include "hostlink/PostboxCodes.def"
};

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

// A name given twice would make its code ambiguous.
constexpr bool namesAreDistinct() {
  for (uint32_t i = 0; i < kCommandNames.size(); ++i)
    if (commandCode(kCommandNames[i]) != i) return false;
  return true;
}
static_assert(namesAreDistinct(), "hostlink/PostboxCodes.def: every name once");
static_assert(commandName(0) == "NONE" && commandCode("NONE") == 0, "code 0 is the request that is none");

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
