#include "platform/registry/registry.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/vcl/core/console.h"
#include "platform/vcl/core/sysutils.h"

namespace registry {

namespace {

// Asking for even one of these rights makes OpenKey insist on a writable hive.
constexpr std::uint32_t kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

[[noreturn]] void Fail(const char* format, std::string_view name) {
  std::string text(format);
  // The format must contain %s; otherwise find returns npos and replace throws std::out_of_range
  // instead.
  text.replace(text.find("%s"), 2, name);
  throw vcl::ERegistryException(text);
}

// The text as a C string would carry it, with its terminating NUL.
std::string TextData(std::string_view text) {
  // Cuts at the first NUL, or takes the whole text if there is none, since npos means up to the
  // end.
  std::string data(text.substr(0, text.find('\0')));
  data.push_back('\0');
  return data;
}

// Says once on standard error why a hive's keys do not open, so that the operator can mend
// the file; the activity log holds only the program's own lines.
void ReportOnce(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.insert(text).second) return;
  }
  vcl::WriteConsoleText(stderr, text + "\n");
}

std::shared_ptr<const Hive> LoadOrReport(const HiveFile& file) {
  std::string why;
  std::shared_ptr<const Hive> hive = file.Load(&why);
  if (!hive)
    ReportOnce("Settings file \"" + file.Path() + "\" cannot be read: " + why +
               ". Its settings are not used, and it is not written.");
  return hive;
}

bool WritableOrReport(const HiveFile& file) {
  std::string why;
  if (file.Writable(&why)) return true;
  ReportOnce("Settings file \"" + file.Path() + "\" cannot be written: " + why +
             ". Its settings are neither read nor stored.");
  return false;
}

}  // namespace

TRegistry::TRegistry() : TRegistry(KEY_ALL_ACCESS) {}

// The folder is read from the environment once, here; later changes to the environment do not
// affect this object.
TRegistry::TRegistry(std::uint32_t access) : access_(access), directory_(HivesDirectory()) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY root) {
  // Setting the same root again keeps the open key. Another root closes it, because the path would
  // then be looked up in the wrong hive.
  if (root == root_) return;
  CloseKey();
  root_ = root;
}

std::optional<HiveFile> TRegistry::File() const {
  std::optional<std::string> name = RootKeyName(root_);
  if (!name) return std::nullopt;
  return HiveFile(directory_, *name);
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  std::optional<HiveFile> file = File();
  if (!file) return false;
  std::vector<std::string> path;
  if ((key.empty() || key.front() != '\\') && current_) path = *current_;
  for (std::string& name : SplitKeyPath(key)) {
    if (!IsValidKeyName(name)) return false;
    path.push_back(std::move(name));
  }
  std::shared_ptr<const Hive> hive = LoadOrReport(*file);
  if (!hive) return false;  // an unreadable hive: none of its keys opens
  bool needsWrite = (access_ & kWriteRights) != 0;
  if (needsWrite && !WritableOrReport(*file)) return false;
  if (!hive->FindKey(path)) {
    if (!canCreate) return false;
    if (!file->Change([&](Hive& h) {
          h.MakeKey(path);
          return true;
        }))
      return false;
  }
  current_ = std::move(path);
  return true;
}

void TRegistry::CloseKey() { current_.reset(); }

std::string TRegistry::CurrentPath() const {
  std::string text;
  if (!current_) return text;
  for (const std::string& name : *current_) {
    // The path has no leading backslash. An open root gives an empty text, just as no open key
    // does.
    if (!text.empty()) text += '\\';
    text += name;
  }
  return text;
}

// The result points into the given hive, which must outlive it.
const RegKey* TRegistry::FindCurrent(const Hive& hive) const {
  return current_ ? hive.FindKey(*current_) : nullptr;
}

std::shared_ptr<const Hive> TRegistry::LoadForRead(std::string_view name) const {
  std::optional<HiveFile> file = File();
  if (!file) return nullptr;
  std::shared_ptr<const Hive> hive = LoadOrReport(*file);
  if (!hive) Fail("Failed to get data for '%s'", name);
  return hive;
}

std::optional<RegValue> TRegistry::ReadValue(std::string_view name) const {
  if (!current_) return std::nullopt;
  std::shared_ptr<const Hive> hive = LoadForRead(name);
  const RegKey* key = hive ? FindCurrent(*hive) : nullptr;
  const RegValue* value = key ? key->FindValue(name) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

bool TRegistry::ValueExists(std::string_view name) const {
  try {
    return ReadValue(name).has_value();
  } catch (const vcl::ERegistryException&) {
    return false;
  }
}

std::string TRegistry::ReadString(std::string_view name) const {
  std::optional<RegValue> value = ReadValue(name);
  // Comes before the type check, so empty data of any type reads as an empty text.
  if (!value || value->Data.empty()) return {};
  if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
    Fail("Invalid data type for '%s'", name);
  return value->Data.substr(0, value->Data.find('\0'));
}

std::int32_t TRegistry::ReadInteger(std::string_view name) const {
  std::optional<RegValue> value = ReadValue(name);
  if (!value) Fail("Failed to get data for '%s'", name);
  if (value->Type != REG_DWORD || value->Data.size() != 4) Fail("Invalid data type for '%s'", name);
  std::uint32_t n = 0;
  // The bytes 01 02 00 00 give 0x0201, which is 513; ff ff ff ff becomes -1 in the cast below.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value->Data[i]);
  return static_cast<std::int32_t>(n);
}

void TRegistry::WriteValue(std::string_view name, std::uint32_t type, std::string bytes) {
  std::optional<HiveFile> file = File();
  // The order matters: current_ is tested before the lambda dereferences it, and no file is
  // touched when the right is missing or the name invalid.
  bool saved = current_ && file && (access_ & KEY_SET_VALUE) && IsValidValueName(name) &&
               file->Change([&](Hive& hive) {
                 RegKey* key = hive.FindKey(*current_);
                 if (!key) return false;  // deleted since it was opened
                 key->SetValue(name, type, std::move(bytes));
                 return true;
               });
  if (!saved) Fail("Failed to set data for '%s'", name);
}

void TRegistry::WriteString(std::string_view name, std::string_view text) {
  WriteValue(name, REG_SZ, TextData(text));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view text) {
  WriteValue(name, REG_EXPAND_SZ, TextData(text));
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  std::string data(4, '\0');
  auto n = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  WriteValue(name, REG_DWORD, std::move(data));
}

void TRegistry::WriteBinaryData(std::string_view name, std::string_view bytes) {
  // The bytes are kept whole, inner NULs included, and no terminator is added.
  WriteValue(name, REG_BINARY, std::string(bytes));
}

bool TRegistry::DeleteValue(std::string_view name) {
  std::optional<HiveFile> file = File();
  if (!current_ || !file || !(access_ & KEY_SET_VALUE)) return false;
  return file->Change([&](Hive& hive) {
    RegKey* key = hive.FindKey(*current_);
    // A missing key or value returns false, which makes Change leave the file unsaved.
    return key && key->DeleteValue(name);
  });
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  std::optional<HiveFile> file = File();
  std::shared_ptr<const Hive> hive = (current_ && file) ? file->Load() : nullptr;
  if (const RegKey* key = hive ? FindCurrent(*hive) : nullptr)
    for (const RegValue& v : key->Values()) names.push_back(v.Name);
  return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  std::optional<HiveFile> file = File();
  std::shared_ptr<const Hive> hive = (current_ && file) ? file->Load() : nullptr;
  if (const RegKey* key = hive ? FindCurrent(*hive) : nullptr)
    for (const auto& [name, sub] : key->SubKeys) names.push_back(sub.Name);
  return names;
}

}  // namespace registry
