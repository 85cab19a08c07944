#pragma once
// Reads a board trace back as its lines.

#include <fstream>
#include <string>
#include <vector>

namespace varnex::test {

inline std::vector<std::string> traceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace varnex::test
