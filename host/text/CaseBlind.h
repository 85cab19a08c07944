#pragma once
// Names that the host reads from a client or a file (conversion kinds, form
// names, probe designations) compare without regard to ASCII case.

#include <cstddef>
#include <string_view>

namespace varnex::host::text {

constexpr char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace varnex::host::text
