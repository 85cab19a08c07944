/*
 * Converts between microseconds since 1970 and text, in UTC. parseTime takes "now", a span back
 * from now, an ISO date or time, or plain seconds, and gives nullopt for what it cannot read.
 * Parsing and formatting of calendar dates rest on daysFromCivil and civilFromDays, which undo
 * each other, so a change to one must be matched in the other.
 */
#include "readings/ReadingTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnex::host::readings {

namespace {

constexpr Micros kSecond = 1000000;
constexpr Micros kDay = 86400 * kSecond;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count with the year before, so the leap day comes last and one formula
  // covers the month lengths. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; without this the last day of an era, doe
  // 146096, would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, as it indexes the table; parseIso tests the month first.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `digits` decimal digits at `at`.
bool digitsAt(std::string_view text, size_t at, size_t digits, unsigned& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

std::optional<Micros> parseIso(std::string_view t) {
  unsigned year = 0, month = 0, day = 0;
  // The size test has to come before t[4] and t[7] are read.
  if (!digitsAt(t, 0, 4, year) || t.size() < 10 || t[4] != '-' || !digitsAt(t, 5, 2, month) || t[7] != '-' ||
      !digitsAt(t, 8, 2, day))
    return std::nullopt;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  Micros time = daysFromCivil(year, month, day) * kDay;
  // A date alone means midnight UTC and needs no zone.
  if (t.size() == 10) return time;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  if (!digitsAt(t, 11, 2, hour) || t.size() < 16 || t[13] != ':' || !digitsAt(t, 14, 2, minute)) return std::nullopt;
  size_t at = 16;
  if (at < t.size() && t[at] == ':') {
    if (!digitsAt(t, 17, 2, second)) return std::nullopt;
    at = 19;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  time += ((hour * 60 + minute) * 60 + second) * kSecond;
  if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
    ++at;
    Micros fraction = 0, scale = 100000;
    const size_t first = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // The scale reaches 0 after six digits, so further digits are accepted but add nothing.
      // ".25" gives 200000 + 50000.
      fraction += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
    time += fraction;
  }
  if (at == t.size()) return std::nullopt;  // a time needs its zone: Z or an offset
  if ((t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) return time;
  if (t[at] != '+' && t[at] != '-') return std::nullopt;
  unsigned offsetHours = 0, offsetMinutes = 0;
  if (!digitsAt(t, at + 1, 2, offsetHours)) return std::nullopt;
  size_t end = at + 3;
  if (end < t.size() && t[end] == ':') ++end;
  // The minutes may be left out: "+05", "+0530" and "+05:30" all pass.
  if (end < t.size() && !digitsAt(t, end, 2, offsetMinutes)) return std::nullopt;
  if (end < t.size()) end += 2;
  if (end != t.size() || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
  const Micros offset = (offsetHours * 60 + offsetMinutes) * 60 * kSecond;
  // The offset is how far local time is ahead of UTC, so 12:00+02:00 is 10:00 UTC.
  return t[at] == '+' ? time - offset : time + offset;
}

}  // namespace

Micros microsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `out` must hold 28 bytes: 27 characters and the terminating zero, which the returned length
// leaves out.
size_t formatIsoTime(Micros time, char* out) {
  int64_t days = time / kDay;
  Micros rest = time % kDay;
  // Division truncates towards zero, so a time before 1970 borrows a day: -1 becomes day -1 with
  // 86399999999 microseconds, the last one of 1969.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  const auto seconds = static_cast<unsigned>(rest / kSecond);
  const auto micros = static_cast<unsigned>(rest % kSecond);
  auto put = [](char* at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(out, static_cast<unsigned>(y), 4);
  out[4] = '-';
  put(out + 5, m, 2);
  out[7] = '-';
  put(out + 8, d, 2);
  out[10] = 'T';
  put(out + 11, seconds / 3600, 2);
  out[13] = ':';
  put(out + 14, seconds / 60 % 60, 2);
  out[16] = ':';
  put(out + 17, seconds % 60, 2);
  out[19] = '.';
  put(out + 20, micros, 6);
  out[26] = 'Z';
  out[27] = '\0';
  return 27;
}

std::string isoTime(Micros time) {
  char text[28];
  return std::string(text, formatIsoTime(time, text));
}

std::optional<Micros> parseTime(std::string_view text, Micros now) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  if (text == "now") return now;
  if (text[0] == '-' && text.size() >= 3) {
    int64_t count = 0;
    // Reads what stands between the minus sign and the unit letter, so "-90m" gives 90. A second
    // minus sign makes the count negative, which is refused.
    auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size() - 1, count);
    if (ec != std::errc() || end != text.data() + text.size() - 1 || count < 0 || count > 3660LL * 86400) return {};
    Micros unit = 0;
    switch (text.back()) {
      case 's':
        unit = kSecond;
        break;
      case 'm':
        unit = 60 * kSecond;
        break;
      case 'h':
        unit = 3600 * kSecond;
        break;
      case 'd':
        unit = kDay;
        break;
      default:
        return std::nullopt;
    }
    // Bounds the product below by `now`, so it cannot overflow and the result does not fall before
    // 1970.
    if (count > (now / unit)) return std::nullopt;
    return now - count * unit;
  }
  if (text.size() >= 10 && text[4] == '-') return parseIso(text);
  // Seconds since 1970, a decimal number.
  if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double seconds = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Comparing `end` refuses text such as "1.2.3", where parsing stops early. The upper limit keeps
  // the microseconds within int64_t and the year at four digits.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds > 253402300799.0)
    return std::nullopt;
  return static_cast<Micros>(std::llround(seconds * 1e6));
}

}  // namespace varnex::host::readings
