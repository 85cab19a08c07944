#pragma once
// The process's standard output as the library's messages use it. A message
// never blocks its caller and never raises SIGPIPE: on a pipe, FIFO or
// terminal that cannot take it now, on a socket whose peer is not reading,
// or with the reader gone, it is dropped. A regular file takes it as any
// write does.

#include <cstddef>

namespace varnex::platform {

// Writes `length` bytes of `text` to standard output in one write when it
// can take them now. True when they were written whole. Safe from any thread;
// messages of several threads do not interleave.
bool writeStandardOutput(const char* text, size_t length);

// Formats like printf and writes the result as above (cut at 1023 bytes).
bool printStandardOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace varnex::platform
