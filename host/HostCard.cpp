/*
 * Finds the folders the host works in: the state folder from the options or the environment, and
 * the card root in VARNEX_CARD_ROOT. A card root already named by the environment is left
 * untouched; otherwise the state folder becomes the card root and gets a calibration history if it
 * has none. The variable is set before the calibration file is looked for, because the card paths
 * depend on it.
 */
#include "HostCard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationRecord.h"
#include "platform/Files.h"
#include "platform/StandardOutput.h"

namespace varnex::host {
namespace {

// A relative XDG_STATE_HOME counts as unset: with "state" there and HOME=/home/u the result is
// /home/u/.local/state/varnex-host. The result is empty when neither variable serves, and
// prepareStateFolder reports that.
std::string defaultStateDir() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/varnex-host";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state/varnex-host";
  return std::string();
}

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const std::string& path) {
  // For /a/b/c this makes /a, then /a/b, then the whole path when no slash is left. The search
  // starts at 1 to pass over the root's slash.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also the answer for a plain file of that name, so only this look tells whether it is
  // a folder.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A card root without a calibration history gets the history a
// factory-fresh instrument has: the library's own header lines for a
// record with its defaults, in "SD Card".
bool provisionCard(const std::string& root) {
  const CalibrationFile history;
  if (history.exists()) return true;
  const std::string folder = root + "/SD Card";
  if (!makeFolders(folder)) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, folder.c_str(), std::strerror(errno));
    return false;
  }
  const CalibrationRecord factoryFresh;
  const std::string model(factoryFresh.model());
  const std::string serial(factoryFresh.serialNumber());
  // Cleared so that an old error is not printed as the cause. If createFile fails without setting
  // errno, the message says EIO.
  errno = 0;
  if (!history.createFile(model.c_str(), serial.c_str(), kLibraryVersion)) {
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, platform::cardPath(history.primaryPath()).c_str(),
                 std::strerror(error != 0 ? error : EIO));
    return false;
  }
  platform::printStandardOutput("%s: provisioned a factory-fresh card in %s\n", kProgram, root.c_str());
  return true;
}

}  // namespace

bool prepareStateFolder(const Options& options, std::string& folder) {
  folder = options.stateDir.empty() ? defaultStateDir() : options.stateDir;
  if (folder.empty()) {
    std::fprintf(stderr, "%s: no state folder: set HOME, XDG_STATE_HOME or give --state DIR\n", kProgram);
    return false;
  }
  if (!makeFolders(folder)) {
    std::fprintf(stderr, "%s: cannot create the state folder %s: %s\n", kProgram, folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool prepareCard(const Options& options) {
  const char* given = std::getenv("VARNEX_CARD_ROOT");
  if (given != nullptr && *given != '\0') {
    platform::printStandardOutput("%s: card root %s (VARNEX_CARD_ROOT)\n", kProgram, given);
    return true;
  }
  std::string root;
  if (!prepareStateFolder(options, root)) return false;
  // Set first: the card code reads the root from it on its first use.
  if (::setenv("VARNEX_CARD_ROOT", root.c_str(), 1) != 0) {
    std::fprintf(stderr, "%s: cannot set VARNEX_CARD_ROOT: %s\n", kProgram, std::strerror(errno));
    return false;
  }
  return provisionCard(root);
}

}  // namespace varnex::host
