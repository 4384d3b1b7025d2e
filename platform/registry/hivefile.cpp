#include "platform/registry/hivefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace registry {

namespace {

// Owner of a file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDirectory() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Write permission as the system grants it, and at least one write bit in the mode, so that a
// file made read-only stays read-only for a superuser too.
bool EntryWritable(const std::string& path, const struct stat& st, int extra) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
         ::access(path.c_str(), W_OK | extra) == 0;
}

bool MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = ParentOf(dir);
  if (parent != dir && !MakeDirectories(parent)) return false;
  return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

bool ReadWholeFile(const std::string& path, std::string& out, int& err) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    err = errno;
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A name of a temporary file of the hive: "<hive>.<pid>.XXXXXX" as written now, or
// "<hive>.XXXXXX" as earlier versions wrote it (six letters or digits from mkostemp).
bool IsTemporaryName(const std::string& name, const std::string& hiveName) {
  if (name.size() <= hiveName.size() + 1 ||
      name.compare(0, hiveName.size() + 1, hiveName + ".") != 0)
    return false;
  std::string rest = name.substr(hiveName.size() + 1);
  const std::size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    const std::string pid = rest.substr(0, dot);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    rest = rest.substr(dot + 1);
  }
  return rest.size() == 6 &&
         std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Removes one temporary file whose writer is gone. A writer holds its file's flock from
// creation to rename, and writes only while it holds the hive's lock as we do now; a file
// that an earlier version wrote (no flock) was left by a writer who has gone, since that
// writer held the hive's lock too. The pid in the name is not trusted (pids are reused).
void RemoveIfStale(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {
  }, now{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer is still at work
  // Still the same file at that name, not one put there meanwhile.
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    ::unlink(path.c_str());
}

}  // namespace

std::optional<std::string> RootKeyName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    case HKEY_PERFORMANCE_DATA:
      return "HKEY_PERFORMANCE_DATA";
    case HKEY_CURRENT_CONFIG:
      return "HKEY_CURRENT_CONFIG";
    case HKEY_DYN_DATA:
      return "HKEY_DYN_DATA";
    default:
      return std::nullopt;
  }
}

std::string HivesDirectory() {
  std::string dir = EnvOrEmpty("REGISTRY_HIVES_DIR");
  if (!dir.empty()) return dir;
  std::string data = EnvOrEmpty("XDG_DATA_HOME");
  if (data.empty()) data = HomeDirectory() + "/.local/share";
  return data + "/QuorvixServer/registry";
}

HiveFile::HiveFile(std::string directory, std::string rootName)
    : directory_(std::move(directory)),
      rootName_(std::move(rootName)),
      path_(directory_ + "/" + rootName_ + ".reg") {}

std::optional<Hive> HiveFile::Load(std::string* error) const {
  std::string text;
  int err = 0;
  if (!ReadWholeFile(path_, text, err)) {
    if (err == ENOENT || err == ENOTDIR) return ParseHive("", rootName_);
    if (error) *error = path_ + ": cannot be read (errno " + std::to_string(err) + ")";
    return std::nullopt;
  }
  std::string why;
  std::optional<Hive> hive = ParseHive(text, rootName_, &why);
  if (!hive && error) *error = path_ + ": " + why;
  return hive;
}

bool HiveFile::Writable() const {
  std::string dir = directory_;
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    std::string parent = ParentOf(dir);
    if (parent == dir) return false;
    dir = parent;
  }
  if (!S_ISDIR(st.st_mode) || !EntryWritable(dir, st, X_OK)) return false;
  if (dir != directory_) return true;  // no folder yet, so no file either
  if (::stat(path_.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && EntryWritable(path_, st, 0);
}

bool HiveFile::Change(const std::function<bool(Hive&)>& edit) const {
  if (!MakeDirectories(directory_)) return false;
  UniqueFd lock(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) return false;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  RemoveStaleTemporaries();
  // Another process may have saved since our caller looked: start from the file as it is now.
  std::optional<Hive> hive = Load();
  if (!hive || !edit(*hive) || !Writable()) return false;
  return Save(FormatHive(*hive));
}

void HiveFile::RemoveStaleTemporaries() const {
  DIR* dir = ::opendir(directory_.c_str());
  if (dir == nullptr) return;
  const std::string hiveName = rootName_ + ".reg";
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir))
    if (IsTemporaryName(e->d_name, hiveName)) stale.push_back(directory_ + "/" + e->d_name);
  ::closedir(dir);
  for (const std::string& path : stale) RemoveIfStale(path);
}

bool HiveFile::Save(const std::string& text) const {
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The pid tells whose file it is; the flock, held until the rename, that its writer lives.
  std::string tmp = path_ + "." + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool ok = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && WriteAll(fd.get(), text) &&
            ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  if (!ok || ::rename(name.data(), path_.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  ::close(fd.release());  // written and synced: nothing of the file is lost here
  // The rename itself reaches the disk with the folder.
  UniqueFd dirFd(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return true;
}

}  // namespace registry
