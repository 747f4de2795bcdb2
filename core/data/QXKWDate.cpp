/*
 * Converts between seconds since 1970 and local calendar parts. All of it goes through two
 * helpers, fromLocal and toLocal, which wrap mktime and localtime_r. The builders rely on mktime
 * rolling odd parts over, while the parser converts its result back to detect such rolling and
 * refuses it.
 */
#include "core/data/QXKWDate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

// Parts far outside any calendar would overflow `tm`'s int fields; a picker never needs
// more than a few thousand years either way.
int clampPart(int64_t v) {
  constexpr int64_t kLimit = 1000000;
  return static_cast<int>(std::clamp<int64_t>(v, -kLimit, kLimit));
}

double fromLocal(std::tm tm) {
  // -1 has mktime work out whether summer time holds at that moment. A flag kept from toLocal
  // could be wrong once the hour has been changed.
  tm.tm_isdst = -1;
  time_t t = std::mktime(&tm);
  return static_cast<double>(t);
}

std::tm toLocal(double date) {
  std::tm tm{};
  // floor, not a cast, so that times before 1970 go to the earlier second: -0.5 becomes -1, where
  // a cast would give 0.
  auto t = static_cast<time_t>(std::floor(date));
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

double QXKWDate::dateWithYearMonthDay(int64_t year, int64_t month, int64_t day) {
  std::tm tm{};
  tm.tm_year = clampPart(year) - 1900;
  tm.tm_mon = clampPart(month) - 1;
  tm.tm_mday = clampPart(day);
  return fromLocal(tm);
}

double QXKWDate::dateWithHourMinuteSencond(int64_t hour, int64_t minute, int64_t second) {
  return dateBySettingTime(now(), hour, minute, second);
}

double QXKWDate::dateBySettingTime(double date, int64_t hour, int64_t minute, int64_t second) {
  std::tm tm = toLocal(date);
  // An hour of 24 is not refused; mktime rolls it over to midnight of the next day.
  tm.tm_hour = clampPart(hour);
  tm.tm_min = clampPart(minute);
  tm.tm_sec = clampPart(second);
  return fromLocal(tm);
}

double QXKWDate::now() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string QXKWDate::formatDate(double date) {
  std::tm tm = toLocal(date);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<double> QXKWDate::parseDate(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  int n = std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used);
  // %n stores how many characters were read, so comparing it with the length refuses trailing
  // text. It stays 0 when the scan stops early.
  if (n == 6 && static_cast<size_t>(used) == text.size()) {
  } else {
    used = 0;
    n = std::sscanf(text.c_str(), "%4d/%2d/%2d%n", &y, &mo, &d, &used);
    if (n != 3 || static_cast<size_t>(used) != text.size()) return std::nullopt;
    // The first scan may have filled some time fields before it failed, so they are cleared for
    // midnight.
    h = mi = s = 0;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  double when = fromLocal(tm);
  std::tm back = toLocal(when);
  // A day the month does not have rolls over; refuse it rather than pick another day.
  if (back.tm_mday != d || back.tm_mon != mo - 1) return std::nullopt;
  return when;
}
