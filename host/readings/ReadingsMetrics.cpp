/*
 * Builds the text of one metrics scrape as a single string. renderMetrics takes the hub's
 * per-channel counts once and walks them again for each channel metric, so these families describe
 * the same moment. Every family opens with its help and type lines through family(), followed by
 * its samples through sample(). Host counters and log figures appear only when their source is
 * present.
 */
#include "readings/ReadingsMetrics.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnex::host::readings {

namespace {

// Shortest decimal text that reads back as the same double, so 0.1 gives "0.1" whatever the
// locale. NaN and the infinities are handled first because to_chars spells them differently from
// the exposition format. The longest such text has 24 characters, so the buffer suffices.
std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[40];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// Must come once per metric name, ahead of its samples. The help text goes out unescaped, so it
// must hold no backslash or line feed.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Expects `labels` already joined and escaped; an empty string leaves the braces out. No timestamp
// is written, so the scraper applies its own.
void sample(std::string& out, const char* name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

// Works in one pass, so the backslashes it adds are not escaped again: a"b becomes a\"b. Other
// bytes, UTF-8 included, pass unchanged.
std::string metricLabel(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string renderMetrics(const ReadingsHub& hub, const ReadingsLog* log, const MetricsSources& sources, Micros now) {
  const auto counts = hub.counts();
  std::string out;
  auto channelLabel = [](int32_t channel) { return "channel=\"" + std::to_string(channel) + "\""; };

  family(out, "varnex_reading", "gauge", "The newest good reading of the channel, in its unit.");
  for (const auto& [channel, c] : counts) {
    // A channel whose newest reading failed has no value sample at all, rather than a stale one;
    // varnex_reading_ok then shows 0 for it.
    if (!c.latest.ok()) continue;
    // Unit and probe are labels, so a change of either starts a new time series for the channel.
    sample(out, "varnex_reading",
           channelLabel(channel) + ",unit=\"" + metricLabel(c.latest.unit) + "\",probe=\"" +
               metricLabel(c.latest.probe) + "\"",
           number(c.latest.value));
  }
  family(out, "varnex_reading_ok", "gauge", "1 when the newest reading of the channel is good, 0 when it failed.");
  for (const auto& [channel, c] : counts)
    sample(out, "varnex_reading_ok", channelLabel(channel), c.latest.ok() ? "1" : "0");
  family(out, "varnex_reading_timestamp_seconds", "gauge", "When the newest reading of the channel was made.");
  // Microseconds become seconds: 1500000 is written as 1.5.
  for (const auto& [channel, c] : counts)
    sample(out, "varnex_reading_timestamp_seconds", channelLabel(channel), number(c.latest.time / 1e6));
  family(out, "varnex_reading_age_seconds", "gauge", "How old the newest reading of the channel is.");
  // Measured against the caller's `now`; a reading stamped later than that gives a negative age.
  for (const auto& [channel, c] : counts)
    sample(out, "varnex_reading_age_seconds", channelLabel(channel), number((now - c.latest.time) / 1e6));
  family(out, "varnex_readings_total", "counter", "Readings of the channel since the host started.");
  for (const auto& [channel, c] : counts)
    sample(out, "varnex_readings_total", channelLabel(channel), std::to_string(c.readings));
  family(out, "varnex_reading_errors_total", "counter", "Failed readings of the channel since the host started.");
  for (const auto& [channel, c] : counts)
    sample(out, "varnex_reading_errors_total", channelLabel(channel), std::to_string(c.errors));

  // An empty std::function throws when called, so each source is tested first.
  if (sources.postboxExchanges) {
    family(out, "varnex_postbox_exchanges_total", "counter", "Postbox requests the host answered.");
    sample(out, "varnex_postbox_exchanges_total", "", std::to_string(sources.postboxExchanges()));
  }
  if (sources.postboxNanoseconds) {
    family(out, "varnex_postbox_exchange_seconds_total", "counter", "Time the host spent answering Postbox requests.");
    sample(out, "varnex_postbox_exchange_seconds_total", "", number(sources.postboxNanoseconds() / 1e9));
  }
  if (sources.cyclePasses) {
    family(out, "varnex_cycle_passes_total", "counter", "Whole passes of the measurement cycle.");
    sample(out, "varnex_cycle_passes_total", "", std::to_string(sources.cyclePasses()));
  }
  if (log != nullptr) {
    // One status copy serves all the log's metrics, so their figures belong together.
    const ReadingsLogStatus s = log->status();
    family(out, "varnex_readings_log_ok", "gauge", "1 while the readings log is written, else 0.");
    sample(out, "varnex_readings_log_ok", "", s.writable && s.problem.empty() ? "1" : "0");
    family(out, "varnex_readings_log_written_total", "counter", "Readings written to the log since the start.");
    sample(out, "varnex_readings_log_written_total", "", std::to_string(s.written));
    family(out, "varnex_readings_log_dropped_total", "counter", "Readings the log could not take.");
    sample(out, "varnex_readings_log_dropped_total", "", std::to_string(s.dropped));
    family(out, "varnex_readings_log_bytes", "gauge", "Bytes of the readings log's pages in use.");
    sample(out, "varnex_readings_log_bytes", "", std::to_string(s.fileBytes));
  }
  family(out, "varnex_stream_followers", "gauge", "Clients following the event stream of readings.");
  sample(out, "varnex_stream_followers", "", std::to_string(hub.followers()));
  return out;
}

}  // namespace varnex::host::readings
