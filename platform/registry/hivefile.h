// Hive files: one REGEDIT4 text file per root key in the hives folder, changed atomically under
// an inter-process lock. Any thread; every call opens and closes its own files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry/hive.h"

namespace registry {

// Root keys, as the registry numbers them.
using HKEY = std::uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// "HKEY_LOCAL_MACHINE" and so on; nullopt for a number that names no root.
std::optional<std::string> RootKeyName(HKEY root);

// The folder of the hive files, read from the environment at each call: $REGISTRY_HIVES_DIR,
// else ${XDG_DATA_HOME:-$HOME/.local/share}/QuorvixServer/registry.
std::string HivesDirectory();

// One hive's file. What a file holds is read and parsed once and shared by every HiveFile of
// the process until the file changes (another inode, size, modification or change time).
class HiveFile {
 public:
  HiveFile(std::string directory, std::string rootName);

  const std::string& Path() const { return path_; }
  const std::string& RootName() const { return rootName_; }

  // The hive as its file holds it now; a missing file is an empty hive. Null when the file
  // cannot be read or parsed, with the reason in `error` when asked for ("line 3: ..." for a
  // text it cannot read, else why the file cannot be read).
  std::shared_ptr<const Hive> Load(std::string* error = nullptr) const;

  // Whether a change could be saved: the folder (or, while it does not exist, the folder that
  // would hold it) and the file, if any, are writable. A file or folder with no write
  // permission bit at all counts as read-only also for a superuser. The reason comes in `why`.
  bool Writable(std::string* why = nullptr) const;

  // Re-reads the hive under the lock, applies `edit` to a copy and saves the result
  // atomically and durably. Nothing is saved, and false comes back, when the hive cannot be
  // read or parsed, `edit` returns false, or the save fails. Under the lock it first removes
  // the hive's temporary files whose writers are gone (killed mid-write).
  bool Change(const std::function<bool(Hive&)>& edit) const;

 private:
  bool Save(Hive hive) const;

  std::string directory_;
  std::string rootName_;
  std::string path_;
};

}  // namespace registry
