#include "service/time.h"

#include <ctime>

#include <fmt/format.h>

namespace korvel::service {
namespace {

using namespace std::chrono;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// "2006-01-02T15:04:05" of the wall clock of `t` in its own zone.
std::string wallClock(const Time& t) {
  const int64_t local = t.Unix() + t.Offset().count();
  const sys_seconds s{seconds(local)};
  const sys_days day = floor<days>(s);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{s - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

std::string zone(const Time& t) {
  int64_t off = t.Offset().count();
  if (off == 0) return "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Time Time::In(SysNanos t, std::chrono::seconds offset) {
  const auto secs = floor<seconds>(t);
  return FromUnix(secs.time_since_epoch().count(), int32_t((t - secs).count()), offset);
}

Time Time::FromUnix(int64_t unix_seconds, int32_t nanos, std::chrono::seconds offset) {
  Time r;
  r.unix_ = unix_seconds + nanos / kNanosPerSecond;
  r.nanos_ = int32_t(nanos % kNanosPerSecond);
  if (r.nanos_ < 0) {
    r.nanos_ += int32_t(kNanosPerSecond);
    --r.unix_;
  }
  r.offset_ = int32_t(offset.count());
  return r;
}

Time Time::Local(SysNanos t) {
  const std::time_t secs = std::time_t(floor<seconds>(t).time_since_epoch().count());
  std::tm tm{};
  long offset = 0;
  if (localtime_r(&secs, &tm) != nullptr) offset = tm.tm_gmtoff;
  return In(t, std::chrono::seconds(offset));
}

Time::SysNanos Time::Sys() const {
  return SysNanos(std::chrono::seconds(unix_)) + std::chrono::nanoseconds(nanos_);
}

std::string FormatRFC3339(const Time& t) { return wallClock(t) + zone(t); }

std::string FormatRFC3339Nano(const Time& t) {
  std::string out = wallClock(t);
  if (t.Nanosecond() != 0) {
    std::string frac = fmt::format("{:09}", t.Nanosecond());
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  return out + zone(t);
}

base::Result<Time> ParseRFC3339(std::string_view s) {
  const auto bad = [&] { return base::Fail(fmt::format("无法解析时间 {}", s)); };
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!digits(s, pos, 4, y) || !literal(s, pos, '-') || !digits(s, pos, 2, mo) ||
      !literal(s, pos, '-') || !digits(s, pos, 2, d) || !literal(s, pos, 'T') ||
      !digits(s, pos, 2, h) || !literal(s, pos, ':') || !digits(s, pos, 2, mi) ||
      !literal(s, pos, ':') || !digits(s, pos, 2, sec)) {
    return bad();
  }
  const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();

  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    int64_t scale = kNanosPerSecond;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++n) {
      if (scale > 1) {
        scale /= 10;
        nanos += (s[pos] - '0') * scale;
      }
    }
    if (n == 0) return bad();
  }

  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool west = s[pos] == '-';
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !literal(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (west ? -1 : 1);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const int64_t local = sys_days(ymd).time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + sec;
  return Time::FromUnix(local - offset, int32_t(nanos), std::chrono::seconds(offset));
}

}  // namespace korvel::service
