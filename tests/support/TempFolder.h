#pragma once
// Temporary folders for tests and benchmarks: a fresh folder under the
// system's temp directory that lasts as long as the program, and one that is
// removed with all it holds when the object goes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace varnex::test {

namespace detail {

// The folders this test program made, removed with all they hold when it
// ends (in the process that made them, not in a child it forked).
class FoldersMadeHere {
 public:
  static FoldersMadeHere& instance() {
    static FoldersMadeHere folders;
    return folders;
  }
  void add(const std::string& path) {
    const std::lock_guard<std::mutex> guard(lock_);
    paths_.push_back(path);
  }
  ~FoldersMadeHere() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    for (const std::string& path : paths_) std::filesystem::remove_all(path, ignored);
  }

 private:
  FoldersMadeHere() = default;
  const pid_t owner_ = ::getpid();
  std::mutex lock_;
  std::vector<std::string> paths_;
};

}  // namespace detail

// Makes a new empty folder and returns its path. It lasts until the test
// program ends, then it is removed with all it holds.
inline std::string makeTempFolder(const char* stem = "varnex-test") {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  detail::FoldersMadeHere::instance().add(pattern);
  return pattern;
}

// A new empty folder, removed with everything in it when this goes; a folder
// that cannot be made ends the program with the reason (makeTempFolder).
class TempFolder {
 public:
  explicit TempFolder(const char* stem = "varnex-test") : path(makeTempFolder(stem)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of `name` in the folder.
  std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }

  const std::string path;
};

}  // namespace varnex::test
