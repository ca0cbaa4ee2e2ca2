// Calendar arithmetic and the text forms of instants. The calendar is computed here (days from
// and to a civil date, proleptic Gregorian) so that year 1, Go's zero time, needs no timegm.
#include "base/time.h"

#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace talvor::base {

namespace {

constexpr int64_t kDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

std::string zoneText(int32_t offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  int32_t a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a % 3600 / 60);
}

std::string dateTime(const Civil& c) {
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

// Reads exactly n decimal digits.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Civil civil(Time t) {
  int64_t s = t.unix() + t.offset();
  int64_t days = floorDiv(s, kDay);
  int64_t rest = s - days * kDay;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  c.nanosecond = t.nanosecond();
  return c;
}

Time fromCivil(const Civil& c, int32_t offsetSeconds) {
  int64_t s =
      daysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
  return Time::fromUnix(s - offsetSeconds, c.nanosecond, offsetSeconds);
}

Time fromCivilLocal(const Civil& c) {
  // The offset of the instant read as UTC is right except near a change of the zone's offset;
  // one more look settles it there.
  int32_t versatz = fromCivil(c, 0).local().offset();
  Time t = fromCivil(c, versatz);
  if (const int32_t dort = t.local().offset(); dort != versatz) t = fromCivil(c, dort);
  return t.local();
}

Time Time::local() const {
  std::time_t secs = static_cast<std::time_t>(sec_);
  std::tm tm{};
  int32_t off = 0;
  if (localtime_r(&secs, &tm) != nullptr) off = static_cast<int32_t>(tm.tm_gmtoff);
  return in(off);
}

Time Time::truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  __extension__ typedef __int128 Wide;
  Wide total = static_cast<Wide>(sec_ - kZeroUnix) * 1'000'000'000 + nsec_;
  Wide r = total % d.count();
  if (r < 0) r += d.count();
  return add(Duration(-static_cast<int64_t>(r)));
}

Time nowSystem() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone's offset is looked up once a second per thread (and again when TZ changes): the
  // lookup takes a lock of the whole process, and every request reads the clock several times.
  thread_local int64_t sekunde = INT64_MIN;
  thread_local int32_t versatz = 0;
  thread_local std::optional<std::string> zone;
  const char* tz = std::getenv("TZ");
  bool gleicheZone = tz ? zone && *zone == tz : !zone;
  if (ts.tv_sec != sekunde || !gleicheZone) {
    versatz = Time::fromUnix(ts.tv_sec).local().offset();
    sekunde = ts.tv_sec;
    zone = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  return Time::fromUnix(ts.tv_sec, ts.tv_nsec, versatz);
}

std::string formatRFC3339(Time t) { return dateTime(civil(t)) + zoneText(t.offset()); }

std::string formatRFC3339Nano(Time t) {
  Civil c = civil(t);
  std::string s = dateTime(c);
  if (c.nanosecond != 0) {
    std::string frac = fmt::format("{:09d}", c.nanosecond);
    while (frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  return s + zoneText(t.offset());
}

std::string formatDate(Time t) {
  Civil c = civil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

std::string formatClock(Time t) {
  Civil c = civil(t);
  // Written by hand: every line of the server's log starts with it.
  if (c.hour >= 0 && c.hour < 100 && c.minute >= 0 && c.minute < 100 && c.second >= 0 &&
      c.second < 100) {
    const auto ziffern = [](char* p, int v) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
    };
    std::string s(8, ':');
    ziffern(s.data(), c.hour);
    ziffern(s.data() + 3, c.minute);
    ziffern(s.data() + 6, c.second);
    return s;
  }
  return fmt::format("{:02d}:{:02d}:{:02d}", c.hour, c.minute, c.second);
}

// Strict RFC 3339 as Go's JSON decoding of times reads it: "T" and "Z" upper case, two-digit
// fields in range, a fraction of one or more digits after ".", an offset below 24 hours.
Result<Time> parseRFC3339(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("ungültige Zeitangabe \"{}\"", s)); };
  Civil c{};
  int year = 0;
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, c.month) ||
      s[7] != '-' || !digits(s, 8, 2, c.day) || s[10] != 'T' || !digits(s, 11, 2, c.hour) ||
      s[13] != ':' || !digits(s, 14, 2, c.minute) || s[16] != ':' || !digits(s, 17, 2, c.second))
    return bad();
  c.year = year;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysIn(c.month, c.year) || c.hour > 23 ||
      c.minute > 59 || c.second > 59)
    return bad();
  size_t i = 19;
  if (s[i] == '.') {
    size_t start = ++i;
    int32_t ns = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start < 9) ns = ns * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return bad();
    for (size_t n = i - start; n < 9; ++n) ns *= 10;
    c.nanosecond = ns;
  }
  int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int hh = 0;
    int mm = 0;
    if (!digits(s, i + 1, 2, hh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, mm) || hh > 23 || mm > 59)
      return bad();
    offset = (hh * 3600 + mm * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  return fromCivil(c, offset);
}

}  // namespace talvor::base
