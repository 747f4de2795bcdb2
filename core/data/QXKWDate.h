// The core's date helpers. Dates are seconds since 1970 (UTC instants); calendar parts
// are read and written in the device's time zone (the process's local zone, TZ), on the
// Gregorian calendar.
//
// Pure functions of the zone; safe from any thread (localtime_r / mktime).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QXKWDate {
 public:
  // "dateWithYear:month:day:": midnight of that day, month 1-12. Out-of-range parts
  // roll over as the calendar does (day 0 is the last day of the month before, month 0
  // December of the year before, year 0 the year before 1 AD).
  static double dateWithYearMonthDay(int64_t year, int64_t month, int64_t day);
  // "dateWithHour:minute:sencond:": that time of today.
  static double dateWithHourMinuteSencond(int64_t hour, int64_t minute, int64_t second);
  // The same day as `date` at that time.
  static double dateBySettingTime(double date, int64_t hour, int64_t minute, int64_t second);
  // The current moment.
  static double now();

  // "yyyy/MM/dd HH:mm:ss" in the device's time zone, fields zero-padded.
  static std::string formatDate(double date);
  // "yyyy/MM/dd HH:mm:ss" or "yyyy/MM/dd" (midnight) in the device's time zone; nothing
  // for another text or an impossible date (month 13, 31 April).
  static std::optional<double> parseDate(const std::string& text);
};
