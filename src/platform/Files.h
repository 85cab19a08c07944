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

// Opens a card file as a text stream with an fopen mode ("r", "w", "a", "a+").
// Only a regular file is opened: a directory, FIFO, device or a link to one
// is no card file, and the open never blocks on it. Returns nullptr when the
// path cannot be opened or is no regular file.
std::FILE* openCardFile(const char* relative, const char* mode);

// True when the card path names a regular file (the attribute query of the
// platform; anything else at the path is no card file).
bool cardPathExists(const char* relative);

// Flushes the stream and forces its data onto the card, then closes it.
// Returns false when any of the three steps failed; the stream is closed in
// every case.
bool syncAndClose(std::FILE* file);

// Cuts the card file back to its first `size` bytes. False when it cannot.
bool truncateCardFile(const char* relative, long size);

}  // namespace varnex::platform
