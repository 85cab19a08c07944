#pragma once
// The calibration's build settings, fixed when the library is built (see the
// CMake cache variables VARNEX_FACTORY_DIGEST, VARNEX_MASTER_DIGEST and
// VARNEX_INITIALISATION_PASSWORD). They are never logged or printed.

#include <cstdint>

namespace varnex {

// Digest held by both password slots of a factory-fresh record.
inline constexpr uint32_t factoryDigest = VARNEX_FACTORY_DIGEST;
// Digest of the master password, which opens either slot of any instrument.
inline constexpr uint32_t masterDigest = VARNEX_MASTER_DIGEST;
// The four-digit text that allows a factory reset.
inline constexpr const char* initialisationPassword = VARNEX_INITIALISATION_PASSWORD;

}  // namespace varnex
