#pragma once
// The readings log's routes on the front panel server. Times are taken as
// ISO 8601 ("2026-12-25T21:00:00Z", a date, or with an offset), seconds
// since 1970, "now", or "-10m" / "-24h" / "-7d"; they are answered in
// seconds since 1970 ("time") and ISO 8601 UTC with microseconds ("iso").
// A range is from <= time < to; `to` defaults to now, `from` to an hour
// before `to`; it may span at most maxSpan. `channel` is one channel or a
// list ("1,2"); left out, every channel the log has.
//
//   GET    /api/log/readings    ?channel&from&to&points=N  at most N buckets
//                               per channel (min, max, mean of each);
//                               without points the readings themselves, at
//                               most `limit` (default and cap in the options)
//                               per channel; the statistics of the range. All
//                               channels together get at most maxLimit
//                               readings or 10 x maxPoints points, shared out
//   GET    /api/log/statistics  ?channel&from&to  the statistics, and the
//                               stability of channels with a criterion
//   GET    /api/log/export      ?channel&from&to  CSV (ReadingsCsv.h), streamed
//   GET    /api/log/stream      ?channel  text/event-stream, one "reading"
//                               event per new reading
//   GET    /api/log/stability   the criteria and the channels' stability
//   PUT    /api/log/stability   {"channel", "maxStddev", "maxDriftPerMinute",
//                               "windowSeconds"} (needs the session)
//   DELETE /api/log/stability?channel=N  (needs the session)
//   GET    /metrics             Prometheus text format (ReadingsMetrics.h)
//
// GET /api/status gains "readingsLog" (see addStatus). Bad parameters are
// answered 400 with {"error": ...}; a log that cannot be read 503.

#include <atomic>
#include <string>

#include "readings/ReadingsHub.h"
#include "readings/ReadingsLog.h"
#include "readings/ReadingsMetrics.h"
#include "readings/Stability.h"
#include "web/PanelRoutes.h"
#include "web/RouteTable.h"

namespace varnex::host::web {

struct ReadingsRoutesOptions {
  size_t maxPoints = 10000;                            // points=N at most
  size_t defaultLimit = 10000;                         // readings per channel without points
  size_t maxLimit = 100000;                            // limit=M at most
  readings::Micros maxSpan = 400LL * 86400 * 1000000;  // a range at most this wide
  std::chrono::milliseconds heartbeat{15000};          // a comment line on an idle stream
};

class ReadingsRoutes final : public PanelRoutes {
 public:
  // `log` may be null (no log: queries are answered 503, the stream and the
  // metrics work). `problem` says why there is no log. All must outlive the
  // routes.
  ReadingsRoutes(readings::ReadingsLog* log, std::string problem, readings::ReadingsHub& hub,
                 readings::StabilityCriteria& criteria, readings::MetricsSources sources,
                 ReadingsRoutesOptions options = {});

  bool handles(const std::string& path) const override;
  void handle(const httplib::Request& req, httplib::Response& res, const std::function<bool()>& admitChange) override;
  // "readingsLog": {"state": "ok" | "failing" | "off", "path", "problem"
  // (null when all is well), "written", "dropped", "queued", "bytes",
  // "deleted", "streamFollowers"}.
  void addStatus(nlohmann::json& status) override;
  size_t longWorkers() const override;

 private:
  struct Range;
  std::vector<Route> routeTable();
  bool readRange(const httplib::Request& req, httplib::Response& res, Range& range);
  void getReadings(const httplib::Request& req, httplib::Response& res);
  void getStatistics(const httplib::Request& req, httplib::Response& res);
  void getExport(const httplib::Request& req, httplib::Response& res);
  void getStream(const httplib::Request& req, httplib::Response& res);
  void getStability(const httplib::Request& req, httplib::Response& res);
  void setStability(const httplib::Request& req, httplib::Response& res);
  void removeStability(const httplib::Request& req, httplib::Response& res);
  void getMetrics(httplib::Response& res);
  nlohmann::json stabilityJson(int32_t channel, const readings::StabilityCriterion& criterion, bool& failed,
                               std::string& error);

  readings::ReadingsLog* const log_;
  const std::string problem_;
  readings::ReadingsHub& hub_;
  readings::StabilityCriteria& criteria_;
  const readings::MetricsSources sources_;
  const ReadingsRoutesOptions options_;
  const std::vector<Route> routes_ = routeTable();
};

}  // namespace varnex::host::web
