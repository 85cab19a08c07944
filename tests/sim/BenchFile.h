#pragma once
// Bench files for tests: written whole, each version with a modification
// time that differs from the last one's.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace varnex::test {

inline void writeBenchFile(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code error;
  const bool existed = fs::exists(path, error);
  const auto before = existed ? fs::last_write_time(path, error) : fs::file_time_type{};
  std::ofstream(path, std::ios::trunc) << text;
  // A rewrite within the file system's time granularity keeps its time;
  // move it on so that the board sees a new version.
  if (existed) fs::last_write_time(path, before + std::chrono::seconds(2), error);
}

}  // namespace varnex::test
