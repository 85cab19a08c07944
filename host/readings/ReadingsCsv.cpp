/*
 * Merges the readings of several channels into one CSV stream ordered by time, holding at most one
 * page per channel. next() compares the front reading of each cursor and appends the oldest as a
 * row; refill() fetches a cursor's following page once the current one is used up. writeCsv()
 * calls next() until it returns false, so the cursors and the header flag carry the position from
 * chunk to chunk.
 */
#include "readings/ReadingsCsv.h"

#include <charconv>

#include "readings/ReadingTime.h"

namespace varnex::host::readings {

void appendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void appendCsvRow(std::string& out, const LoggedReading& r) {
  char text[40];
  out.append(text, formatIsoTime(r.time, text));
  out.push_back(',');
  auto [end, ec] = std::to_chars(text, text + sizeof text, r.channel);
  out.append(text, end);
  out.push_back(',');
  if (r.ok()) {
    auto [valueEnd, valueEc] = std::to_chars(text, text + sizeof text, r.value);
    out.append(text, valueEnd);
  }
  out.push_back(',');
  appendCsvField(out, r.unit);
  out.push_back(',');
  appendCsvField(out, r.probe);
  out.push_back(',');
  appendCsvField(out, r.error);
  out.append("\r\n");
}

// One channel's readings, a page at a time.
struct CsvExport::Cursor {
  int32_t channel = 0;
  Micros after = 0;  // the next page starts after this time
  std::vector<LoggedReading> page;
  size_t at = 0;
  bool exhausted = false;
};

CsvExport::CsvExport(ReadingsLog& log, std::vector<int32_t> channels, Micros from, Micros to, size_t pageRows)
    : log_(log), to_(to), pageRows_(pageRows ? pageRows : 1) {
  for (int32_t channel : channels) {
    auto cursor = std::make_unique<Cursor>();
    cursor->channel = channel;
    // page() takes times strictly after this one, so one microsecond less lets a reading at
    // exactly `from` in.
    cursor->after = from - 1;
    cursors_.push_back(std::move(cursor));
  }
}

CsvExport::~CsvExport() = default;

bool CsvExport::refill(Cursor& c, std::string& error) {
  if (c.at < c.page.size() || c.exhausted) return true;
  if (!log_.page(c.channel, c.after, to_, pageRows_, c.page, error)) return false;
  c.at = 0;
  // A short page is the last; one of exactly pageRows_ may have successors and costs one more
  // query, which can come back empty.
  if (c.page.size() < pageRows_) c.exhausted = true;
  if (!c.page.empty()) c.after = c.page.back().time;
  return true;
}

bool CsvExport::next(std::string& out, size_t chunkBytes, std::string& error) {
  const size_t start = out.size();
  if (!headerDone_) {
    out.append(kCsvHeader);
    headerDone_ = true;
  }
  while (out.size() - start < chunkBytes) {
    // The cursor whose next reading is oldest.
    Cursor* oldest = nullptr;
    for (auto& cursor : cursors_) {
      if (!refill(*cursor, error)) return false;
      // The comparison is strict, so on equal times the channel listed first goes first.
      if (cursor->at < cursor->page.size() &&
          (!oldest || cursor->page[cursor->at].time < oldest->page[oldest->at].time))
        oldest = cursor.get();
    }
    // A header or rows from this call still count as a chunk; the call after it adds nothing and
    // returns false.
    if (!oldest) return out.size() != start;
    appendCsvRow(out, oldest->page[oldest->at++]);
    ++rows_;
  }
  return true;
}

bool writeCsv(ReadingsLog& log, const std::vector<int32_t>& channels, Micros from, Micros to,
              const std::function<bool(std::string_view)>& write, std::string& error) {
  CsvExport csv(log, channels, from, to);
  std::string chunk;
  for (;;) {
    chunk.clear();
    const bool more = csv.next(chunk, 64 * 1024, error);
    // next() returns false both at the end and on a failure, so `error` tells them apart and must
    // be empty on entry.
    if (!error.empty()) return false;
    if (!chunk.empty() && !write(chunk)) {
      error = "the export could not be written";
      return false;
    }
    if (!more) return true;
  }
}

}  // namespace varnex::host::readings
