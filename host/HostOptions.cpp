/*
 * Turns the command line into Options with CLI11. The number, scanner and cycle options each have
 * a check, which refuses a bad text with a message, and a setter, which stores the value; both use
 * the same parser, so they cannot disagree. After the parse come the rules that CLI11 does not
 * know: leftover arguments, the COM ports of simulated lines, and ports used twice. readOptions
 * returns -1 when the program should go on, 0 after help or version and 2 after a usage error.
 */
#include "HostOptions.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace varnex::host {
namespace {

// A decimal number from `low` to `high`, digits only.
bool parseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t& out) {
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so
  // anything but digits is refused first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // errno catches a number too large for unsigned long. The range check keeps the rest within 32
  // bits, so the cast below loses nothing. `out` is untouched on a refusal.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// The message CLI11 shows after "--name: " for a refused value.
std::string refusal(const std::string& value, const char* expected) {
  return "invalid value '" + value + "' (" + expected + ")";
}

// An option taking a whole number from `low` to `high` into `target`.
CLI::Option* addNumber(CLI::App& app, const char* name, uint32_t& target, uint32_t low, uint32_t high,
                       const char* expected, const std::string& help) {
  // The value is taken as text so that parseNumber alone decides what a number is: "0x50" and "+5"
  // are refused. CLI11 runs the check before the setter, which can therefore ignore parseNumber's
  // result. `target` is held by reference and must live until the parse is over.
  return app
      .add_option_function<std::string>(
          name, [&target, low, high](const std::string& value) { parseNumber(value, low, high, target); }, help)
      ->check(CLI::Validator(
          [low, high, expected](std::string& value) {
            // The check only judges. CLI11 takes the returned text as the error, and an empty one
            // as consent.
            uint32_t ignored = 0;
            return parseNumber(value, low, high, ignored) ? std::string() : refusal(value, expected);
          },
          "", ""))
      ->type_name("N");
}

// An option taking a text that must not be empty.
CLI::Option* addText(CLI::App& app, const char* name, std::string& target, const char* typeName,
                     const std::string& help) {
  return app.add_option(name, target, help)
      ->check(CLI::Validator(
          [](std::string& value) {
            // An empty --state, for one, would otherwise look like no --state at all and silently
            // choose the default folder.
            return value.empty() ? std::string("an empty value is not allowed") : std::string();
          },
          "", ""))
      ->type_name(typeName);
}

#if VARNEX_SIMULATED_LINES
// 0 is a real choice, a line without scanners. parseOptions tells it from an option not given by
// testing for >= 0, which is why the target is signed.
CLI::Option* addScanners(CLI::App& app, const char* name, int& target, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name,
          [&target](const std::string& value) {
            uint32_t count = 0;
            parseNumber(value, 0, 4, count);
            target = static_cast<int>(count);
          },
          help)
      ->check(CLI::Validator(
          [](std::string& value) {
            uint32_t ignored = 0;
            return parseNumber(value, 0, 4, ignored) ? std::string() : refusal(value, "0 to 4 scanners");
          },
          "", ""))
      ->type_name("N");
}
#endif

// The limits in seconds, 10 ms to one day. The refusal text in checkCyclePeriod repeats them and
// has to change with them.
constexpr double kMinCyclePeriod = 0.01;
constexpr double kMaxCyclePeriod = 86400.0;

// Serves as both check and setter: it returns the error text, empty for a good value, and writes
// `seconds` only then.
std::string checkCyclePeriod(const std::string& value, double& seconds) {
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(value.c_str(), &end);
  // strtod stops at the first character it cannot use, so "2s" leaves `end` at the s and is
  // refused. It also reads "nan", which would pass both range comparisons because they are false
  // for it; isfinite catches that. "0.5" is accepted, "0.005" is below the minimum.
  if (value.empty() || end == value.c_str() || *end != '\0' || errno != 0 || !std::isfinite(parsed) ||
      parsed < kMinCyclePeriod || parsed > kMaxCyclePeriod)
    return refusal(value, "seconds from 0.01 to 86400");
  seconds = parsed;
  return {};
}

void describe(CLI::App& app) {
  app.description(
      "Runs the Varnex instrument on this machine: SCPI over TCP (and serial lines\n"
      "when asked), the host application's side of the Postbox with its probe\n"
      "database (probes.db in the state folder), the measurement cycle when\n"
      "--cycle names channels, and the front panel in the browser. Runs until\n"
      "SIGINT, SIGTERM or SIGHUP. Command lines end in CR.");
  std::string footer =
      "--cycle takes channels in the order to measure them, each with its default\n"
      "probe (1: IEC60751(4-Wire), 2: Type K, 3: the 4-20 mA loop current) or the\n"
      "one after '=': a designation (\"Type J\", \"IEC60751(3-Wire)\") or a probe\n"
      "database index, for example --cycle '1,2=Type J,3' or --cycle 1=2. The\n"
      "cycle waits while a remote client is measuring.\n\n"
      "The front panel page is served over plain HTTP; its probe editor asks for\n"
      "the probe database password. A web port in use is reported and the\n"
      "instrument runs without the page.\n\n"
      "VARNEX_CARD_ROOT, when set, is used as the card folder as it is (no card is\n"
      "provisioned there; the probe database stays in the state folder);\n"
      "VARNEX_COM<n> names the device of COM port n.";
#if VARNEX_SIMULATED_BOARD
  footer +=
      "\nVARNEX_SIM_BENCH names the simulated bench file when --bench is not given;\n"
      "VARNEX_BOARD_TRACE a file that gets one line per call on the simulated board.";
#endif
  app.footer(footer);
  // The help texts carry their own line breaks, so another width moves where their lines end on
  // the screen.
  app.get_formatter()->column_width(24);
}

// An option that is not given leaves its field as Options had it. The defaults named in these help
// texts are only words and must follow those in Options.
void addOptions(CLI::App& app, Options& o) {
  addNumber(app, "--port", o.tcpPort, 1, 65535, "a TCP port, 1 to 65535", "TCP port of the SCPI server (default 5025)");
  addNumber(app, "--serial-a", o.serialA, 1, 65535, "a COM port number",
            "also serve SCPI on COM port N as serial channel A");
  addNumber(app, "--serial-b", o.serialB, 1, 65535, "a COM port number",
            "also serve SCPI on COM port N as serial channel B");
#if VARNEX_SIMULATED_LINES
  addScanners(app, "--scanners-a", o.scannersA,
              "put N (0 to 4) simulated scanners on serial channel A's\n"
              "line (a pseudo-terminal; COM2 unless --serial-a says)");
  addScanners(app, "--scanners-b", o.scannersB, "the same for serial channel B (COM5 unless --serial-b\nsays)");
#endif
  addText(app, "--state", o.stateDir, "DIR",
          "state folder: the simulated SD card, the default bench\n"
          "and the probe database (default\n"
          "${XDG_STATE_HOME:-$HOME/.local/state}/varnex-host)");
#if VARNEX_SIMULATED_BOARD
  addText(app, "--bench", o.benchFile, "FILE",
          "the simulated bench: what is connected to the inputs,\n"
          "read again whenever it changes (default: bench.txt in\n"
          "the state folder, written on first use)");
#endif
  addText(app, "--library", o.library, "PATH",
          "the library to load (default: the one installed with\n"
          "this program, or ../lib/libMeasurementSystem.so beside\n"
          "it in a build folder)");
  app.add_option_function<std::string>(
         "--cycle",
         [&o](const std::string& value) {
           std::string error;
           // Parsed a second time to get the list itself. The check has let only good lists
           // through, so `error` is not looked at.
           if (auto channels = parseCycleChannels(value, error)) o.cycle = std::move(*channels);
         },
         "measure these channels in turn and report each\n"
         "reading, so that MONitor follows them (default: no\n"
         "cycle; see below)")
      ->check(CLI::Validator(
          [](std::string& value) {
            std::string error;
            if (parseCycleChannels(value, error)) return std::string();
            return "invalid value '" + value + "' (" + error + ")";
          },
          "", ""))
      ->type_name("LIST");
  app.add_option_function<std::string>(
         "--cycle-period", [&o](const std::string& value) { checkCyclePeriod(value, o.cyclePeriodSeconds); },
         "seconds from the start of one pass of the cycle to the\n"
         "next (default 1)")
      ->check(CLI::Validator(
          [](std::string& value) {
            double ignored = 0.0;
            return checkCyclePeriod(value, ignored);
          },
          "", ""))
      ->type_name("S");
  // 0 is within the range here, unlike for --port: HostSide::start then makes no page.
  addNumber(app, "--web-port", o.webPort, 0, 65535, "a TCP port, or 0 for no page",
            "TCP port of the front panel page (default 8080; 0: no page)");
  addText(app, "--web-address", o.webAddress, "A",
          "address the page listens on (default 127.0.0.1, this\n"
          "machine only)");
  // CLI11 would otherwise accept a value on the flag, as in --recovery-key=false; now that is a
  // usage error.
  app.add_flag("--recovery-key", o.showRecoveryKeys,
               "print the recovery keys of the card's two password\n"
               "slots and exit (for the instrument maker; see README)")
      ->disable_flag_override();
  addNumber(app, "--keep-readings", o.keepReadingsDays, 0, 36500, "days, 0 to 36500",
            "keep the readings log's readings this many days\n"
            "(default 365; 0: no readings log)");
  addNumber(app, "--readings-size-cap", o.readingsSizeCapMegabytes, 1, 1048576, "megabytes, 1 to 1048576",
            "delete the oldest readings while the log holds more\n"
            "than this many MB (default 4096)");

  CLI::App* readings = app.add_subcommand("readings", "the readings log (readings.db in the state folder)");
  // A bare "readings" is a usage error: exactly one subcommand must follow it.
  readings->require_subcommand(1);
  CLI::App* exporter =
      readings->add_subcommand("export",
                               "write readings of the log as CSV to standard output (one header line,\n"
                               "then time (ISO 8601 UTC), channel, value, unit, probe, error)");
  // Runs only when the command line names the export. The flag is needed because its other fields
  // may all be left out, and would then not show that it was asked for.
  exporter->callback([&o] { o.readingsExport.requested = true; });
  // The same field as the main command's --state, so the option works before "readings" as well as
  // after "export".
  addText(*exporter, "--state", o.stateDir, "DIR", "the state folder whose readings.db to read (default as above)");
  // The channels and times stay text here; at this point they are only checked for being empty.
  addText(*exporter, "--channel", o.readingsExport.channels, "LIST", "the channels, e.g. 1 or 1,2 (default: all)");
  addText(*exporter, "--from", o.readingsExport.from, "TIME",
          "the first time: ISO 8601 (2026-12-25T21:00:00Z),\n"
          "seconds since 1970, or -10m/-24h/-7d (default: an hour\n"
          "before --to)");
  addText(*exporter, "--to", o.readingsExport.to, "TIME", "the end of the range, not included (default: now)");
}

// Returns false on a usage error, said on standard error.
bool parseOptions(CLI::App& app, int argc, char** argv, Options& options) {
  try {
    // Help and version arrive as exceptions too, derived from ParseError. Their handlers must
    // stand before its own, or asking for help would be reported as an error; they are thrown on
    // for readOptions to answer.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    throw;
  } catch (const CLI::CallForVersion&) {
    throw;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return false;
  }
  // CLI11 was told to allow extras so that they can be named here in the program's own words. The
  // argument true includes those left over in subcommands. The first one ends the parse.
  for (const std::string& extra : app.remaining(true)) {
    if (extra.rfind("-", 0) == 0)
      std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, extra.c_str());
    else
      std::fprintf(stderr, "%s: unexpected argument '%s'\n", kProgram, extra.c_str());
    return false;
  }
  // A simulated line needs its channel: COM2 and COM5 are the ports the
  // instrument knows scanners on (ORVAlink:PORT? 1 and 2).
  if (options.scannersA >= 0 && options.serialA == 0) options.serialA = 2;
  // Only fills the gap: a COM port given with --serial-b stays. Asking for 0 scanners opens the
  // channel too.
  if (options.scannersB >= 0 && options.serialB == 0) options.serialB = 5;
  // Compared after the defaults are filled in: --scanners-a 1 with --serial-b 2 puts both channels
  // on COM2 and is refused. When both are 0 neither channel is wanted, and that passes.
  if (options.serialA != 0 && options.serialA == options.serialB) {
    std::fprintf(stderr, "%s: serial channels A and B cannot share COM port %u\n", kProgram, options.serialA);
    return false;
  }
  // With the page's default of 8080, --port 8080 alone is refused until --web-port names another
  // port or 0.
  if (options.webPort != 0 && options.webPort == options.tcpPort) {
    std::fprintf(stderr, "%s: the SCPI server and the page cannot share TCP port %u\n", kProgram, options.tcpPort);
    return false;
  }
  return true;
}

}  // namespace

int readOptions(int argc, char** argv, Options& options) {
  CLI::App app;
  app.name(kProgram);
  // Set before addOptions, because subcommands take this setting over from their parent when they
  // are added.
  app.allow_extras(true);
  describe(app);
  addOptions(app, options);
  // The help flag takes no value ("--help=1" is a usage error).
  app.get_help_ptr()->disable_flag_override();
  app.set_version_flag("--version", std::string(kProgram) + " " + VARNEX_VERSION, "print the version and exit");
  try {
    if (!parseOptions(app, argc, argv, options)) {
      std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
      return 2;
    }
  } catch (const CLI::CallForHelp&) {
    // Output that was asked for goes to standard output, so it can be piped; usage errors go to
    // standard error.
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << kProgram << " " << VARNEX_VERSION << "\n" << std::flush;
    return 0;
  }
  // Not a possible exit code, so the caller can tell it from the finished cases above.
  return -1;
}

}  // namespace varnex::host
