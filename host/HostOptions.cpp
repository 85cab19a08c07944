#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varnex::host {
namespace {

bool parseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

[[maybe_unused]] bool parseScannerCount(const char* text, int& out) {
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
#if VARNEX_SIMULATED_LINES
    {"--scanners-a", "N", "put N (0..4) simulated scanners on serial channel A's line\n"
                          "                      (a pseudo-terminal; COM2 unless --serial-a says)",
     [](Options& o, const char* v) { return parseScannerCount(v, o.scannersA); }},
    {"--scanners-b", "N", "the same for serial channel B (COM5 unless --serial-b says)",
     [](Options& o, const char* v) { return parseScannerCount(v, o.scannersB); }},
#endif
#if VARNEX_SIMULATED_BOARD
    {"--bench", "FILE", "the simulated bench: what is connected to the inputs, read\n"
                        "                      again whenever it changes (default: bench.txt in\n"
                        "                      the state folder, written on first use)",
     [](Options& o, const char* v) { o.benchFile = v; return *v != '\0'; }},
#endif
    {"--help", nullptr, "print this help and exit",
     [](Options& o, const char*) { o.help = true; return true; }},
};

// Returns false on a usage error, said on standard error.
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

}  // namespace

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: %s [OPTION]...\n"
               "Runs the Varnex remote control (SCPI over TCP and serial lines) on the\n"
               "simulated board until SIGINT, SIGTERM or SIGHUP. Lines end in CR.\n\n",
               kProgram);
  for (const OptionSpec& spec : kOptions) {
    std::string left = std::string(spec.name) + (spec.value ? std::string(" ") + spec.value : "");
    std::fprintf(out, "  %-20s%s\n", left.c_str(), spec.help);
  }
  std::fprintf(out,
               "\nVARNEX_CARD_ROOT, when set, is used as the card folder as it is (no card is\n"
               "provisioned there); VARNEX_COM<n> names the device of COM port n.\n");
#if VARNEX_SIMULATED_BOARD
  std::fprintf(out, "VARNEX_SIM_BENCH names the simulated bench file when --bench is not given;\n"
                    "VARNEX_BOARD_TRACE a file that gets one line per call on the simulated board.\n");
#endif
}

int readOptions(int argc, char** argv, Options& options) {
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  if (options.help) {
    printUsage(stdout);
    return 0;
  }
  return -1;
}

}  // namespace varnex::host
