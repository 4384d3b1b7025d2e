// One registry hive in memory (a root key and its tree), and its REGEDIT4 text form.
// Pure data: no files, no locks. Any thread, one object per thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace registry {

// Value types, as the registry numbers them.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// ASCII-only case folding: key and value names compare this way.
bool NamesEqual(std::string_view a, std::string_view b);
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegValue {
  std::string Name;  // empty: the key's default value
  std::uint32_t Type = REG_NONE;
  std::string Data;  // the raw bytes; REG_SZ text includes its terminating NUL
};

// A key: its values in the order they were created, found by name through an index.
class RegKey {
 public:
  std::string Name;  // as it was created
  std::map<std::string, RegKey, NameLess> SubKeys;

  const std::vector<RegValue>& Values() const { return values_; }
  RegValue* FindValue(std::string_view name);
  const RegValue* FindValue(std::string_view name) const;
  // Replaces the value's type and data, or appends a new value.
  void SetValue(std::string_view name, std::uint32_t type, std::string data);
  bool DeleteValue(std::string_view name);
  RegKey* FindSubKey(std::string_view name);
  const RegKey* FindSubKey(std::string_view name) const;
  RegKey& SubKey(std::string_view name);  // made when missing

 private:
  std::vector<RegValue> values_;
  std::unordered_map<std::string, std::size_t> index_;  // folded name -> place in values_
};

// A key path split into its names; empty parts (leading, doubled or trailing backslashes)
// are dropped, so "" and "\" name the root itself.
std::vector<std::string> SplitKeyPath(std::string_view path);

// A name the text form can carry: no NUL, CR or LF; key names also no backslash and at
// most 255 characters.
bool IsValidKeyName(std::string_view name);
bool IsValidValueName(std::string_view name);

struct Hive {
  std::string RootName;  // "HKEY_LOCAL_MACHINE", ...
  RegKey Root;

  RegKey* FindKey(const std::vector<std::string>& path);
  const RegKey* FindKey(const std::vector<std::string>& path) const;
  RegKey& MakeKey(const std::vector<std::string>& path);  // makes the missing keys
};

// The REGEDIT4 text of a hive: lines end in CR LF; every key is written with its root, parents
// before children, so empty keys survive a round trip. A REG_SZ that cannot be written as a
// quoted string (no terminating NUL, an inner NUL, a CR or LF) is written as hex(1):.
std::string FormatHive(const Hive& hive);

// Reads the text of a hive of the given root; LF alone ends a line too. An empty text is an
// empty hive. Anything else that is not a well-formed REGEDIT4 text of that root gives nullopt
// and, when asked for, the line and reason in `error`.
std::optional<Hive> ParseHive(std::string_view text, std::string_view rootName,
                              std::string* error = nullptr);

}  // namespace registry
