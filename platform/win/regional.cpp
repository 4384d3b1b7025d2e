// Regional settings from the process locale. The locale is opened with newlocale and read with
// nl_langinfo_l, so the C library's global locale (which Qt sets) is never touched.
#include "platform/win/regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace win {

namespace {

// One piece of a strftime format: a literal byte, or a conversion with its optional flag.
struct Piece {
  bool conversion = false;
  char flag = 0;  // '-', '_', '0' or 0
  char c = 0;     // the conversion letter, or the literal byte
};

// Splits a format, expanding the composite conversions that stand for other formats.
void Split(std::string_view fmt, const std::string& ampm, std::vector<Piece>& out, int depth = 0) {
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out.push_back({false, 0, fmt[i]});
      continue;
    }
    ++i;
    char flag = 0;
    while (i < fmt.size() &&
           (fmt[i] == '-' || fmt[i] == '_' || fmt[i] == '0' || fmt[i] == '^' || fmt[i] == '#')) {
      if (fmt[i] != '^' && fmt[i] != '#') flag = fmt[i];
      ++i;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;  // field width
    if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;   // alternative forms
    if (i >= fmt.size()) break;
    const char c = fmt[i];
    std::string_view sub;
    switch (c) {
      case 'D':
        sub = "%m/%d/%y";
        break;
      case 'F':
        sub = "%Y-%m-%d";
        break;
      case 'T':
        sub = "%H:%M:%S";
        break;
      case 'X':
        sub = "%H:%M:%S";
        break;
      case 'R':
        sub = "%H:%M";
        break;
      case 'r':
        sub = ampm.empty() ? std::string_view("%I:%M:%S %p") : std::string_view(ampm);
        break;
      case '%':
        out.push_back({false, 0, '%'});
        continue;
      case 'n':
        out.push_back({false, 0, '\n'});
        continue;
      case 't':
        out.push_back({false, 0, '\t'});
        continue;
      default:
        out.push_back({true, flag, c});
        continue;
    }
    if (depth < 2) Split(sub, ampm, out, depth + 1);
  }
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The date field a conversion gives, or empty when it gives none that we write.
std::string DateField(const Piece& p) {
  const bool unpadded = p.flag == '-' || p.flag == '_';
  switch (p.c) {
    case 'd':
      return unpadded ? "d" : "dd";
    case 'e':
      return p.flag == '0' ? "dd" : "d";
    case 'm':
    case 'b':
    case 'h':
    case 'B':
      return unpadded ? "m" : "mm";
    case 'y':
      return "yy";
    case 'Y':
    case 'G':
      return "yyyy";
    default:
      return {};
  }
}

// Appends a run of literal bytes, quoted when it holds a letter of a field or a quote.
void AppendLiteral(std::string& fmt, const std::string& lit) {
  if (lit.empty()) return;
  if (lit.find_first_of("dmyDMY/\"") == std::string::npos) {
    fmt += lit;
    return;
  }
  fmt += '"';
  for (char c : lit) {
    if (c != '"') fmt += c;
  }
  fmt += '"';
}

void MapDate(std::string_view dateFmt, RegionalSettings& rs) {
  std::vector<Piece> pieces;
  Split(dateFmt, {}, pieces);
  // The separator: the first literal ASCII byte that is not a letter or digit.
  bool haveSep = false;
  for (const Piece& p : pieces) {
    if (!p.conversion && IsAscii(p.c) && !IsAsciiLetterOrDigit(p.c) && p.c != '"') {
      rs.DateSeparator = p.c;
      haveSep = true;
      break;
    }
  }
  std::string fmt, lit;
  for (const Piece& p : pieces) {
    if (!p.conversion) {
      if (haveSep && p.c == rs.DateSeparator) {
        AppendLiteral(fmt, lit);
        lit.clear();
        fmt += '/';
      } else {
        lit += p.c;
      }
      continue;
    }
    const std::string field = DateField(p);
    if (field.empty()) continue;
    AppendLiteral(fmt, lit);
    lit.clear();
    fmt += field;
  }
  AppendLiteral(fmt, lit);
  if (fmt.find_first_of("dmy") != std::string::npos) rs.ShortDateFormat = fmt;
}

void MapTime(std::string_view timeFmt, const std::string& ampm, RegionalSettings& rs) {
  std::vector<Piece> pieces;
  Split(timeFmt, ampm, pieces);
  bool haveHour = false, haveSep = false;
  for (const Piece& p : pieces) {
    if (p.conversion && (p.c == 'p' || p.c == 'P')) {
      if (!haveHour) rs.MarkerBeforeTime = true;
      continue;
    }
    if (!haveHour && p.conversion && (p.c == 'H' || p.c == 'k' || p.c == 'I' || p.c == 'l')) {
      haveHour = true;
      rs.TwelveHourClock = p.c == 'I' || p.c == 'l';
      const bool unpadded = p.flag == '-' || p.flag == '_';
      rs.LeadingZeroHour = (p.c == 'H' || p.c == 'I') ? !unpadded : p.flag == '0';
      continue;
    }
    if (haveHour && !haveSep && !p.conversion) {
      rs.TimeSeparator = p.c;
      haveSep = true;
    }
  }
  if (!haveHour) rs.MarkerBeforeTime = false;
}

RegionalSettings ReadLocale(locale_t loc) {
  LocaleFormats f;
  f.Radix = nl_langinfo_l(RADIXCHAR, loc);
  f.DateFormat = nl_langinfo_l(D_FMT, loc);
  f.TimeFormat = nl_langinfo_l(T_FMT, loc);
  f.TimeFormatAmPm = nl_langinfo_l(T_FMT_AMPM, loc);
  f.AM = nl_langinfo_l(AM_STR, loc);
  f.PM = nl_langinfo_l(PM_STR, loc);
  return RegionalSettingsFromLocale(f);
}

// The environment that decides which locale "" opens.
std::string LocaleEnvironmentKey() {
  static const char* const names[] = {
      "LC_ALL",   "LC_NUMERIC", "LC_TIME",      "LANG",           "LOCPATH",
      "LC_CTYPE", "LC_COLLATE", "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",
      "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
  std::string key;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    key += v ? v : "";
    key += '\0';
  }
  return key;
}

std::mutex settingsLock;
std::optional<RegionalSettings> overrideSettings;
std::string cachedKey;
std::optional<RegionalSettings> cachedSettings;

}  // namespace

RegionalSettings RegionalSettingsFromLocale(const LocaleFormats& formats) {
  RegionalSettings rs;
  rs.DecimalSeparator = formats.Radix.size() == 1 ? formats.Radix[0] : '.';
  rs.ShortDateFormat = "mm/dd/yy";  // the C locale's, for a D_FMT with no usable field
  MapDate(formats.DateFormat, rs);
  rs.TwelveHourClock = false;
  rs.LeadingZeroHour = true;
  rs.MarkerBeforeTime = false;
  rs.TimeSeparator = ':';
  MapTime(formats.TimeFormat, formats.TimeFormatAmPm, rs);
  rs.TimeAMString = formats.AM;
  rs.TimePMString = formats.PM;
  return rs;
}

RegionalSettings ProcessLocaleSettings() {
  // Every category at once, as asked; failing that, the two that we read.
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0))
    loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return RegionalSettingsFromLocale(LocaleFormats{});
  RegionalSettings rs = ReadLocale(loc);
  freelocale(loc);
  return rs;
}

RegionalSettings CurrentRegionalSettings() {
  // Opening a locale costs file look-ups; the result is kept while the environment that
  // chose it stays the same.
  std::lock_guard<std::mutex> guard(settingsLock);
  if (overrideSettings) return *overrideSettings;
  std::string key = LocaleEnvironmentKey();
  if (!cachedSettings || key != cachedKey) {
    cachedSettings = ProcessLocaleSettings();
    cachedKey = std::move(key);
  }
  return *cachedSettings;
}

void SetRegionalOverride(std::optional<RegionalSettings> settings) {
  std::lock_guard<std::mutex> guard(settingsLock);
  overrideSettings = std::move(settings);
}

}  // namespace win
