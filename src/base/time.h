// Durations and instants with Go's time semantics.
//
// Duration is a count of nanoseconds (std::chrono::nanoseconds, so "2s", "100ms" literals work).
// Time is an instant (Unix seconds and nanoseconds) together with the zone offset it is shown in;
// comparisons and arithmetic ignore the offset. The default Time is Go's zero time,
// 0001-01-01T00:00:00Z, which isZero() reports.
//
// What reads the current time is base::Clock (clock.h); nothing here reads the system clock
// except nowSystem(), which the real clock uses.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace talvor::base {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

class Time {
 public:
  // Unix seconds of 0001-01-01T00:00:00Z, Go's zero time.
  static constexpr int64_t kZeroUnix = -62135596800;

  constexpr Time() = default;

  static constexpr Time fromUnix(int64_t sec, int64_t nsec = 0, int32_t offsetSeconds = 0) {
    Time t;
    sec += nsec / 1'000'000'000;
    nsec %= 1'000'000'000;
    if (nsec < 0) {
      nsec += 1'000'000'000;
      --sec;
    }
    t.sec_ = sec;
    t.nsec_ = static_cast<int32_t>(nsec);
    t.offset_ = offsetSeconds;
    return t;
  }
  static constexpr Time fromUnixMilli(int64_t ms) {
    return fromUnix(ms / 1000, (ms % 1000) * 1'000'000);
  }

  constexpr bool isZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  constexpr int64_t unix() const { return sec_; }
  constexpr int64_t unixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }
  constexpr int64_t unixNano() const { return sec_ * 1'000'000'000 + nsec_; }
  constexpr int32_t nanosecond() const { return nsec_; }
  // Seconds east of UTC of the zone this instant is shown in.
  constexpr int32_t offset() const { return offset_; }

  constexpr Time add(Duration d) const {
    return fromUnix(sec_, int64_t{nsec_} + d.count(), offset_);
  }
  constexpr Duration sub(Time o) const {
    return Duration((sec_ - o.sec_) * 1'000'000'000 + (nsec_ - o.nsec_));
  }
  constexpr bool before(Time o) const { return *this < o; }
  constexpr bool after(Time o) const { return o < *this; }

  // The same instant shown in UTC, or in the machine's local zone at that instant.
  constexpr Time utc() const { return fromUnix(sec_, nsec_, 0); }
  Time local() const;
  constexpr Time in(int32_t offsetSeconds) const { return fromUnix(sec_, nsec_, offsetSeconds); }

  // Rounded down to a multiple of d since the zero time (Go's Truncate, for whole seconds etc.).
  Time truncate(Duration d) const;

  friend constexpr bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend constexpr std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The system's wall clock in the local zone. Only the real Clock calls this.
Time nowSystem();

// The calendar date (proleptic Gregorian) and clock time of t in t's zone.
struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
  int32_t nanosecond;
};
Civil civil(Time t);
// The instant of a calendar date and clock time at a zone offset; the fields must be in range.
Time fromCivil(const Civil& c, int32_t offsetSeconds);
// The instant of a calendar date and clock time in the machine's local zone, in that zone.
Time fromCivilLocal(const Civil& c);

// Text forms. Each names the layout it produces.
// RFC 3339 with seconds and the zone offset ("2026-12-21T09:05:30+01:00", "Z" for offset 0).
std::string formatRFC3339(Time t);
// RFC 3339 with nanoseconds, trailing zeros trimmed (Go's RFC3339Nano; JSON's form of a time).
std::string formatRFC3339Nano(Time t);
// "2026-12-21" in t's zone.
std::string formatDate(Time t);
// "09:05:30" in t's zone.
std::string formatClock(Time t);
// Reads RFC 3339 with or without fractional seconds; the offset is kept.
Result<Time> parseRFC3339(std::string_view s);

// Go's Duration.String(): "0s", "250ms", "1.5s", "1m0s", "2h3m4.5s", "1.5µs".
std::string formatDuration(Duration d);

}  // namespace talvor::base
