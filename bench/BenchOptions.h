#pragma once
// What the request-reply benchmarks share: their options (--port N,
// --requests N, --warmup N) and the percentile of a sorted sample.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varnex::bench {

struct RequestOptions {
  unsigned long port = 0;  // 0: the benchmark starts its own server
  unsigned long requests = 0;
  unsigned long warmup = 0;
};

// A decimal count in [low, high], the whole text.
inline bool parseCount(const char* text, unsigned long low, unsigned long high, unsigned long& out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// Reads the options over the defaults in `options`; --requests takes
// [minRequests, maxCount], --warmup [0, maxCount]. On anything else prints the
// usage and returns false.
inline bool parseRequestOptions(int argc, char** argv, unsigned long minRequests, unsigned long maxCount,
                                RequestOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (std::strcmp(argv[i], "--port") == 0)
      ok = parseCount(value, 1, 65535, options.port);
    else if (std::strcmp(argv[i], "--requests") == 0)
      ok = parseCount(value, minRequests, maxCount, options.requests);
    else if (std::strcmp(argv[i], "--warmup") == 0)
      ok = parseCount(value, 0, maxCount, options.warmup);
    if (!ok) {
      std::fprintf(stderr, "usage: %s [--port N] [--requests N (>= %lu)] [--warmup N]\n", argv[0], minRequests);
      return false;
    }
    ++i;
  }
  return true;
}

// The sample at `fraction` (0..1) of a sorted, non-empty sample.
inline double percentile(const std::vector<double>& sorted, double fraction) {
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace varnex::bench
