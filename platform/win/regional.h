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
RegionalSettings CurrentRegionalSettings();

// An operator's override of the locale's settings, as a control panel would set them
// (also used by tests); nullopt returns to the process locale.
void SetRegionalOverride(std::optional<RegionalSettings> settings);

}  // namespace win
