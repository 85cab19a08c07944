/*
 * Turns a shared library into a table of callable pointers. loadLibrary opens the given file, or
 * the one defaultLibraryPath derives from the program's own location, and hands the handle to
 * findExport for the listed names. After a false return the table may be partly filled.
 */
#include "LibraryLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "HostOptions.h"

namespace varnex::host {
namespace {

constexpr const char* kLibraryName = "libMeasurementSystem.so";

// The library beside the program: ../lib in a build folder, else where the
// install layout puts it (../lib/<arch> of /usr/bin on Debian).
std::string defaultLibraryPath() {
  char self[PATH_MAX];
  // readlink writes no terminator, so one byte is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return kLibraryName;
  self[n] = '\0';
  std::string folder(self);
  folder.erase(folder.find_last_of('/'));
  const std::string built = folder + "/../lib/" + kLibraryName;
  if (::access(built.c_str(), F_OK) == 0) return built;
  return folder + "/" + VARNEX_INSTALLED_LIBRARY;
}

template <typename Function>
bool findExport(void* handle, const char* name, Function& out) {
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    const char* error = ::dlerror();
    std::fprintf(stderr, "%s: the library has no export %s%s%s\n", kProgram, name, error ? ": " : "",
                 error ? error : "");
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

bool loadLibrary(const std::string& path, Exports& exports) {
  const std::string file = path.empty() ? defaultLibraryPath() : path;
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, file.c_str(), ::dlerror());
    return false;
  }
  bool found = true;
// The && ends the lookups at the first missing name, so only that one is reported.
#define VARNEX_EXPORT_FUNCTION(result, name, parameters) found = found && findExport(handle, #name, exports.name);
#include "exports/Exports.def"
  return found;
}

}  // namespace varnex::host
