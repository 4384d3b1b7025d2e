#include "platform/vcl/widgets/ansi.h"

#include <array>
#include <cstdint>

namespace vcl {

namespace {

// 0x80..0x9F of code page 1252. The five bytes the code page leaves undefined keep their
// C1 control character, as Windows maps them, so that every byte comes back as it went in.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToUnicode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
  return c;
}

char FromUnicode(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == u) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

QString AnsiToQString(std::string_view text) {
  QString out;
  AppendAnsi(out, text);
  return out;
}

// Long log lines pass here: one resize, then a plain loop over the bytes.
void AppendAnsi(QString& out, std::string_view text) {
  const qsizetype from = out.size();
  out.resize(from + static_cast<qsizetype>(text.size()));
  char16_t* p = reinterpret_cast<char16_t*>(out.data()) + from;
  for (char c : text) *p++ = ToUnicode(static_cast<unsigned char>(c));
}

std::string QStringToAnsi(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A character beyond the 16-bit range is one '?', not two.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    out.push_back(FromUnicode(c.unicode()));
  }
  return out;
}

}  // namespace vcl
