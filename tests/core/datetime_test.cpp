// The clock, date-time parts and DateTimeToStr in the regional formats.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/core_state.h"

namespace {

// These cases pin the day number made from calendar parts, the way back from it, and the regional
// text built on it. The decode cases run through the encoder first, so a failure there can come
// from either direction. The text cases hold a ScopedRegional for one loop turn and compare
// DateTimeToStr with a literal. The clock case depends on real time, so it brackets the call
// between two readings instead of expecting a fixed value.
TEST(DateTime, EncodeCountsDaysFrom30December1899) {
  EXPECT_EQ(vcl::EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(vcl::EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
  EXPECT_EQ(vcl::EncodeDateTime(2024, 1, 15, 0, 0, 0, 0), 45306.0);
  // Six hours are 6/24 = 0.25 of a day, which a double holds exactly, so plain equality is enough.
  // The value -1.25 below is day -1 with the quarter taken further from zero, not added to -1.
  EXPECT_EQ(vcl::EncodeDateTime(2024, 1, 15, 6, 0, 0, 0), 45306.25);
  // Before day zero the time counts away from zero.
  EXPECT_EQ(vcl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTime, DecodeGivesThePartsBack) {
  // The rows sit on edges: a leap day's last millisecond, one millisecond after day zero, the
  // first and last years, and a time of day before day zero, where the number is negative.
  const int cases[][7] = {{2024, 1, 15, 13, 45, 12, 345}, {2024, 2, 29, 23, 59, 59, 999},
                          {1899, 12, 30, 0, 0, 0, 1},     {1, 1, 1, 0, 0, 0, 0},
                          {9999, 12, 31, 23, 59, 59, 0},  {1850, 3, 1, 12, 30, 0, 500}};
  for (const auto& c : cases) {
    const vcl::TDateTimeParts p =
        vcl::DecodeDateTime(vcl::EncodeDateTime(c[0], c[1], c[2], c[3], c[4], c[5], c[6]));
    EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond}),
              (std::vector<int>(c, c + 7)));
  }
}

TEST(DateTime, InvalidPartsAndValuesRaise) {
  // 2023 has no 29 February. Hour 24 and millisecond 1000 are refused too, not carried into the
  // next day or second.
  EXPECT_THROW(vcl::EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), vcl::EConvertError);
  EXPECT_THROW(vcl::EncodeDateTime(2024, 13, 1, 0, 0, 0, 0), vcl::EConvertError);
  EXPECT_THROW(vcl::EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), vcl::EConvertError);
  EXPECT_THROW(vcl::EncodeDateTime(2024, 1, 1, 0, 0, 0, 1000), vcl::EConvertError);
  EXPECT_THROW(vcl::DecodeDateTime(1e300), vcl::EConvertError);
  // NaN compares false with both ends of a range, so a check that only asks for "too small" or
  // "too large" would let it through.
  EXPECT_THROW(vcl::DecodeDateTime(std::nan("")), vcl::EConvertError);
  EXPECT_THROW(vcl::DateTimeToStr(-1e9), vcl::EConvertError);
}

TEST(DateTime, AFractionJustBelowMidnightRoundsIntoTheNextDay) {
  // The value lies 0.2 ms before the end of 15 January. The nearest whole millisecond is midnight,
  // so the day must move to 16 with hour 0, and hour 24 must not appear.
  const vcl::TDateTimeParts p = vcl::DecodeDateTime(45306.0 + (86400000.0 - 0.2) / 86400000.0);
  EXPECT_EQ(p.Day, 16);
  EXPECT_EQ(p.Hour, 0);
}

TEST(DateTime, NowIsTheLocalClockToTheMillisecond) {
  const std::time_t before = std::time(nullptr);
  const vcl::TDateTime now = vcl::Now();
  const std::time_t after = std::time(nullptr);
  std::tm lb{}, la{};
  localtime_r(&before, &lb);
  localtime_r(&after, &la);
  const vcl::TDateTimeParts p = vcl::DecodeDateTime(now);
  const auto secondsOfDay = [](int h, int m, int s) { return h * 3600 + m * 60 + s; };
  EXPECT_EQ(p.Year, lb.tm_year + 1900);
  EXPECT_GE(secondsOfDay(p.Hour, p.Minute, p.Second),
            secondsOfDay(lb.tm_hour, lb.tm_min, lb.tm_sec));
  // If midnight falls between the two readings, the seconds of the day start again from zero and
  // the upper bound means nothing, so it is skipped.
  if (la.tm_mday == lb.tm_mday) {
    EXPECT_LE(secondsOfDay(p.Hour, p.Minute, p.Second),
              secondsOfDay(la.tm_hour, la.tm_min, la.tm_sec));
  }
  // Doubles near 45000 are 2^-37 day apart, about 0.0006 ms, so a whole millisecond cannot come
  // back exactly. The tolerance of 0.001 ms covers that spacing.
  const double ms = (now - std::trunc(now)) * 86400000.0;
  EXPECT_NEAR(ms, std::nearbyint(ms), 1e-3);  // whole milliseconds
}

// Both switches are plain bools, the marker's place first and the leading zero second, so a
// swapped call still compiles.
win::RegionalSettings TwelveHour(bool markerBefore, bool leadingZero) {
  win::RegionalSettings rs = testsupport::DayMonthYear24h();
  rs.ShortDateFormat = "m/d/yyyy";
  rs.TwelveHourClock = true;
  rs.LeadingZeroHour = leadingZero;
  rs.MarkerBeforeTime = markerBefore;
  rs.TimeAMString = "AM";
  rs.TimePMString = "PM";
  return rs;
}

struct StampCase {
  const char* name;
  win::RegionalSettings settings;
  int hour, minute, second, ms;
  const char* text;
};

TEST(DateTimeToStr, RegionalShortDateAndLongTime) {
  win::RegionalSettings dots = testsupport::DayMonthYear24h();
  dots.DateSeparator = '.';
  dots.TimeSeparator = '.';
  win::RegionalSettings twoDigitYear = testsupport::DayMonthYear24h();
  twoDigitYear.ShortDateFormat = "yy/mm/dd";
  twoDigitYear.LeadingZeroHour = false;
  win::RegionalSettings quoted = testsupport::DayMonthYear24h();
  // Letters inside the quotes are copied as text and not read as date parts; the single m and d
  // outside them give 1 and 15.
  quoted.ShortDateFormat = "yyyy\"y \"m\"m \"d\"d\"";
  win::RegionalSettings noMarker = TwelveHour(false, true);
  // At 21:05:07 the empty marker must also leave no space behind the time.
  noMarker.TimePMString = "";
  const StampCase cases[] = {
      {"dmy 24h", testsupport::DayMonthYear24h(), 13, 45, 12, 0, "15/01/2024 13:45:12"},
      {"midnight", testsupport::DayMonthYear24h(), 0, 0, 0, 0, "15/01/2024"},
      {"milliseconds ignored", testsupport::DayMonthYear24h(), 0, 0, 0, 400, "15/01/2024"},
      {"first second after", testsupport::DayMonthYear24h(), 0, 0, 1, 0, "15/01/2024 00:00:01"},
      {"separators", dots, 9, 5, 7, 0, "15.01.2024 09.05.07"},
      {"short year, no zero", twoDigitYear, 9, 5, 7, 0, "24/01/15 9:05:07"},
      {"quoted literals", quoted, 9, 5, 7, 0, "2024y 1m 15d 09:05:07"},
      {"12h pm after", TwelveHour(false, false), 13, 45, 12, 0, "1/15/2024 1:45:12 PM"},
      {"12h noon", TwelveHour(false, false), 12, 0, 0, 0, "1/15/2024 12:00:00 PM"},
      {"12h half past midnight", TwelveHour(false, true), 0, 30, 0, 0, "1/15/2024 12:30:00 AM"},
      {"12h marker before", TwelveHour(true, true), 9, 5, 7, 0, "1/15/2024 AM 09:05:07"},
      {"12h empty marker", noMarker, 21, 5, 7, 0, "1/15/2024 09:05:07"},
  };
  for (const StampCase& c : cases) {
    testsupport::ScopedRegional rs(c.settings);
    EXPECT_EQ(
        vcl::DateTimeToStr(vcl::EncodeDateTime(2024, 1, 15, c.hour, c.minute, c.second, c.ms)),
        c.text)
        << c.name;
  }
}

}  // namespace
