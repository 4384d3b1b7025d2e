// Texts of the class library are 8-bit strings in the Windows ANSI code page 1252; Qt's are
// Unicode. Every byte maps to one character and back, so texts pass through widgets unchanged.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vcl {

QString AnsiToQString(std::string_view text);
// Appends the text's characters to out.
void AppendAnsi(QString& out, std::string_view text);
// A character outside the code page becomes '?'.
std::string QStringToAnsi(const QString& text);

}  // namespace vcl
