/*
 * Checks a request for an export, then copies the readings it names from the log to `out` as CSV.
 * The times and the channel list are parsed before the log is opened, so a malformed request ends
 * with status 2 whatever state the file is in; failures from there on give 1. The channels asked
 * for are then compared with those in the log, and writeCsv() does the reading and writing.
 */
#include "readings/ReadingsExportCommand.h"

#include <charconv>
#include <set>
#include <vector>

#include "readings/ReadingTime.h"
#include "readings/ReadingsCsv.h"
#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

int runReadingsExport(const ExportRequest& request, std::FILE* out, std::FILE* err, const char* program) {
  // Read once, so that a relative --from and --to count back from the same moment.
  const Micros now = microsNow();
  std::optional<Micros> to = request.to.empty() ? std::optional<Micros>(now) : parseTime(request.to, now);
  if (!to) {
    std::fprintf(err, "%s: --to '%s' is not a time (%s)\n", program, request.to.c_str(), kTimeForms);
    return 2;
  }
  std::optional<Micros> from =
      request.from.empty() ? std::optional<Micros>(*to - 3600LL * 1000000) : parseTime(request.from, now);
  if (!from) {
    std::fprintf(err, "%s: --from '%s' is not a time (%s)\n", program, request.from.c_str(), kTimeForms);
    return 2;
  }
  if (*from >= *to) {
    std::fprintf(err, "%s: the range is %s\n", program, *from > *to ? "reversed: --from is after --to" : "empty");
    return 2;
  }
  // A set, since a channel named twice would get two cursors and each of its rows twice.
  std::set<int32_t> named;
  for (size_t start = 0; !request.channels.empty();) {
    const size_t comma = request.channels.find(',', start);
    const std::string part =
        request.channels.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int channel = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), channel);
    // The whole part must be a number in range: "1,,2" and "1," give an empty part, "1x" leaves
    // `end` short of the part's end, and all three are refused.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || channel < 1 || channel > 99) {
      std::fprintf(err, "%s: --channel '%s' is not a channel number from 1 to 99, or a list such as 1,2\n", program,
                   request.channels.c_str());
      return 2;
    }
    named.insert(channel);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  ReadingsLog log(request.logPath);
  std::string problem;
  if (!log.openForReading(problem)) {
    std::fprintf(err, "%s: %s\n", program, problem.c_str());
    return 1;
  }
  std::vector<int32_t> channels;
  if (!log.channels(channels, problem)) {
    std::fprintf(err, "%s: %s\n", program, problem.c_str());
    return 1;
  }
  if (!named.empty()) {
    for (int32_t channel : named) {
      bool known = false;
      for (int32_t c : channels) known = known || c == channel;
      if (!known) {
        std::fprintf(err, "%s: channel %d has no readings in the log\n", program, channel);
        return 1;
      }
    }
    channels.assign(named.begin(), named.end());
  }
  const bool ok = writeCsv(
      log, channels, *from, *to,
      [out](std::string_view chunk) { return std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size(); },
      problem);
  // Buffered output may fail only when it is flushed; an earlier failure keeps its own message.
  if (std::fflush(out) != 0 && ok) problem = "the export could not be written";
  if (!ok || !problem.empty()) {
    std::fprintf(err, "%s: %s\n", program, problem.c_str());
    return 1;
  }
  return 0;
}

}  // namespace varnex::host::readings
