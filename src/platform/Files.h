#pragma once
// Files on the SD card. The instrument names its files by paths relative to
// the card's mount folders ("SD Card/CalibrationFile.txt"); here they are
// joined to the card root setting and nothing else of a path comes from
// outside.

#include <cstdio>
#include <string>

namespace varnex::platform {

// The card root joined with `relative`.
std::string cardPath(const char* relative);

// Opens a card file as a text stream with an fopen mode ("r", "w", "a").
// Returns nullptr when it cannot be opened.
std::FILE* openCardFile(const char* relative, const char* mode);

// True when the card path exists (the attribute query of the platform).
bool cardPathExists(const char* relative);

// Flushes the stream and forces its data onto the card, then closes it.
// Returns false when any of the three steps failed; the stream is closed in
// every case.
bool syncAndClose(std::FILE* file);

// Cuts the card file back to its first `size` bytes. False when it cannot.
bool truncateCardFile(const char* relative, long size);

}  // namespace varnex::platform
