#pragma once
// The instrument's readings and counters in the Prometheus text exposition
// format (version 0.0.4), for GET /metrics:
//
//   varnex_reading{channel,unit,probe}            the newest good reading
//   varnex_reading_timestamp_seconds{channel}     when it was made
//   varnex_reading_age_seconds{channel}           how old it is
//   varnex_reading_ok{channel}                    1, or 0 when the newest failed
//   varnex_readings_total{channel}                readings made since start
//   varnex_reading_errors_total{channel}          failed readings since start
//   varnex_postbox_exchanges_total                Postbox requests answered
//   varnex_postbox_exchange_seconds_total         time spent answering them
//   varnex_cycle_passes_total                     whole measurement cycle passes
//   varnex_readings_log_written_total, _dropped_total, _bytes, varnex_readings_log_ok
//   varnex_stream_followers                       event stream clients

#include <cstdint>
#include <functional>
#include <string>

#include "readings/ReadingsHub.h"
#include "readings/ReadingsLog.h"

namespace varnex::host::readings {

// The host's counters beyond the readings; an empty function leaves its
// metric out.
struct MetricsSources {
  std::function<uint64_t()> postboxExchanges;
  std::function<uint64_t()> postboxNanoseconds;
  std::function<uint64_t()> cyclePasses;
};

// `log` may be null.
std::string renderMetrics(const ReadingsHub& hub, const ReadingsLog* log, const MetricsSources& sources, Micros now);

// A label value with backslash, quote and line feed escaped.
std::string metricLabel(std::string_view value);

}  // namespace varnex::host::readings
