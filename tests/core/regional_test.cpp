// Regional settings from a locale's formats and from the process locale.
#include "platform/win/regional.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/ci_skip.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// glibc's newlocale keeps a few bytes of LOCPATH each time it is set; not ours to report.
struct LocpathLeakIgnored {
  // Allocations the thread makes between the two calls are not counted as leaks, so an object of
  // this type has to live across the locale reads it covers.
  LocpathLeakIgnored() { __lsan_disable(); }
  ~LocpathLeakIgnored() { __lsan_enable(); }
};
#else
// Without AddressSanitizer the type is empty, so the test can declare one in either build.
struct LocpathLeakIgnored {};
#endif

namespace {

// One row: a name for failure messages, the formats that go in, then the expected fields in the
// order the loop checks them.
struct LocaleCase {
  const char* name;
  win::LocaleFormats formats;
  char decimal;
  // The date format writes '/' wherever the separator goes; the character itself is expected in
  // dateSep.
  const char* shortDate;
  char dateSep;
  bool twelveHour;
  bool leadingZero;
  bool markerBefore;
  char timeSep;
};

// The default 12-hour text is what %r stands for, so the en_US row gets its twelve-hour clock from
// ampm and not from t.
win::LocaleFormats Formats(const char* radix, const char* d, const char* t,
                           const char* ampm = "%I:%M:%S %p") {
  win::LocaleFormats f;
  f.Radix = radix;
  f.DateFormat = d;
  f.TimeFormat = t;
  f.TimeFormatAmPm = ampm;
  return f;
}

TEST(RegionalSettingsFromLocale, StrftimeFormatsMapToFields) {
  // A separator is mapped to '/' and kept aside: "%Y. %m. %d." becomes "yyyy/ mm/ dd/" with '.',
  // the blanks staying where they were. Letters that would read as format codes are quoted, so "
  // dm" comes out inside double quotes. Unpadded codes give a single letter or no leading zero:
  // %-d is "d", and %k and %l clear LeadingZeroHour. What cannot be carried over falls back: a
  // month name becomes "mm", a radix of two bytes becomes '.', and empty formats give the same
  // fields as the C row.
  const LocaleCase cases[] = {
      {"C", Formats(".", "%m/%d/%y", "%H:%M:%S"), '.', "mm/dd/yy", '/', false, true, false, ':'},
      {"de_DE", Formats(",", "%d.%m.%Y", "%T"), ',', "dd/mm/yyyy", '.', false, true, false, ':'},
      {"en_GB", Formats(".", "%d/%m/%y", "%T"), '.', "dd/mm/yy", '/', false, true, false, ':'},
      {"en_US", Formats(".", "%m/%d/%Y", "%r"), '.', "mm/dd/yyyy", '/', true, true, false, ':'},
      {"ISO %F", Formats(".", "%F", "%R"), '.', "yyyy/mm/dd", '-', false, true, false, ':'},
      {"%D", Formats(".", "%D", "%k.%M.%S"), '.', "mm/dd/yy", '/', false, false, false, '.'},
      {"hu_HU", Formats(",", "%Y. %m. %d.", "%H:%M:%S"), ',', "yyyy/ mm/ dd/", '.', false, true,
       false, ':'},
      {"unpadded", Formats(".", "%-d/%-m/%Y", "%l:%M:%S %p"), '.', "d/m/yyyy", '/', true, false,
       false, ':'},
      {"marker first", Formats(".", "%Y/%m/%d", "%p %I:%M:%S"), '.', "yyyy/mm/dd", '/', true, true,
       true, ':'},
      {"letters quoted", Formats(".", "%Y-%m-%d dm", "%H:%M:%S"), '.', "yyyy/mm/dd\" dm\"", '-',
       false, true, false, ':'},
      {"month name", Formats(".", "%d %b %Y", "%H:%M:%S"), '.', "dd/mm/yyyy", ' ', false, true,
       false, ':'},
      {"long radix", Formats("\xd9\xab", "%d/%m/%Y", "%H:%M:%S"), '.', "dd/mm/yyyy", '/', false,
       true, false, ':'},
      {"no fields", Formats(".", "", ""), '.', "mm/dd/yy", '/', false, true, false, ':'},
  };
  for (const LocaleCase& c : cases) {
    const win::RegionalSettings rs = win::RegionalSettingsFromLocale(c.formats);
    EXPECT_EQ(rs.DecimalSeparator, c.decimal) << c.name;
    EXPECT_EQ(rs.ShortDateFormat, c.shortDate) << c.name;
    EXPECT_EQ(rs.DateSeparator, c.dateSep) << c.name;
    EXPECT_EQ(rs.TwelveHourClock, c.twelveHour) << c.name;
    EXPECT_EQ(rs.LeadingZeroHour, c.leadingZero) << c.name;
    EXPECT_EQ(rs.MarkerBeforeTime, c.markerBefore) << c.name;
    EXPECT_EQ(rs.TimeSeparator, c.timeSep) << c.name;
  }
}

// A round trip: the '/' in the mapped format and the separate DateSeparator have to combine again
// into the locale's own text.
TEST(RegionalSettingsFromLocale, MappedDateFormatWritesWhatTheLocaleWrites) {
  // Each mapped format, rendered, gives the text strftime gives with the locale's own format.
  const char* formats[] = {"%d.%m.%Y", "%m/%d/%y", "%Y-%m-%d", "%Y. %m. %d.", "%F", "%D"};
  // The formats use just day, month and year, so the other fields can stay zero. tm_year counts
  // from 1900 and tm_mon from 0, which makes this 5 January 2024; the one-digit day and month show
  // whether padding is kept, as in "05.01.2024".
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  for (const char* f : formats) {
    char expected[64];
    std::strftime(expected, sizeof expected, f, &tm);
    // The override is how the mapped settings reach DateTimeToStr, which takes no settings
    // argument.
    win::SetRegionalOverride(win::RegionalSettingsFromLocale(Formats(".", f, "%T")));
    // The time is midnight, for which DateTimeToStr writes the date alone; any other time would
    // add text that strftime's date format does not produce.
    EXPECT_EQ(vcl::DateTimeToStr(vcl::EncodeDateTime(2024, 1, 5, 0, 0, 0, 0)), expected) << f;
  }
  // The override is shared by the whole process, so leaving it set would make later tests format
  // with the last entry, "%D".
  win::SetRegionalOverride(std::nullopt);
}

TEST(RegionalSettings, OverrideWinsUntilCleared) {
  const char localeDecimal = win::ProcessLocaleSettings().DecimalSeparator;
  win::RegionalSettings rs;
  // Picks a separator the process locale does not have, ',' giving '.' and anything else giving
  // ',', so the check cannot pass by coincidence.
  rs.DecimalSeparator = localeDecimal == ',' ? '.' : ',';
  win::SetRegionalOverride(rs);
  EXPECT_EQ(win::CurrentRegionalSettings().DecimalSeparator, rs.DecimalSeparator);
  win::SetRegionalOverride(std::nullopt);
  EXPECT_EQ(win::CurrentRegionalSettings().DecimalSeparator, localeDecimal);
}

// Compiles a locale into a private folder with localedef; empty when that is not possible.
std::string CompileLocale(const std::string& dir, const char* input, const char* charmap,
                          const char* name) {
  // An output name with a slash makes localedef write to that folder and not to the system's
  // locale archive, so no special rights are needed. For de_DE the command ends in "<dir>/de_DE".
  const std::string cmd = std::string("localedef -i ") + input + " -f " + charmap + " " + dir +
                          "/" + name + " >/dev/null 2>&1";
  // The result is -1 when no child could be started and otherwise a wait status, which has to be
  // unpacked before the exit code can be compared. A shell that cannot find localedef exits with
  // 127 and is caught by the same test.
  const int rc = std::system(cmd.c_str());
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) return {};  // 1: warnings only
  // An exit code of 1 does not prove that a locale was written, so the folder decides.
  return std::filesystem::exists(dir + "/" + name) ? name : std::string();
}

// Gives each test a private locale folder and puts the environment back afterwards, since the
// variables belong to the whole process and other tests read them too.
class ProcessLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ =
        std::filesystem::temp_directory_path() / ("quorvix-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Has to come before the test body changes anything. The list covers the variables the test
    // sets or unsets.
    saved_ = Save({"LOCPATH", "LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"});
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was not set is removed again; setting it to an empty text would not be the
      // same state.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // Comes after the variables are restored, so LOCPATH no longer names the folder when it goes.
    std::filesystem::remove_all(dir_);
  }
  static std::vector<std::pair<std::string, std::optional<std::string>>> Save(
      std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The text is copied because a later setenv may invalidate the pointer getenv returned.
      out.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    return out;
  }
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Goes through the current settings, where an override would win over the locale, so it relies on
// earlier tests having cleared theirs.
TEST_F(ProcessLocale, ReadsTheEnvironmentsLocaleWithoutTouchingTheGlobalOne) {
  const std::string de = CompileLocale(dir_.string(), "de_DE", "ISO-8859-1", "de_DE");
  const std::string us = CompileLocale(dir_.string(), "en_US", "ISO-8859-1", "en_US");
  // Skipping here leaves the environment untouched, as no variable has been changed yet.
  if (de.empty() || us.empty())
    QUORVIX_SKIP_UNLESS_CI(
        "localedef cannot compile de_DE/en_US here (Debian: the locales package)");
  // Kept as a copy, because a later setlocale call may overwrite the text it returned.
  const std::string globalBefore = ::setlocale(LC_ALL, nullptr);
  [[maybe_unused]] const LocpathLeakIgnored ignored;
  ::setenv("LOCPATH", dir_.c_str(), 1);
  ::unsetenv("LC_NUMERIC");
  ::unsetenv("LC_TIME");
  ::unsetenv("LANG");

  ::setenv("LC_ALL", "de_DE", 1);
  // LC_ALL outranks the other locale variables, so the number and the date formats both come from
  // de_DE.
  win::RegionalSettings rs = win::CurrentRegionalSettings();
  EXPECT_EQ(rs.DecimalSeparator, ',');
  EXPECT_EQ(rs.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(rs.DateSeparator, '.');
  EXPECT_FALSE(rs.TwelveHourClock);
  // The conversions follow the same settings although nobody called setlocale: 8.5 is written with
  // a comma.
  EXPECT_EQ(vcl::FloatToStr(8.5), "8,5");
  EXPECT_EQ(vcl::DateTimeToStr(vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 0)),
            "15.01.2024 13:45:12");

  ::setenv("LC_ALL", "en_US", 1);  // a change of the environment is seen at the next text
  rs = win::CurrentRegionalSettings();
  EXPECT_EQ(rs.DecimalSeparator, '.');
  EXPECT_TRUE(rs.TwelveHourClock);
  // Hour 13 becomes 01 with the marker behind it, and the leading zero stays.
  EXPECT_EQ(vcl::DateTimeToStr(vcl::EncodeDateTime(2024, 1, 15, 13, 45, 12, 0)),
            "01/15/2024 01:45:12 PM");

  ::setenv("LC_ALL", "xx_NOWHERE", 1);  // not installed: the C locale's settings
  rs = win::CurrentRegionalSettings();
  EXPECT_EQ(rs.DecimalSeparator, '.');
  EXPECT_EQ(rs.ShortDateFormat, "mm/dd/yy");

  // Reading three environments must leave the C library's global locale as it was, since other
  // code in the process formats with it.
  EXPECT_EQ(std::string(::setlocale(LC_ALL, nullptr)), globalBefore);
}

}  // namespace
