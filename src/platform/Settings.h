#pragma once
// Settings of this machine's stand-in for the instrument's platform. They come
// from the environment, are read once on first use, and are then fixed for the
// life of the process (tests may override the card root explicitly).
//
//   VARNEX_CARD_ROOT   folder holding "SD Card" and "SD Card2" (default ".")
//   VARNEX_COM<n>      device path of COM port n (default /dev/ttyS<n-1>)
//   VARNEX_TIME_SCALE  factor from 0.001 to 1000000: every sleep is divided by
//                      it and the tick count runs that much faster (default 1)

#include <cstdint>
#include <string>

namespace varnex::platform {

// The range of the time scale. Outside it the tick count would freeze or the
// sleeps would spin or last for years.
inline constexpr double kMinTimeScale = 1e-3;
inline constexpr double kMaxTimeScale = 1e6;

// The time scale; a value that is not a number in the range is reported once
// on standard output and 1 is used.
double timeScale();

// Folder under which the card folders are looked up.
std::string cardRoot();

// Replaces the card root for the rest of the process (tests only).
void overrideCardRoot(const std::string& root);

// Device path of COM port `number`.
std::string comDevicePath(unsigned number);

}  // namespace varnex::platform
