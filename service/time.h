// service::Time: an instant together with the zone offset it was observed in.
//
// The service writes times as RFC 3339 texts ("2025-03-07T09:05:02.5+08:00"), and the audit
// query sends its bounds "in the time's own zone", so a time must remember its offset and not
// only the instant. The default value is the zero time (0001-01-01T00:00:00Z), which records use
// for "not set" and the audit query for an open bound.
//
//   service::Time t = service::Time::Local(std::chrono::system_clock::now());
//   std::string text = service::FormatRFC3339Nano(t);          // "2025-03-07T09:05:02.123+08:00"
//   auto back = service::ParseRFC3339(text);                    // same instant, same offset
//   if (back && back->Equal(t)) { ... }
//   service::FormatRFC3339(t);                                  // "2025-03-07T09:05:02+08:00"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::service {

class Time {
 public:
  using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

  // The zero time.
  Time() = default;

  // The instant `t` as seen in a zone `offset` east of UTC.
  static Time In(SysNanos t, std::chrono::seconds offset);
  // The instant `unix_seconds` + `nanos` (0 to 999,999,999) in a zone `offset` east of UTC.
  static Time FromUnix(int64_t unix_seconds, int32_t nanos = 0,
                       std::chrono::seconds offset = std::chrono::seconds(0));
  // The instant in the process's local zone (the offset that applies at that instant).
  static Time Local(SysNanos t);
  static Time Now() { return Local(std::chrono::system_clock::now()); }

  bool IsZero() const { return unix_ == kZeroUnix && nanos_ == 0; }

  int64_t Unix() const { return unix_; }
  int32_t Nanosecond() const { return nanos_; }
  std::chrono::seconds Offset() const { return std::chrono::seconds(offset_); }
  // The instant as a system clock time. Only meaningful between the years 1678 and 2261.
  SysNanos Sys() const;

  // The same instant in another zone.
  Time WithOffset(std::chrono::seconds offset) const { return FromUnix(unix_, nanos_, offset); }

  // Comparisons of the instants; the offsets do not matter.
  bool Equal(const Time& o) const { return unix_ == o.unix_ && nanos_ == o.nanos_; }
  bool Before(const Time& o) const { return unix_ < o.unix_ || (unix_ == o.unix_ && nanos_ < o.nanos_); }

  // The same instant and the same offset.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  // Seconds from 1970-01-01 to 0001-01-01, both UTC.
  static constexpr int64_t kZeroUnix = -62135596800;
  int64_t unix_ = kZeroUnix;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;  // seconds east of UTC
};

// RFC 3339 with whole seconds: "2006-01-02T15:04:05Z" or "…05+08:00", in the time's own zone.
// The fraction, if any, is dropped.
std::string FormatRFC3339(const Time& t);
// RFC 3339 with the fraction of the second when it is not zero, without trailing zeros:
// "2006-01-02T15:04:05.5+08:00". This is how records write their times.
std::string FormatRFC3339Nano(const Time& t);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)". Digits beyond nanoseconds are dropped.
[[nodiscard]] base::Result<Time> ParseRFC3339(std::string_view text);

}  // namespace korvel::service
