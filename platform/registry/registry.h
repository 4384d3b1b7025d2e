// TRegistry: the class library's registry wrapper over the hive files (hivefile.h).
// One object is used by one thread at a time (the program's object: the main thread).
// Errors are vcl::ERegistryException.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/hivefile.h"

namespace registry {

// Access rights.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t KEY_READ = 0x00020019;
inline constexpr std::uint32_t KEY_WRITE = 0x00020006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0x000F003F;

class TRegistry {
 public:
  // Root key HKEY_CURRENT_USER, access KEY_ALL_ACCESS, no open key; hives in HivesDirectory().
  TRegistry();
  explicit TRegistry(std::uint32_t access);
  ~TRegistry();  // closes the current key
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return root_; }
  // The same root again does nothing; a different one closes the current key first.
  void SetRootKey(HKEY root);
  std::uint32_t Access() const { return access_; }
  void SetAccess(std::uint32_t access) { access_ = access; }

  // Opens a key, absolute with a leading backslash, else below the current key (or the root).
  // With canCreate the missing keys on the path are made. Asks for the object's access: an
  // access with any write right needs a writable hive. True when the key is open; it is then
  // the current key. On failure false, and the current key stays as it was.
  bool OpenKey(std::string_view key, bool canCreate);
  // Closes the current key, if any. Changes are already saved.
  void CloseKey();
  bool HasCurrentKey() const { return current_.has_value(); }
  // The current key's path below the root, names joined with '\' (empty at the root).
  std::string CurrentPath() const;

  // Values of the current key. Names compare without regard to ASCII case.
  bool ValueExists(std::string_view name) const;
  // REG_SZ or REG_EXPAND_SZ (as stored, unexpanded): the text up to its first NUL. A missing
  // value, one without data, or no open key: the empty text. Another type holding data:
  // "Invalid data type for '%s'". A hive that cannot be read: "Failed to get data for '%s'".
  std::string ReadString(std::string_view name) const;
  // A REG_DWORD. Missing: "Failed to get data for '%s'"; another type: "Invalid data type...".
  std::int32_t ReadInteger(std::string_view name) const;
  // The raw type and bytes; nullopt when missing. "Failed to get data" when unreadable.
  std::optional<RegValue> ReadValue(std::string_view name) const;

  // Each write replaces the value whatever its type and is saved at once; a failure (no open
  // key, no write access, a name the hive cannot hold, a hive that cannot be read or
  // written) raises "Failed to set data for '%s'" and leaves the value as it was.
  void WriteString(std::string_view name, std::string_view text);                 // REG_SZ
  void WriteExpandString(std::string_view name, std::string_view text);           // REG_EXPAND_SZ
  void WriteInteger(std::string_view name, std::int32_t value);                   // REG_DWORD
  void WriteBinaryData(std::string_view name, std::string_view bytes);            // REG_BINARY
  void WriteValue(std::string_view name, std::uint32_t type, std::string bytes);  // any type

  // False when the value is missing (no error) or cannot be deleted.
  bool DeleteValue(std::string_view name);

  // The names below the current key (or none), in the hive's order.
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

 private:
  std::optional<HiveFile> File() const;
  const RegKey* FindCurrent(const Hive& hive) const;
  std::shared_ptr<const Hive> LoadForRead(std::string_view name) const;

  HKEY root_ = HKEY_CURRENT_USER;
  std::uint32_t access_ = KEY_ALL_ACCESS;
  std::string directory_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace registry
