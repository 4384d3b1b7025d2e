// Regional settings, read from the process locale (LC_NUMERIC, LC_TIME) each time a text is
// made. The C library's global locale is never changed for it.
#pragma once

#include <optional>
#include <string>

namespace win {

struct RegionalSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Short date as an order of fields: e.g. "dd/mm/yyyy" or "m/d/yy" (d, m, y; doubled = two digits,
  // "yyyy" = four-digit year), written with DateSeparator between them.
  std::string ShortDateFormat = "m/d/yyyy";
  bool TwelveHourClock = false;
  bool LeadingZeroHour = true;
  bool MarkerBeforeTime = false;  // the AM/PM marker stands before the time
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

// The settings in force now: an operator's override if one is set, else the process locale.
// Any thread.
RegionalSettings CurrentRegionalSettings();

// An operator's override of the locale's settings, as a control panel would set them
// (also used by tests); nullopt returns to the process locale.
void SetRegionalOverride(std::optional<RegionalSettings> settings);

// A locale's own formats as nl_langinfo gives them (strftime conversions).
struct LocaleFormats {
  std::string Radix = ".";                     // RADIXCHAR
  std::string DateFormat = "%m/%d/%y";         // D_FMT
  std::string TimeFormat = "%H:%M:%S";         // T_FMT
  std::string TimeFormatAmPm = "%I:%M:%S %p";  // T_FMT_AMPM, what %r stands for
  std::string AM = "AM";                       // AM_STR
  std::string PM = "PM";                       // PM_STR
};

// How a locale's formats become regional settings.
//   DecimalSeparator: RADIXCHAR when it is one byte, else '.'.
//   ShortDateFormat from D_FMT (%D is %m/%d/%y, %F is %Y-%m-%d):
//     %d -> dd   %e, %-d, %_d -> d   %m -> mm   %-m, %_m -> m   %y -> yy   %Y, %G -> yyyy
//     %b, %h, %B -> mm (months are written as numbers)   %a, %A and other fields are left out
//     literal text is kept; the first literal ASCII punctuation or blank becomes DateSeparator
//     and every occurrence of it is written as '/'; text holding d, m, y or '/' goes in quotes.
//   Time from T_FMT (%T is %H:%M:%S, %R is %H:%M, %r and %X as T_FMT_AMPM and %H:%M:%S):
//     %H -> 24-hour, leading zero   %k, %-H, %_H -> 24-hour, no leading zero
//     %I -> 12-hour, leading zero   %l, %-I, %_I -> 12-hour, no leading zero
//     TimeSeparator: the first literal character after the hour (':' when none)
//     MarkerBeforeTime: %p or %P stands before the hour
//   TimeAMString, TimePMString: AM_STR, PM_STR.
RegionalSettings RegionalSettingsFromLocale(const LocaleFormats& formats);

// The settings of the process locale (LC_ALL, LC_NUMERIC, LC_TIME, LANG of the environment),
// read with newlocale/nl_langinfo_l; the C locale's when the environment names none that is
// installed. Any thread.
RegionalSettings ProcessLocaleSettings();

}  // namespace win
