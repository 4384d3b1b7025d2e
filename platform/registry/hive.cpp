/*
 * Keeps a tree of registry keys in memory and finds keys and values without regard to ASCII case.
 * Each key holds its values in a vector in creation order, with a hash index from folded name to
 * place, so whatever adds or removes a value must update both. Subkeys sit in a map ordered by
 * NameLess instead. SplitKeyPath turns a path into names, which FindKey follows until one is
 * missing and MakeKey follows while adding the missing ones.
 */
#include "platform/registry/hive.h"

#include <algorithm>

namespace registry {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

bool NameLess::operator()(std::string_view a, std::string_view b) const {
  // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not plain char is
  // signed.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y));
  });
}

// The pointer leads into values_: appending or deleting a value can invalidate it.
RegValue* RegKey::FindValue(std::string_view name) {
  auto it = index_.find(FoldedName(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

const RegValue* RegKey::FindValue(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindValue(name);
}

void RegKey::SetValue(std::string_view name, std::uint32_t type, std::string data) {
  // The size before the append is the place the new value will take; for a name already indexed,
  // try_emplace leaves the stored place alone.
  auto [it, added] = index_.try_emplace(FoldedName(name), values_.size());
  if (!added) {
    RegValue& v = values_[it->second];
    v.Type = type;  // the first spelling of the name stays, as the registry keeps it
    v.Data = std::move(data);
    return;
  }
  values_.push_back(RegValue{std::string(name), type, std::move(data)});
}

bool RegKey::DeleteValue(std::string_view name) {
  auto it = index_.find(FoldedName(name));
  if (it == index_.end()) return false;
  const std::size_t place = it->second;
  index_.erase(it);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  // Later values have moved down by one: after deleting place 1 of three, the index entry 2
  // becomes 1.
  for (auto& [folded, at] : index_)
    if (at > place) --at;
  return true;
}

RegKey* RegKey::FindSubKey(std::string_view name) {
  auto it = SubKeys.find(name);
  return it == SubKeys.end() ? nullptr : &it->second;
}

const RegKey* RegKey::FindSubKey(std::string_view name) const {
  return const_cast<RegKey*>(this)->FindSubKey(name);
}

RegKey& RegKey::SubKey(std::string_view name) {
  if (RegKey* k = FindSubKey(name)) return *k;
  // Map nodes stay put, so the returned reference survives the adding of other subkeys.
  RegKey& k = SubKeys[std::string(name)];
  k.Name = std::string(name);
  return k;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For A\\B the parts are A, an empty one at 2 that is dropped, and B; start then becomes 5, past
  // the size of 4, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsValidValueName(std::string_view name) {
  // The length is given because the set begins with a NUL, which would otherwise end it at once.
  return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

bool IsValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && IsValidValueName(name) &&
         name.find('\\') == std::string_view::npos;
}

RegKey* Hive::FindKey(const std::vector<std::string>& path) {
  RegKey* key = &Root;
  for (const std::string& name : path) {
    key = key->FindSubKey(name);
    if (!key) return nullptr;
  }
  return key;
}

const RegKey* Hive::FindKey(const std::vector<std::string>& path) const {
  return const_cast<Hive*>(this)->FindKey(path);
}

RegKey& Hive::MakeKey(const std::vector<std::string>& path) {
  RegKey* key = &Root;
  for (const std::string& name : path) key = &key->SubKey(name);
  return *key;
}

}  // namespace registry
