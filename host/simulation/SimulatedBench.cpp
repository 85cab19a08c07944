/*
 * Settles which bench file the process uses and passes it on through the environment. prepareBench
 * tries its sources in order and stops at the first that applies. useBench exports a path chosen
 * here, while writeDefaultBench comes into play only for the last source. A file named by the
 * option or the variable is not opened here.
 */
#include "simulation/SimulatedBench.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/StandardOutput.h"
#include "sim/DefaultBench.h"

namespace varnex::host {
namespace {

constexpr const char* kBenchVariable = "VARNEX_SIM_BENCH";
constexpr const char* kDefaultBenchName = "bench.txt";

bool useBench(const std::string& path, const char* how) {
  // setenv copies the text, so `path` may be a temporary; the 1 lets --bench replace a value
  // already set.
  if (::setenv(kBenchVariable, path.c_str(), 1) != 0) {
    std::fprintf(stderr, "%s: cannot set %s: %s\n", kProgram, kBenchVariable, std::strerror(errno));
    return false;
  }
  platform::printStandardOutput("%s: simulated bench %s (%s; edit it while running to change the inputs)\n", kProgram,
                                path.c_str(), how);
  return true;
}

// Writes the default bench beside the card unless a bench is there already
// (`written` says whether it wrote it).
bool writeDefaultBench(const std::string& path, bool& written) {
  std::error_code error;
  written = false;
  if (std::filesystem::exists(path, error)) return true;
  // Written under another name in the same folder, then renamed, so that a half-written bench
  // never stands under the final name.
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << sim::defaultBenchText();
    // Flushed before the check, since an error met only when the destructor closes the file would
    // go unnoticed.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "%s: cannot write the simulated bench %s\n", kProgram, fresh.c_str());
      std::filesystem::remove(fresh, error);
      return false;
    }
  }
  std::filesystem::rename(fresh, path, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot write the simulated bench %s: %s\n", kProgram, path.c_str(),
                 error.message().c_str());
    std::filesystem::remove(fresh, error);
    return false;
  }
  written = true;
  return true;
}

}  // namespace

bool prepareBench(const Options& options) {
  if (!options.benchFile.empty()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(options.benchFile, error);
    // An absolute path keeps its meaning if the working directory changes later; the path as given
    // is the fallback.
    return useBench(error ? options.benchFile : absolute.string(), "--bench");
  }
  const char* given = std::getenv(kBenchVariable);
  if (given != nullptr && *given != '\0') {
    platform::printStandardOutput("%s: simulated bench %s (%s)\n", kProgram, given, kBenchVariable);
    return true;
  }
  const char* cardRoot = std::getenv("VARNEX_CARD_ROOT");  // set by prepareCard
  // An empty variable counts as unset, which gives "./bench.txt".
  const std::string folder = cardRoot != nullptr && *cardRoot != '\0' ? cardRoot : ".";
  const std::string path = folder + "/" + kDefaultBenchName;
  bool written = false;
  if (!writeDefaultBench(path, written)) return false;
  return useBench(path, written ? "the default bench, written now" : "in the state folder");
}

}  // namespace varnex::host
