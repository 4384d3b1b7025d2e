// Reading the REGEDIT4 text form of a hive. Strict: whatever is not understood makes the whole
// text unreadable, so that a hive is never rewritten from a partial reading.
#include <charconv>
#include <stdexcept>

#include "platform/registry/hive.h"

namespace registry {

namespace {

// Thrown at any depth of the parser and turned into nullopt by ParseHive; other exceptions, such
// as a failed allocation, pass through.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

// Gives -1 for a character that is not a hex digit, which ReadHexList tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the text line by line in one forward pass, filling hive_ as it goes. Key lines set
// current_ and value lines write into it. An object serves for one Run, since Run moves the hive
// out.
class Parser {
 public:
  Parser(std::string_view text, std::string_view rootName) : text_(text) {
    hive_.RootName = std::string(rootName);
  }

  Hive Run() {
    std::string_view line;
    if (!NextContentLine(line)) return std::move(hive_);  // an empty text: an empty hive
    // The header must match in case, but comments and blank lines may come before it.
    if (TrimRight(line) != "REGEDIT4") throw ParseError("not a REGEDIT4 text");
    while (NextContentLine(line)) {
      if (line.front() == '[')
        OpenSection(line);
      else
        ReadValue(line);
    }
    return std::move(hive_);
  }

  // Counts from 1. After an error it is the last line read, so for a continued hex value it is the
  // continuation line at fault and not the one with the name.
  std::size_t LineNumber() const { return lineNumber_; }

 private:
  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // May land one past the end of the text, which the >= test above accepts. A final line break
    // therefore yields no extra empty line.
    pos_ = end + 1;
    ++lineNumber_;
    return true;
  }

  // The next line that is neither blank nor a comment.
  bool NextContentLine(std::string_view& line) {
    while (NextLine(line)) {
      std::string_view t = TrimLeft(line);
      if (!TrimRight(t).empty() && t.front() != ';') {
        // Only the left side is trimmed; what follows a key or value is checked by its own reader.
        line = t;
        return true;
      }
    }
    return false;
  }

  void OpenSection(std::string_view line) {
    // Searching from the right lets a key name contain ']': [HKEY_USERS\a]b] names the key "a]b".
    // The opening bracket is at 0, so close is at least 1 and the length below cannot wrap.
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos || !TrimRight(line.substr(close + 1)).empty())
      throw ParseError("a key line without its closing bracket");
    std::string_view path = line.substr(1, close - 1);
    if (!path.empty() && path.front() == '-')
      throw ParseError("key deletion is not kept in a hive");
    std::size_t slash = path.find('\\');
    // Without a backslash slash is npos, so the whole path is the root and the loop below does not
    // run.
    std::string_view root = path.substr(0, slash);
    if (!NamesEqual(root, hive_.RootName)) throw ParseError("a key of another root");
    std::vector<std::string> names;
    // Each pass takes the name between two backslashes: HKEY_USERS\A\B gives A, then B. Unlike
    // SplitKeyPath, a doubled or trailing backslash is an error here, as it yields an empty name.
    while (slash != std::string_view::npos) {
      std::size_t next = path.find('\\', slash + 1);
      std::string_view name = path.substr(
          slash + 1, next == std::string_view::npos ? std::string_view::npos : next - slash - 1);
      if (!IsValidKeyName(name)) throw ParseError("an empty or invalid key name");
      names.emplace_back(name);
      slash = next;
    }
    // Parents without a section of their own are made too, and a repeated section adds to the key
    // already there.
    current_ = &hive_.MakeKey(names);
  }

  // A quoted string starting at s[0] == '"'; s is left after the closing quote.
  static std::string ReadQuoted(std::string_view& s) {
    std::string out;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') {
        // A backslash may only stand before another backslash or a quote, the two characters that
        // Quote escapes. The index then moves on, so the escaped character is added as it is and
        // cannot end the string.
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
          throw ParseError("an unknown escape in a quoted string");
        ++i;
      }
      out += s[i];
    }
    if (i >= s.size()) throw ParseError("a quoted string without its closing quote");
    s.remove_prefix(i + 1);
    return out;
  }

  void ReadValue(std::string_view line) {
    if (!current_) throw ParseError("a value before the first key");
    std::string name;
    // For '@' the name stays empty, which is the default value; a quoted empty name means the
    // same.
    if (line.front() == '@')
      line.remove_prefix(1);
    else if (line.front() == '"')
      name = ReadQuoted(line);
    else
      throw ParseError("a line that is neither a key nor a value");
    if (!IsValidValueName(name)) throw ParseError("an invalid value name");
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=') throw ParseError("a value name without '='");
    line = TrimLeft(line.substr(1));
    std::uint32_t type = REG_NONE;
    std::string data = ReadData(line, type);
    // When a name comes twice in a key, the later type and data win but the value keeps its first
    // place and spelling.
    current_->SetValue(name, type, std::move(data));
  }

  std::string ReadData(std::string_view s, std::uint32_t& type) {
    if (!s.empty() && s.front() == '"') {
      std::string text = ReadQuoted(s);
      if (!TrimRight(s).empty()) throw ParseError("text after a quoted string");
      type = REG_SZ;
      // The quoted form leaves out the terminating NUL that REG_SZ data holds, so it is put back
      // here.
      return text + '\0';
    }
    if (StartsWithNoCase(s, "dword:")) return ReadDword(TrimRight(s.substr(6)), type);
    if (StartsWithNoCase(s, "hex:")) {
      type = REG_BINARY;
      return ReadHexBytes(s.substr(4));
    }
    if (StartsWithNoCase(s, "hex(")) {
      std::size_t close = s.find("):");
      if (close == std::string_view::npos) throw ParseError("a hex type without '):'");
      std::string_view digits = s.substr(4, close - 4);
      // The type is in hex without a prefix: hex(b): gives 11, REG_QWORD. Requiring end to reach
      // the last digit refuses trailing characters, and a type beyond 32 bits sets ec.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), type, 16);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw ParseError("an unreadable value type");
      return ReadHexBytes(s.substr(close + 2));
    }
    throw ParseError("an unknown kind of value data");
  }

  static std::string ReadDword(std::string_view digits, std::uint32_t& type) {
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
    // Fewer than eight digits are accepted, more are not, even if the extra ones are zeros.
    if (digits.empty() || digits.size() > 8 || ec != std::errc() ||
        end != digits.data() + digits.size())
      throw ParseError("an unreadable dword");
    type = REG_DWORD;
    std::string data(4, '\0');
    // Stored lowest byte first whatever the machine's own order: dword:1f becomes the bytes 1f 00
    // 00 00.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return data;
  }

  // Comma-separated byte pairs; a line ending in '\' goes on in the next line.
  std::string ReadHexBytes(std::string_view s) {
    std::string data;
    for (;;) {
      s = TrimRight(TrimLeft(s));
      bool more = !s.empty() && s.back() == '\\';
      if (more) s = TrimRight(s.substr(0, s.size() - 1));
      ReadHexList(s, data);
      if (!more) return data;
      // NextLine and not NextContentLine: inside a continued value a blank line ends the data, and
      // a comment line is an error.
      if (!NextLine(s)) throw ParseError("a continued hex value at the end of the text");
    }
  }

  static void ReadHexList(std::string_view s, std::string& data) {
    while (!s.empty()) {
      // The size is tested first so that a lone last digit is refused without reading past the
      // view.
      int hi = s.size() >= 2 ? HexDigit(s[0]) : -1;
      int lo = s.size() >= 2 ? HexDigit(s[1]) : -1;
      if (hi < 0 || lo < 0) throw ParseError("an unreadable hex byte");
      data.push_back(static_cast<char>(hi * 16 + lo));
      s.remove_prefix(2);
      s = TrimLeft(s);
      if (s.empty()) break;
      if (s.front() != ',') throw ParseError("hex bytes not separated by ','");
      s = TrimLeft(s.substr(1));
      // A trailing comma is accepted on the last line of a value too; two commas in a row fail as
      // an unreadable byte.
      if (s.empty()) break;  // a trailing comma before a continuation
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t lineNumber_ = 0;
  Hive hive_;
  // Points into hive_; null until the first key line, and values before that are refused.
  RegKey* current_ = nullptr;
};

}  // namespace

std::optional<Hive> ParseHive(std::string_view text, std::string_view rootName,
                              std::string* error) {
  // Declared outside the try block so that the handler can still ask it for the line number.
  Parser parser(text, rootName);
  try {
    return parser.Run();
  } catch (const ParseError& e) {
    if (error) *error = "line " + std::to_string(parser.LineNumber()) + ": " + e.what();
    return std::nullopt;
  }
}

}  // namespace registry
