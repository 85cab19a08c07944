#pragma once
// Temporary folders for tests and benchmarks: a fresh folder under the
// system's temp directory, and one that is removed with all it holds when
// the object goes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnex::test {

// Makes a new empty folder and returns its path.
inline std::string makeTempFolder(const char* stem = "varnex-test") {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// A new empty folder, removed with everything in it when this goes.
class TempFolder {
 public:
  explicit TempFolder(const char* stem = "varnex-test") : path(makeTempFolder(stem)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool made() const { return !path.empty(); }
  // The path of `name` in the folder.
  std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }

  const std::string path;
};

}  // namespace varnex::test
