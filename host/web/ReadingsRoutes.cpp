/*
 * Answers HTTP requests about the readings log: JSON queries, a CSV export, a live event stream,
 * stability criteria and metrics. A request passes from handle through the route table to one
 * handler, and handlers that read a span of the log first let readRange turn the query into times
 * and channels. Failures leave through fail with a status and a text, JSON answers through reply.
 * The log may be absent: routes wrapped by query then answer 503 before their handler runs, while
 * the other handlers run without it and must not dereference log_ unchecked.
 */
#include "web/ReadingsRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "readings/ReadingSeries.h"
#include "readings/ReadingTime.h"
#include "readings/ReadingsCsv.h"
#include "web/ProbeJson.h"

namespace varnex::host::web {

using nlohmann::json;
using readings::Micros;

namespace {

constexpr const char* kLogPrefix = "/api/log/";
constexpr const char* kMetricsPath = "/metrics";
constexpr Micros kHour = 3600LL * 1000000;

// JSON has no NaN or infinity, so such a value becomes null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }
// Converts to double before dividing, which keeps the fraction: 1500000 microseconds give 1.5.
json seconds(Micros time) { return static_cast<double>(time) / 1e6; }

// With a count of 0 there is no first or last reading, so both times are null rather than the
// formatted value of an unset time.
json statisticsJson(const readings::ReadingStatistics& s) {
  return {{"count", s.count},
          {"errors", s.errors},
          {"mean", number(s.mean)},
          {"stddev", number(s.stddev)},
          {"minimum", number(s.minimum)},
          {"maximum", number(s.maximum)},
          {"driftPerMinute", number(s.driftPerMinute)},
          {"first", s.count ? json(readings::isoTime(s.first)) : json(nullptr)},
          {"last", s.count ? json(readings::isoTime(s.last)) : json(nullptr)}};
}

json criterionJson(const readings::StabilityCriterion& c) {
  return {{"maxStddev", c.maxStddev},
          {"maxDriftPerMinute", c.maxDriftPerMinute},
          {"windowSeconds", static_cast<double>(c.window) / 1e6}};
}

// Accepts a text made up wholly of digits. from_chars takes no leading space or plus sign, and no
// minus for an unsigned type; "12x" fails because end stops before the x, and a number too big for
// size_t fails through ec.
std::optional<size_t> parseCount(const std::string& text) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1" or "1,2,3": channels 1 to 99, each once, ascending.
std::optional<std::vector<int32_t>> parseChannels(const std::string& text) {
  // The set both sorts and drops repeats: "3,1,3" comes out as 1, 3.
  std::set<int32_t> channels;
  size_t start = 0;
  // Ends at the part with no comma after it. A trailing comma therefore leaves one more, empty
  // part, which parseCount rejects: "1," is an error, not channel 1.
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::optional<size_t> channel = parseCount(part);
    if (!channel || *channel < 1 || *channel > 99) return std::nullopt;
    channels.insert(static_cast<int32_t>(*channel));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return std::vector<int32_t>(channels.begin(), channels.end());
}

}  // namespace

// What readRange resolves from a query. After it succeeds, from is before to and the span is at
// most maxSpan; channels is empty when the log has none and the query names none.
struct ReadingsRoutes::Range {
  Micros from = 0, to = 0;
  std::vector<int32_t> channels;
};

// log may be null; problem then supplies the reason that the 503 answers and the status give.
ReadingsRoutes::ReadingsRoutes(readings::ReadingsLog* log, std::string problem, readings::ReadingsHub& hub,
                               readings::StabilityCriteria& criteria, readings::MetricsSources sources,
                               ReadingsRoutesOptions options)
    : log_(log),
      problem_(std::move(problem)),
      hub_(hub),
      criteria_(criteria),
      sources_(std::move(sources)),
      options_(options) {}

// rfind with position 0 tests for a prefix without searching further. Every path below the prefix
// is claimed, including ones the table does not list; "/api/log" without the final slash is not.
bool ReadingsRoutes::handles(const std::string& path) const {
  return path == kMetricsPath || path.rfind(kLogPrefix, 0) == 0;
}

// An open stream holds its server worker until it ends, so as many workers can be tied up as the
// hub admits followers.
size_t ReadingsRoutes::longWorkers() const { return hub_.maxFollowers(); }

// The handlers capture this, so the object must stay at its address for as long as the table is in
// use.
std::vector<Route> ReadingsRoutes::routeTable() {
  using Request = httplib::Request;
  using Response = httplib::Response;
  using Handler = void (ReadingsRoutes::*)(const Request&, Response&);
  auto serve = [this](Handler handler) {
    return [this, handler](const Request& req, Response& res, int) { (this->*handler)(req, res); };
  };
  // A query of the log itself: 503 without one.
  auto query = [this](Handler handler) {
    // The log is checked at each request, ahead of the handler, which is why getReadings,
    // getStatistics, getExport and readRange dereference log_ without a test of their own.
    return [this, handler](const Request& req, Response& res, int) {
      if (log_ == nullptr) return fail(res, 503, "there is no readings log: " + problem_);
      (this->*handler)(req, res);
    };
  };
  constexpr Admission open = Admission::Open;
  constexpr Admission change = Admission::OwnPageWithSession;
  // The stability routes go through serve because criteria can be listed, set and removed without
  // touching the log; stabilityJson makes its own check when a state has to be evaluated. The
  // stream needs just the hub.
  return {
      {"/api/log/readings", "GET, HEAD", open, query(&ReadingsRoutes::getReadings)},
      {"/api/log/statistics", "GET, HEAD", open, query(&ReadingsRoutes::getStatistics)},
      {"/api/log/export", "GET, HEAD", open, query(&ReadingsRoutes::getExport)},
      {"/api/log/stream", "GET", open, serve(&ReadingsRoutes::getStream)},
      {"/api/log/stability", "GET, HEAD", open, serve(&ReadingsRoutes::getStability)},
      {"/api/log/stability", "PUT", change, serve(&ReadingsRoutes::setStability)},
      {"/api/log/stability", "DELETE", change, serve(&ReadingsRoutes::removeStability)},
      {kMetricsPath, "GET, HEAD", open, [this](const Request&, Response& res, int) { getMetrics(res); }},
  };
}

// Every change here needs the session: the server's check is asked for it.
void ReadingsRoutes::handle(const httplib::Request& req, httplib::Response& res,
                            const std::function<bool()>& admitChange) {
  serveRoute(routes_, req, res, [&](bool) { return admitChange(); });
}

// Fills range from the parameters "from", "to" and "channel". On false the error answer is already
// in res, so the caller must return without writing another. Needs a log.
bool ReadingsRoutes::readRange(const httplib::Request& req, httplib::Response& res, Range& range) {
  // Taken once, so that both ends of the range are worked out against the same instant.
  const Micros now = readings::microsNow();
  auto timeOf = [&](const char* name, Micros fallback, Micros& out) {
    if (!req.has_param(name)) {
      out = fallback;
      return true;
    }
    const std::string text = req.get_param_value(name);
    std::optional<Micros> time = readings::parseTime(text, now);
    if (!time) {
      // The echoed text is cut to 64 characters so that a long parameter does not swell the
      // answer.
      fail(res, 400, std::string(name) + ": '" + text.substr(0, 64) + "' is not a time (" + readings::kTimeForms + ")");
      return false;
    }
    out = *time;
    return true;
  };
  // "to" must be resolved first, as the default of "from" is an hour before it: a query with just
  // to=12:00 covers 11:00 to 12:00, and one with neither covers the last hour. The || stops at the
  // first failure, so one error is written.
  if (!timeOf("to", now, range.to) || !timeOf("from", range.to - kHour, range.from)) return false;
  if (range.from > range.to) {
    fail(res, 400, "the range is reversed: from is after to");
    return false;
  }
  if (range.from == range.to) {
    fail(res, 400, "the range is empty: from and to are the same time");
    return false;
  }
  // Runs after the reversed and empty cases are turned away, so the difference is positive. A span
  // of exactly maxSpan is allowed.
  if (range.to - range.from > options_.maxSpan) {
    fail(res, 400,
         "the range is too wide: at most " + std::to_string(options_.maxSpan / (86400LL * 1000000)) + " days");
    return false;
  }
  std::vector<int32_t> known;
  std::string error;
  if (!log_->channels(known, error)) {
    fail(res, 503, error);
    return false;
  }
  // Without the parameter, all channels the log knows are taken. For an empty log that is an empty
  // list, which is a success and not an error.
  if (!req.has_param("channel")) {
    range.channels = known;
    return true;
  }
  std::optional<std::vector<int32_t>> named = parseChannels(req.get_param_value("channel"));
  if (!named) {
    fail(res, 400, "channel must be a channel number from 1 to 99, or a list such as 1,2");
    return false;
  }
  for (int32_t channel : *named) {
    // binary_search relies on channels() delivering the numbers in ascending order. One unknown
    // channel rejects the whole request instead of being left out of the answer.
    if (!std::binary_search(known.begin(), known.end(), channel)) {
      fail(res, 400, "channel " + std::to_string(channel) + " has no readings in the log");
      return false;
    }
  }
  range.channels = *named;
  return true;
}

// Works in one of two ways: with "points" each channel is condensed into buckets by readSeries,
// otherwise its rows are listed up to "limit". If both are given, points decides, but limit must
// still be valid.
void ReadingsRoutes::getReadings(const httplib::Request& req, httplib::Response& res) {
  // An empty points selects the listing of rows; limit always holds a value by the time it is
  // used.
  std::optional<size_t> points, limit = options_.defaultLimit;
  if (req.has_param("points")) {
    points = parseCount(req.get_param_value("points"));
    if (!points || *points < 1 || *points > options_.maxPoints)
      return fail(res, 400, "points must be a whole number from 1 to " + std::to_string(options_.maxPoints));
  }
  if (req.has_param("limit")) {
    limit = parseCount(req.get_param_value("limit"));
    if (!limit || *limit < 1 || *limit > options_.maxLimit)
      return fail(res, 400, "limit must be a whole number from 1 to " + std::to_string(options_.maxLimit));
  }
  Range range;
  // The counts are checked before this call, so a malformed one is answered without reading the
  // log.
  if (!readRange(req, res, range)) return;
  // The answer holds at most maxLimit readings or maxPoints x 10 points in
  // all: with many channels each gets its share.
  const size_t shares = std::max<size_t>(range.channels.size(), 1);
  // For up to ten channels the requested points stand, since they are at most maxPoints already;
  // with 20 channels each gets at most half of maxPoints. The outer max keeps one point per
  // channel when the division gives 0.
  if (points) points = std::max<size_t>(1, std::min(*points, options_.maxPoints * 10 / shares));
  // If maxLimit were 1000, four channels would get at most 250 rows each. A channel cut short by
  // this is marked truncated like any other.
  limit = std::max<size_t>(1, std::min(*limit, options_.maxLimit / shares));
  json list = json::array();
  std::string error;
  for (int32_t channel : range.channels) {
    if (points) {
      readings::ReadingSeries series;
      if (!readings::readSeries(*log_, channel, range.from, range.to, *points, series, error))
        return fail(res, 503, error);
      json buckets = json::array();
      // A bucket without good readings has null values, so a gap cannot be taken for a reading of
      // zero; its errors are still reported.
      for (const readings::ReadingBucket& b : series.buckets)
        buckets.push_back({{"time", seconds(b.start)},
                           {"min", b.count ? number(b.minimum) : json(nullptr)},
                           {"max", b.count ? number(b.maximum) : json(nullptr)},
                           {"mean", b.count ? number(b.mean) : json(nullptr)},
                           {"count", b.count},
                           {"errors", b.errors}});
      list.push_back({{"channel", channel},
                      {"unit", series.unit},
                      {"probe", series.probe},
                      {"bucketSeconds", static_cast<double>(series.bucketWidth) / 1e6},
                      {"points", std::move(buckets)},
                      {"statistics", statisticsJson(series.statistics)}});
      continue;
    }
    json rows = json::array();
    readings::StatisticsAccumulator statistics;
    std::string unit, probe;
    size_t kept = 0;
    Micros lastKept = 0;
    bool truncated = false;
    // The statistics are fed before the limit is tested, and the scan goes on once the limit is
    // reached. They therefore describe the whole range even when the listed rows are truncated.
    const bool ok = log_->scan(
        channel, range.from, range.to,
        [&](const readings::ReadingRow& r) {
          if (r.ok)
            statistics.add(r.time, r.value);
          else
            statistics.addError();
          // Overwritten by each row, so the channel's entry carries the unit and probe of the last
          // row scanned, while each listed row keeps its own.
          unit = *r.unit;
          probe = *r.probe;
          // Set by the first row beyond the limit, so exactly limit rows do not count as
          // truncated. With a limit of 2 and three rows, the third sets the flag and lastKept
          // stays at the second, which is where the next page continues from.
          if (kept == *limit) {
            truncated = true;
            return true;
          }
          ++kept;
          lastKept = r.time;
          rows.push_back({{"time", seconds(r.time)},
                          {"value", r.ok ? number(r.value) : json(nullptr)},
                          {"unit", *r.unit},
                          {"probe", *r.probe},
                          {"error", r.error ? json(*r.error) : json(nullptr)}});
          return true;
        },
        error);
    if (!ok) return fail(res, 503, error);
    json entry = {{"channel", channel},     {"unit", unit},
                  {"probe", probe},         {"readings", std::move(rows)},
                  {"truncated", truncated}, {"statistics", statisticsJson(statistics.result())}};
    // The next page starts a microsecond after the last reading given.
    if (truncated) entry["next"] = readings::isoTime(lastKept + 1);
    list.push_back(std::move(entry));
  }
  reply(res, 200,
        {{"from", readings::isoTime(range.from)}, {"to", readings::isoTime(range.to)}, {"channels", std::move(list)}});
}

// Evaluates one channel against its criterion. On failure it returns null with failed and error
// set; callers must test failed, as the null alone would pass into their answer unnoticed. The
// channel number is left for the caller to add.
json ReadingsRoutes::stabilityJson(int32_t channel, const readings::StabilityCriterion& criterion, bool& failed,
                                   std::string& error) {
  readings::StabilityState state;
  failed = false;
  if (log_ == nullptr) {
    failed = true;
    error = "there is no readings log: " + problem_;
    return nullptr;
  }
  // Judged at the present moment. In the answer of getStatistics the stability is thus the current
  // one, even if the requested range lies in the past.
  if (!readings::evaluateStability(*log_, channel, criterion, readings::microsNow(), state, error)) {
    failed = true;
    return nullptr;
  }
  // The reason is given just while the channel is not stable, and both since fields are null
  // together when no start is known.
  return {{"criterion", criterionJson(criterion)},
          {"stable", state.stable},
          {"since", state.since ? json(readings::isoTime(*state.since)) : json(nullptr)},
          {"sinceTime", state.since ? seconds(*state.since) : json(nullptr)},
          {"sinceAtLeast", state.sinceAtLeast},
          {"count", state.window.count},
          {"stddev", number(state.window.stddev)},
          {"driftPerMinute", number(state.window.driftPerMinute)},
          {"stddevRatio", number(state.stddevRatio)},
          {"driftRatio", number(state.driftRatio)},
          {"reason", state.stable ? json(nullptr) : json(state.reason)}};
}

// Reports each channel's statistics for the range together with its current stability. A failure
// in any channel answers 503 for the whole request, so no partial list goes out.
void ReadingsRoutes::getStatistics(const httplib::Request& req, httplib::Response& res) {
  Range range;
  if (!readRange(req, res, range)) return;
  json list = json::array();
  std::string error;
  for (int32_t channel : range.channels) {
    readings::ReadingStatistics statistics;
    std::string unit;
    if (!readings::readStatistics(*log_, channel, range.from, range.to, statistics, unit, error))
      return fail(res, 503, error);
    json entry = statisticsJson(statistics);
    entry["channel"] = channel;
    entry["unit"] = unit;
    // Stays null for a channel without a criterion, which tells "not judged" apart from "not
    // stable".
    entry["stability"] = nullptr;
    if (std::optional<readings::StabilityCriterion> criterion = criteria_.of(channel)) {
      bool failed = false;
      entry["stability"] = stabilityJson(channel, *criterion, failed, error);
      if (failed) return fail(res, 503, error);
    }
    list.push_back(std::move(entry));
  }
  reply(res, 200,
        {{"from", readings::isoTime(range.from)}, {"to", readings::isoTime(range.to)}, {"channels", std::move(list)}});
}

// The range is checked before any body is begun, because a status can no longer be changed once
// the chunks are flowing.
void ReadingsRoutes::getExport(const httplib::Request& req, httplib::Response& res) {
  Range range;
  if (!readRange(req, res, range)) return;
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", "attachment; filename=\"readings.csv\"");
  // HEAD gets the headers alone, without starting an export. The content type is set here because
  // the call that otherwise sets it is skipped.
  if (req.method == "HEAD") {
    res.set_header("Content-Type", "text/csv; charset=utf-8");
    return;
  }
  // Shared because the provider runs after this method has returned and must be copyable to fit a
  // std::function. The export reads from the log, which has to outlive the download.
  auto csv = std::make_shared<readings::CsvExport>(*log_, range.channels, range.from, range.to);
  res.set_chunked_content_provider("text/csv; charset=utf-8", [csv](size_t, httplib::DataSink& sink) {
    std::string chunk, error;
    // One call may deliver the last text and report the end together, so the chunk is written
    // before done() is called. An empty chunk is not written; if more is to come, the provider is
    // simply called again.
    const bool more = csv->next(chunk, 64 * 1024, error);
    if (!error.empty()) return false;  // the connection is closed without the last chunk: the export is cut
    if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
    if (!more) sink.done();
    return true;
  });
}

// Sends live readings as server-sent events. Channels are not compared with the log, so a client
// can wait for one that has no readings yet.
void ReadingsRoutes::getStream(const httplib::Request& req, httplib::Response& res) {
  std::set<int32_t> channels;
  if (req.has_param("channel")) {
    std::optional<std::vector<int32_t>> named = parseChannels(req.get_param_value("channel"));
    if (!named) return fail(res, 400, "channel must be a channel number from 1 to 99, or a list such as 1,2");
    channels.insert(named->begin(), named->end());
  }
  // Claims one of the hub's limited places; null means none is free. The releaser given to the
  // response below hands the place back however the stream ends, and without it the places would
  // run out.
  std::shared_ptr<readings::ReadingsHub::Follower> follower = hub_.follow(std::move(channels));
  if (!follower) {
    res.set_header("Retry-After", "10");
    return fail(res, 503, "too many clients follow the stream already; try again later");
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // Asks a reverse proxy that honours this header to pass events on at once instead of collecting
  // them.
  res.set_header("X-Accel-Buffering", "no");
  const auto heartbeat = options_.heartbeat;
  // These three carry state from one provider call to the next. They sit behind shared pointers
  // because the lambda is copyable and its captures are const.
  auto events = std::make_shared<std::vector<std::pair<uint64_t, std::shared_ptr<const std::string>>>>();
  auto started = std::make_shared<bool>(false);
  auto quiet = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  res.set_chunked_content_provider(
      "text/event-stream",
      [follower, events, started, quiet, heartbeat](size_t, httplib::DataSink& sink) {
        // The first call sends at once, so the client sees the stream open before any reading
        // arrives. The line starting with a colon is a comment to the event parser; retry asks for
        // a reconnect after 2000 ms.
        if (!*started) {
          *started = true;
          static constexpr std::string_view kOpening = ": readings of the instrument\nretry: 2000\n\n";
          return sink.write(kOpening.data(), kOpening.size());
        }
        // The wait is bounded to half a second so that the loop comes round to the keep-alive
        // check even when no readings arrive.
        if (!follower->next(*events, std::chrono::milliseconds(500))) {
          sink.done();  // dropped (it did not read) or the host is stopping
          return true;
        }
        std::string text;
        for (const auto& [sequence, line] : *events) {
          // The blank line ends an event, so each stored line must be free of line breaks or the
          // event would be split.
          text += "id: " + std::to_string(sequence) + "\nevent: reading\ndata: ";
          text += *line;
          text += "\n\n";
        }
        const auto now = std::chrono::steady_clock::now();
        // A comment goes out once nothing has been sent for the heartbeat time. Any reading sent
        // restarts that time, so a busy stream carries no keep-alives.
        if (text.empty() && now - *quiet >= heartbeat) text = ": keep-alive\n\n";
        if (text.empty()) return true;
        *quiet = now;
        // A failed write returns false, which ends the stream and leads to the releaser.
        return sink.write(text.data(), text.size());
      },
      [this, follower](bool) { hub_.unfollow(follower); });
}

// Lists the criteria with their current state. With no criteria set the list is empty and the
// answer is 200 even without a log; as soon as one has to be evaluated, a missing log gives 503.
void ReadingsRoutes::getStability(const httplib::Request& req, httplib::Response& res) {
  std::map<int32_t, readings::StabilityCriterion> all = criteria_.all();
  if (req.has_param("channel")) {
    std::optional<std::vector<int32_t>> named = parseChannels(req.get_param_value("channel"));
    if (!named) return fail(res, 400, "channel must be a channel number from 1 to 99, or a list such as 1,2");
    std::map<int32_t, readings::StabilityCriterion> chosen;
    for (int32_t channel : *named) {
      // One named channel without a criterion fails the whole request with 404.
      auto found = all.find(channel);
      if (found == all.end())
        return fail(res, 404, "channel " + std::to_string(channel) + " has no stability criterion");
      chosen.insert(*found);
    }
    all = std::move(chosen);
  }
  json list = json::array();
  std::string error;
  for (const auto& [channel, criterion] : all) {
    bool failed = false;
    json state = stabilityJson(channel, criterion, failed, error);
    if (failed) return fail(res, 503, error);
    state["channel"] = channel;
    list.push_back(std::move(state));
  }
  reply(res, 200, {{"channels", std::move(list)}});
}

void ReadingsRoutes::setStability(const httplib::Request& req, httplib::Response& res) {
  const std::string type = req.get_header_value("Content-Type");
  // Compares the beginning only, so "application/json; charset=utf-8" is accepted too.
  if (type.rfind("application/json", 0) != 0)
    return fail(res, 415, "the request body must be JSON (Content-Type: application/json)");
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail(res, 400, "the request body must be a JSON object");
  // False covers both an absent field and one of another kind, such as the string "3".
  auto numberField = [&](const char* name, double& out) {
    auto found = body.find(name);
    if (found == body.end() || !found->is_number()) return false;
    out = found->get<double>();
    return true;
  };
  double channel = 0.0, windowSeconds = 0.0;
  readings::StabilityCriterion criterion;
  // The channel is read as a double, so 3.0 counts as 3 while 2.5 fails the comparison with its
  // floor. The range is checked before the later cast to int32_t.
  if (!numberField("channel", channel) || channel != std::floor(channel) || channel < 1 || channel > 99)
    return fail(res, 400, "give the \"channel\", 1 to 99");
  if (!numberField("maxStddev", criterion.maxStddev) ||
      !numberField("maxDriftPerMinute", criterion.maxDriftPerMinute) || !numberField("windowSeconds", windowSeconds))
    return fail(res, 400, "give \"maxStddev\", \"maxDriftPerMinute\" and \"windowSeconds\" as numbers");
  // This bound is there for the conversion below: 1e9 seconds become 1e15 microseconds, which fits
  // the long long of llround. Whether the window suits a criterion is asked of problemOf.
  if (!std::isfinite(windowSeconds) || windowSeconds < 0 || windowSeconds > 1e9)
    return fail(res, 400, "windowSeconds must be from 10 to 86400");
  criterion.window = static_cast<Micros>(std::llround(windowSeconds * 1e6));
  // Asked before storing, so that a value the client must correct gives 400, while a failure of
  // set gives 503.
  if (std::string problem = readings::StabilityCriteria::problemOf(criterion); !problem.empty())
    return fail(res, 400, problem);
  std::string problem;
  if (!criteria_.set(static_cast<int32_t>(channel), criterion, problem)) return fail(res, 503, problem);
  reply(res, 200, {{"channel", static_cast<int32_t>(channel)}, {"criterion", criterionJson(criterion)}});
}

void ReadingsRoutes::removeStability(const httplib::Request& req, httplib::Response& res) {
  // Takes a single channel: a list such as "1,2" fails in parseCount and gets 400.
  std::optional<size_t> channel = req.has_param("channel") ? parseCount(req.get_param_value("channel")) : std::nullopt;
  if (!channel || *channel < 1 || *channel > 99) return fail(res, 400, "give the channel, 1 to 99 (?channel=N)");
  // Checked first so that removing a criterion twice answers 404 the second time.
  if (!criteria_.of(static_cast<int32_t>(*channel)))
    return fail(res, 404, "channel " + std::to_string(*channel) + " has no stability criterion");
  std::string problem;
  // Storing nullopt is how a criterion is removed.
  if (!criteria_.set(static_cast<int32_t>(*channel), std::nullopt, problem)) return fail(res, 503, problem);
  res.status = 204;
}

// Runs without a log as well: log_ is handed on as a pointer that may be null.
void ReadingsRoutes::getMetrics(httplib::Response& res) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(readings::renderMetrics(hub_, log_, sources_, readings::microsNow()),
                  "text/plain; version=0.0.4; charset=utf-8");
}

// Adds a "readingsLog" entry to the caller's status. Without a log it has the state "off" and no
// counters, so readers must look at the state before the other fields.
void ReadingsRoutes::addStatus(json& status) {
  json entry;
  entry["streamFollowers"] = hub_.followers();
  if (log_ == nullptr) {
    entry["state"] = "off";
    entry["path"] = nullptr;
    entry["problem"] = problem_.empty() ? json(nullptr) : json(problem_);
    status["readingsLog"] = std::move(entry);
    return;
  }
  const readings::ReadingsLogStatus s = log_->status();
  // All three must hold: a log that is open and writable but reports a problem still counts as
  // failing.
  const bool ok = s.open && s.writable && s.problem.empty();
  entry["state"] = ok ? "ok" : "failing";
  entry["path"] = log_->path();
  entry["problem"] = s.problem.empty() ? json(nullptr) : json(s.problem);
  entry["written"] = s.written;
  entry["dropped"] = s.dropped;
  entry["queued"] = s.queued;
  entry["bytes"] = s.fileBytes;
  entry["deleted"] = s.deleted;
  status["readingsLog"] = std::move(entry);
}

}  // namespace varnex::host::web
