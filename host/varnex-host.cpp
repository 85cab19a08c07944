// varnex-host: runs the instrument's remote control on this machine. It loads
// libMeasurementSystem.so the way the instrument's front-panel application
// does (dlopen, every export found by its plain name), gives it a card of its
// own, starts the Ethernet server and the requested serial channels, serves
// until SIGINT or SIGTERM, then stops every channel it started and waits for
// their threads before it exits.
//
// Exit status: 0 after a clean stop, 1 when the start failed (message on
// standard error), 2 for a usage error.

#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MeasurementSystem.h"
#include "sim/scanners/SimScannerBus.h"

namespace {

constexpr const char* kProgram = "varnex-host";
constexpr const char* kLibraryName = "libMeasurementSystem.so";

// ---- Options -------------------------------------------------------------

struct Options {
  uint32_t tcpPort = 5025;
  uint32_t serialA = 0;  // COM port number of serial channel A; 0: not started
  uint32_t serialB = 0;  // COM port number of serial channel B; 0: not started
  std::string stateDir;  // empty: the default state folder
  std::string library;   // empty: found beside the executable
  int scannersA = -1;    // simulated scanners on channel A's line; -1: a real line
  int scannersB = -1;    // the same for channel B
  bool help = false;
};

bool parseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool parseScannerCount(const char* text, int& out) {
  uint32_t count = 0;
  if (!parseNumber(text, 0, 4, count)) return false;
  out = static_cast<int>(count);
  return true;
}

// One row per option. `value` names the option's argument (nullptr for a
// flag); `apply` stores it and returns false for a value it refuses.
struct OptionSpec {
  const char* name;
  const char* value;
  const char* help;
  bool (*apply)(Options& options, const char* value);
};

const OptionSpec kOptions[] = {
    {"--port", "N", "TCP port of the SCPI server, 1..65535 (default 5025)",
     [](Options& o, const char* v) { return parseNumber(v, 1, 65535, o.tcpPort); }},
    {"--serial-a", "N", "also serve SCPI on COM port N as serial channel A",
     [](Options& o, const char* v) { return parseNumber(v, 1, 65535, o.serialA); }},
    {"--serial-b", "N", "also serve SCPI on COM port N as serial channel B",
     [](Options& o, const char* v) { return parseNumber(v, 1, 65535, o.serialB); }},
    {"--state", "DIR", "state folder holding the simulated SD card\n"
                       "                      (default ${XDG_STATE_HOME:-$HOME/.local/state}/varnex-host)",
     [](Options& o, const char* v) { o.stateDir = v; return *v != '\0'; }},
    {"--library", "PATH", "the library to load (default ../lib/libMeasurementSystem.so\n"
                          "                      beside this program)",
     [](Options& o, const char* v) { o.library = v; return *v != '\0'; }},
    {"--scanners-a", "N", "put N (0..4) simulated scanners on serial channel A's line\n"
                          "                      (a pseudo-terminal; COM2 unless --serial-a says)",
     [](Options& o, const char* v) { return parseScannerCount(v, o.scannersA); }},
    {"--scanners-b", "N", "the same for serial channel B (COM5 unless --serial-b says)",
     [](Options& o, const char* v) { return parseScannerCount(v, o.scannersB); }},
    {"--help", nullptr, "print this help and exit",
     [](Options& o, const char*) { o.help = true; return true; }},
};

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Runs the Varnex remote control (SCPI over TCP and serial lines) on the\n"
               "simulated board until SIGINT or SIGTERM. Lines end in CR.\n\n",
               kProgram);
  for (const OptionSpec& spec : kOptions) {
    std::string left = std::string(spec.name) + (spec.value ? std::string(" ") + spec.value : "");
    std::fprintf(out, "  %-20s%s\n", left.c_str(), spec.help);
  }
  std::fprintf(out,
               "\nVARNEX_CARD_ROOT, when set, is used as the card folder as it is (no card is\n"
               "provisioned there); VARNEX_COM<n> names the device of COM port n.\n");
}

// Accepts "--name value" and "--name=value". Returns false on a usage error.
bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* equals = std::strchr(arg, '=');
    const size_t nameLength = equals ? static_cast<size_t>(equals - arg) : std::strlen(arg);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : kOptions) {
      if (std::strlen(candidate.name) == nameLength && std::strncmp(candidate.name, arg, nameLength) == 0) {
        spec = &candidate;
      }
    }
    if (spec == nullptr) {
      std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, arg);
      return false;
    }
    const char* value = nullptr;
    if (spec->value != nullptr) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        std::fprintf(stderr, "%s: option '%s' needs a value %s\n", kProgram, spec->name, spec->value);
        return false;
      }
    } else if (equals != nullptr) {
      std::fprintf(stderr, "%s: option '%s' takes no value\n", kProgram, spec->name);
      return false;
    }
    if (!spec->apply(options, value)) {
      std::fprintf(stderr, "%s: invalid value '%s' for %s\n", kProgram, value ? value : "", spec->name);
      return false;
    }
  }
  // A simulated line needs its channel: COM2 and COM5 are the ports the
  // instrument knows scanners on (ORVAlink:PORT? 1 and 2).
  if (options.scannersA >= 0 && options.serialA == 0) options.serialA = 2;
  if (options.scannersB >= 0 && options.serialB == 0) options.serialB = 5;
  if (options.serialA != 0 && options.serialA == options.serialB) {
    std::fprintf(stderr, "%s: serial channels A and B cannot share COM port %u\n", kProgram, options.serialA);
    return false;
  }
  return true;
}

// ---- The card --------------------------------------------------------------

std::string defaultStateDir() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/varnex-host";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state/varnex-host";
  return std::string();
}

// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// A folder without a calibration history under either card folder gets a
// factory-fresh card: "SD Card/CalibrationFile.txt" with its two header lines.
bool provisionCard(const std::string& root) {
  if (fileExists(root + "/SD Card/CalibrationFile.txt") || fileExists(root + "/SD Card2/CalibrationFile.txt")) {
    return true;
  }
  const std::string folder = root + "/SD Card";
  const std::string file = folder + "/CalibrationFile.txt";
  if (!makeFolders(folder)) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, folder.c_str(), std::strerror(errno));
    return false;
  }
  std::FILE* out = std::fopen(file.c_str(), "w");
  static const char kHeader[] = "2\nVarnex,Not Specified,4.0.0\n";
  const bool written = out != nullptr && std::fwrite(kHeader, 1, sizeof(kHeader) - 1, out) == sizeof(kHeader) - 1 &&
                       std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  const int error = errno;
  if (out != nullptr && std::fclose(out) != 0 && written) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, file.c_str(), std::strerror(errno));
    return false;
  }
  if (!written) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, file.c_str(), std::strerror(error));
    return false;
  }
  std::printf("%s: provisioned a factory-fresh card in %s\n", kProgram, root.c_str());
  return true;
}

// Chooses the card root, provisions the state folder, and hands the root to
// the library through VARNEX_CARD_ROOT (read by the library on first use).
bool prepareCard(const Options& options) {
  const char* given = std::getenv("VARNEX_CARD_ROOT");
  if (given != nullptr && *given != '\0') {
    std::printf("%s: card root %s (VARNEX_CARD_ROOT)\n", kProgram, given);
    return true;
  }
  const std::string root = options.stateDir.empty() ? defaultStateDir() : options.stateDir;
  if (root.empty()) {
    std::fprintf(stderr, "%s: no state folder: set HOME, XDG_STATE_HOME or give --state DIR\n", kProgram);
    return false;
  }
  if (!makeFolders(root)) {
    std::fprintf(stderr, "%s: cannot create the state folder %s: %s\n", kProgram, root.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (!provisionCard(root)) return false;
  if (::setenv("VARNEX_CARD_ROOT", root.c_str(), 1) != 0) {
    std::fprintf(stderr, "%s: cannot set VARNEX_CARD_ROOT: %s\n", kProgram, std::strerror(errno));
    return false;
  }
  return true;
}

// ---- The library -------------------------------------------------------------

std::string defaultLibraryPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return kLibraryName;
  self[n] = '\0';
  std::string folder(self);
  folder.erase(folder.find_last_of('/'));
  return folder + "/../lib/" + kLibraryName;
}

// The exports this program calls, each found by its plain name.
struct Library {
  void* handle = nullptr;
  decltype(&StartEthernetProcessing) startEthernet = nullptr;
  decltype(&StopEthernetProcessing) stopEthernet = nullptr;
  decltype(&IsEthernetProcessingRunning) ethernetRunning = nullptr;
  decltype(&StartSerialProcessingA) startSerialA = nullptr;
  decltype(&StopSerialProcessingA) stopSerialA = nullptr;
  decltype(&IsSerialProcessingARunning) serialARunning = nullptr;
  decltype(&StartSerialProcessingB) startSerialB = nullptr;
  decltype(&StopSerialProcessingB) stopSerialB = nullptr;
  decltype(&IsSerialProcessingBRunning) serialBRunning = nullptr;
};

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

// Loads the library and finds the exports the options need.
bool loadLibrary(const Options& options, Library& lib) {
  const std::string path = options.library.empty() ? defaultLibraryPath() : options.library;
  lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, path.c_str(), ::dlerror());
    return false;
  }
  bool ok = findExport(lib.handle, "StartEthernetProcessing", lib.startEthernet) &&
            findExport(lib.handle, "StopEthernetProcessing", lib.stopEthernet) &&
            findExport(lib.handle, "IsEthernetProcessingRunning", lib.ethernetRunning);
  if (ok && options.serialA != 0) {
    ok = findExport(lib.handle, "StartSerialProcessingA", lib.startSerialA) &&
         findExport(lib.handle, "StopSerialProcessingA", lib.stopSerialA) &&
         findExport(lib.handle, "IsSerialProcessingARunning", lib.serialARunning);
  }
  if (ok && options.serialB != 0) {
    ok = findExport(lib.handle, "StartSerialProcessingB", lib.startSerialB) &&
         findExport(lib.handle, "StopSerialProcessingB", lib.stopSerialB) &&
         findExport(lib.handle, "IsSerialProcessingBRunning", lib.serialBRunning);
  }
  return ok;
}

// ---- Channels ----------------------------------------------------------------

// A channel this program started: how to stop it and read its running flag.
struct StartedChannel {
  const char* name;
  VarnexBool (*stop)();
  VarnexBool (*running)();
};

// Polls `running` until it reads `wanted` or `limit` passes.
bool waitForFlag(VarnexBool (*running)(), VarnexBool wanted, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running() != wanted) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True when this process could listen on the TCP port now; otherwise says why.
bool portCanBeBound(uint32_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fprintf(stderr, "%s: cannot create a socket: %s\n", kProgram, std::strerror(errno));
    return false;
  }
  const int one = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const int error = errno;
  ::close(s);
  if (!bound) {
    std::fprintf(stderr, "%s: cannot listen on TCP port %u: %s\n", kProgram, port, std::strerror(error));
  }
  return bound;
}

bool startEthernet(const Library& lib, uint32_t port, std::vector<StartedChannel>& started) {
  if (!portCanBeBound(port)) return false;
  if (lib.startEthernet(port) != 1) {
    std::fprintf(stderr, "%s: the Ethernet server did not start\n", kProgram);
    return false;
  }
  started.push_back({"Ethernet server", lib.stopEthernet, lib.ethernetRunning});
  // The thread sets its flag before it binds and clears it when listening
  // fails, so the flag must come up and then stay up.
  if (!waitForFlag(lib.ethernetRunning, 1, std::chrono::milliseconds(2000))) {
    std::fprintf(stderr, "%s: the Ethernet server did not start on TCP port %u\n", kProgram, port);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (lib.ethernetRunning() != 1) {
    std::fprintf(stderr, "%s: cannot listen on TCP port %u (the server stopped at once)\n", kProgram, port);
    return false;
  }
  std::printf("%s: SCPI on TCP port %u (connect with: nc -C localhost %u)\n", kProgram, port, port);
  return true;
}

std::string comDevice(uint32_t number) {
  const std::string name = "VARNEX_COM" + std::to_string(number);
  const char* path = std::getenv(name.c_str());
  return path != nullptr && *path != '\0' ? std::string(path) : "/dev/ttyS" + std::to_string(number - 1);
}

bool startSerial(const char* channel, uint32_t com, VarnexBool (*start)(uint32_t), VarnexBool (*stop)(),
                 VarnexBool (*running)(), std::vector<StartedChannel>& started) {
  if (start(com) != 1) {
    std::fprintf(stderr, "%s: serial channel %s did not start\n", kProgram, channel);
    return false;
  }
  started.push_back({channel[0] == 'A' ? "serial channel A" : "serial channel B", stop, running});
  std::printf("%s: SCPI on serial channel %s, COM%u (%s)\n", kProgram, channel, com, comDevice(com).c_str());
  return true;
}

// ---- Simulated scanner lines -----------------------------------------------

// Starts a simulated scanner line for serial channel `channel` on COM port
// `com` with `count` scanners (serial numbers SIM-<first>, ...), points
// VARNEX_COM<com> at its instrument side and prints the device a terminal
// opens to type on the line. Called before any channel starts (setenv).
bool startScannerLine(const char* channel, uint32_t com, int count, int firstSerial,
                      std::unique_ptr<varnex::sim::SimScannerBus>& bus) {
  bus = std::make_unique<varnex::sim::SimScannerBus>();
  std::vector<varnex::sim::SimScanner> scanners;
  for (int i = 0; i < count; ++i) {
    char serial[16];
    char version[16];
    std::snprintf(serial, sizeof serial, "SIM-%04d", firstSerial + i);
    std::snprintf(version, sizeof version, "1.%02d", i);
    scanners.push_back({serial, version});
  }
  bus->setScanners(std::move(scanners));
  std::string error;
  if (!bus->start(&error) || !bus->exportAsComPort(com)) {
    std::fprintf(stderr, "%s: cannot start the simulated scanner line of channel %s: %s\n", kProgram, channel,
                 error.empty() ? std::strerror(errno) : error.c_str());
    return false;
  }
  const std::string line = bus->computerDevicePath();
  std::printf("%s: serial channel %s line with %d simulated scanner%s (SIM-%04d...); type on it at %s\n"
              "             (e.g. picocom --echo --imap crcrlf %s)\n",
              kProgram, channel, count, count == 1 ? "" : "s", firstSerial, line.c_str(), line.c_str());
  return true;
}

// Requests every stop first, then waits for each thread; true when all ended.
bool stopChannels(const std::vector<StartedChannel>& started) {
  for (const StartedChannel& channel : started) channel.stop();
  bool all = true;
  for (const StartedChannel& channel : started) {
    if (!waitForFlag(channel.running, 0, std::chrono::milliseconds(10000))) {
      std::fprintf(stderr, "%s: the %s did not stop\n", kProgram, channel.name);
      all = false;
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  if (options.help) {
    printUsage(stdout);
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // SIGINT and SIGTERM are taken by sigwait below; blocked before any thread
  // starts, so that every thread of the library inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (!prepareCard(options)) return 1;
  Library lib;
  if (!loadLibrary(options, lib)) return 1;

  // Simulated devices on a serial line (VARNEX_COM<n> naming their end of a
  // pseudo-terminal) are set up here, before the serial channels open their
  // ports, and taken down after the channels have stopped.
  std::unique_ptr<varnex::sim::SimScannerBus> scannerLineA;
  std::unique_ptr<varnex::sim::SimScannerBus> scannerLineB;
  bool ok = true;
  if (options.scannersA >= 0) ok = startScannerLine("A", options.serialA, options.scannersA, 1, scannerLineA);
  if (ok && options.scannersB >= 0) ok = startScannerLine("B", options.serialB, options.scannersB, 101, scannerLineB);

  std::vector<StartedChannel> started;
  ok = ok && startEthernet(lib, options.tcpPort, started);
  if (ok && options.serialA != 0) {
    ok = startSerial("A", options.serialA, lib.startSerialA, lib.stopSerialA, lib.serialARunning, started);
  }
  if (ok && options.serialB != 0) {
    ok = startSerial("B", options.serialB, lib.startSerialB, lib.stopSerialB, lib.serialBRunning, started);
  }

  if (ok) {
    std::printf("%s: running; stop with Ctrl-C or SIGTERM\n", kProgram);
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    std::printf("%s: %s received, stopping\n", kProgram, signal == SIGINT ? "SIGINT" : "SIGTERM");
  }
  const bool stopped = stopChannels(started);
  if (scannerLineA) scannerLineA->stop();
  if (scannerLineB) scannerLineB->stop();
  if (ok && stopped) std::printf("%s: stopped\n", kProgram);
  // The library is not unloaded: it is never torn down while the process runs.
  return ok && stopped ? 0 : 1;
}
