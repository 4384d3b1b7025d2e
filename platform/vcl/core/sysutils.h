// Text, number and file-name routines of the class library, and its exception classes.
// Texts are 8-bit strings; upper- and lower-casing touch the ASCII letters only.
// Every routine here may run on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vcl {

// Errors are exceptions that carry a message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class EZeroDivide : public Exception {
  using Exception::Exception;
};  // "Floating point division by zero"
class EInvalidOp : public Exception {
  using Exception::Exception;
};  // "Invalid floating point operation"
class EOverflow : public Exception {
  using Exception::Exception;
};  // "Floating point overflow"
class EInOutError : public Exception {
  using Exception::Exception;
};  // files and streams
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
class EJPEG : public Exception {
  using Exception::Exception;
};  // "JPEG error #%d"
class ERegistryException : public Exception {
  using Exception::Exception;
};
class EThread : public Exception {
  using Exception::Exception;
};

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string IntToStr(std::int64_t v);

// General format, at most 15 significant digits, regional decimal separator, no grouping.
std::string FloatToStr(double x);

// Reads a real with the regional decimal separator only; blanks around it, a sign and an
// exponent are accepted. Raises EConvertError "'%s' is not a valid floating point value".
long double StrToFloat(std::string_view s);

// The class library's integer rule: leading blanks, one sign, decimal digits or a "$", "X",
// "0X" hexadecimal prefix (either case); nothing after the digits; 32-bit range.
std::optional<std::int32_t> TryStrToInt(std::string_view s);

// Date-time: days since 1899-12-30 00:00 local time, the fraction being the time of day.
using TDateTime = double;
TDateTime Now();  // local clock, millisecond resolution
// Regional short date, then (unless h, m and s are all 0) a blank and the long time.
// Raises EConvertError for a value outside the years 1 to 9999.
std::string DateTimeToStr(TDateTime t);

// A local date and time as a TDateTime; raises EConvertError for an invalid date or time.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// The parts of a date-time, the time rounded to the millisecond. Raises EConvertError for a
// value outside the years 1 to 9999.
TDateTimeParts DecodeDateTime(TDateTime t);

std::string ExtractFileDir(std::string_view path);  // without the last component and its '/'
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string ParamStr0();                   // full path of the running program file
bool DeleteFile(const std::string& path);  // never raises

}  // namespace vcl
