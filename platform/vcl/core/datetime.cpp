// The local clock, date-time parts and DateTimeToStr with the regional formats.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"

namespace vcl {

namespace {

// Converts between calendar dates and a day-count double whose whole part counts days from
// 1899-12-30 and whose fraction is the time of day, and prints such values in the regional
// formats. Dates pass through a day number based on 1970-01-01, which DayZero shifts to the other
// epoch. Now encodes the local clock, while DateTimeToStr decodes a value and joins the date text
// with the time text.
constexpr std::int64_t MSecsPerDay = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end of its year. For 2000-02-29,
  // y is 1999, era 4, yoe 399, doy 365 and doe 146096, which gives day 11016.
  y -= m <= 2;
  // Subtracting 399 makes the truncating division round down for negative years, which keeps yoe
  // within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same eras and March-based years.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096 becomes 146096 - 100 + 4 - 1 = 145999, giving year 399; without the last term it would
  // give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// This is -25569, so subtracting it from a 1970-based day number gives the day count used in a
// TDateTime.
const std::int64_t DayZero = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The range of the years 1 to 9999.
constexpr double MinDateTime = -693593.0;
// An exclusive limit: the midnight that begins the year 10000.
constexpr double MaxDateTime = 2958466.0;

void TwoDigits(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void Number(std::string& out, int v, bool leadingZero) {
  if (leadingZero || v >= 10) {
    TwoDigits(out, v);
  } else {
    out += static_cast<char>('0' + v);
  }
}

// The short date: runs of d, m, y are fields, '/' is the date separator, "..." is literal.
std::string ShortDate(const win::RegionalSettings& rs, const TDateTimeParts& p) {
  const std::string& f = rs.ShortDateFormat;
  std::string out;
  for (std::size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c == '"') {
      const std::size_t close = f.find('"', i + 1);
      // An unclosed quote takes the rest of the format as literal text, and i then passes the end
      // and stops the loop.
      const std::size_t end = close == std::string::npos ? f.size() : close;
      out.append(f, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Setting bit 0x20 folds letters to lower case, so "MM" and "mm" are the same field; other
    // characters are output from c, unfolded.
    const char lower = static_cast<char>(c | 0x20);
    if (lower != 'd' && lower != 'm' && lower != 'y') {
      out += c == '/' ? rs.DateSeparator : c;
      ++i;
      continue;
    }
    std::size_t n = 0;
    while (i + n < f.size() && static_cast<char>(f[i + n] | 0x20) == lower) ++n;
    i += n;
    if (lower == 'd') Number(out, p.Day, n >= 2);
    if (lower == 'm') Number(out, p.Month, n >= 2);
    if (lower == 'y') {
      // For the year 2005, "yy" gives 05 and "yyyy" gives 2005. Three or more letters pad to four
      // digits, so the year 33 becomes 0033.
      if (n <= 2) {
        TwoDigits(out, p.Year % 100);
      } else {
        const std::string y = std::to_string(p.Year);
        out.append(y.size() < 4 ? 4 - y.size() : 0, '0');
        out += y;
      }
    }
  }
  return out;
}

std::string LongTime(const win::RegionalSettings& rs, const TDateTimeParts& p) {
  int hour = p.Hour;
  // Hours 0 and 12 both show as 12, and 13 shows as 1. The marker below is therefore chosen from
  // p.Hour, not from the converted hour.
  if (rs.TwelveHourClock) hour = hour % 12 == 0 ? 12 : hour % 12;
  std::string t;
  Number(t, hour, rs.LeadingZeroHour);
  t += rs.TimeSeparator;
  TwoDigits(t, p.Minute);
  t += rs.TimeSeparator;
  TwoDigits(t, p.Second);
  if (!rs.TwelveHourClock) return t;
  const std::string& marker = p.Hour < 12 ? rs.TimeAMString : rs.TimePMString;
  if (marker.empty()) return t;
  return rs.MarkerBeforeTime ? marker + " " + t : t + " " + marker;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  // The month is checked before DaysInMonth is called, because that function uses it as a table
  // index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  // The day count is negative before the epoch: 1899-12-29 06:00 has date -1 and time 0.25, and is
  // stored as -1.25.
  const double date = static_cast<double>(DaysFromCivil(year, month, day) - DayZero);
  const double time =
      static_cast<double>(hour * 3600000 + minute * 60000 + second * 1000 + millisecond) /
      static_cast<double>(MSecsPerDay);
  // Before 1899-12-30 the time of day counts away from zero.
  return date < 0 ? date - time : date + time;
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(t >= MinDateTime && t < MaxDateTime))
    throw EConvertError("Invalid argument to date decode");
  // Truncating toward zero matches the encoding: -1.25 splits into day -1 and a fraction of 0.25,
  // which is 06:00.
  std::int64_t days = static_cast<std::int64_t>(std::trunc(t));
  std::int64_t ms = static_cast<std::int64_t>(
      std::nearbyint(std::fabs(t - std::trunc(t)) * static_cast<double>(MSecsPerDay)));
  if (ms >= MSecsPerDay) {  // rounded up to the next midnight
    ms -= MSecsPerDay;
    days += t < 0 ? -1 : 1;
  }
  TDateTimeParts p;
  CivilFromDays(days + DayZero, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Millisecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  // EncodeDateTime refuses a second of 60, so it is held at 59.
  const int second = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second
  return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, second,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

std::string DateTimeToStr(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  const win::RegionalSettings rs = win::CurrentRegionalSettings();
  std::string r = ShortDate(rs, p);
  // At midnight the date stands alone. Milliseconds are not looked at, so half a second past
  // midnight also prints only the date.
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0) {
    r += ' ';
    r += LongTime(rs, p);
  }
  return r;
}

}  // namespace vcl
