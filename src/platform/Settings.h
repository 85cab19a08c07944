#pragma once
// Settings of this machine's stand-in for the instrument's platform. They come
// from the environment, are read once on first use, and are then fixed for the
// life of the process (tests may override the card root explicitly).
//
//   VARNEX_CARD_ROOT   folder holding "SD Card" and "SD Card2" (default ".")
//   VARNEX_COM<n>      device path of COM port n (default /dev/ttyS<n-1>)
//   VARNEX_TIME_SCALE  positive factor: every sleep is divided by it and the
//                      tick count runs that much faster (default 1)

#include <cstdint>
#include <string>

namespace varnex::platform {

// The time scale; a value that is not a positive number is reported once on
// standard output and 1 is used.
double timeScale();

// Folder under which the card folders are looked up.
std::string cardRoot();

// Replaces the card root for the rest of the process (tests only).
void overrideCardRoot(const std::string& root);

// Device path of COM port `number`.
std::string comDevicePath(unsigned number);

}  // namespace varnex::platform
