#include "platform/registry/hivefile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "platform/vcl/core/file_io.h"
#include "platform/vcl/core/sysutils.h"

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

// What tells one state of a hive file from another.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const Stamp&) const = default;
};

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Stamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// A file's times move in clock ticks of a few milliseconds: a write in place in the tick in
// which we read it could leave its stamp as it was. Until a reading is that far from the
// file's last change, its text is kept too, and the file read again and compared.
bool SettledBefore(const struct stat& st, std::int64_t readNs) {
  constexpr std::int64_t kTickNs = 50'000'000;
  return Nanoseconds(st.st_mtim) + kTickNs < readNs && Nanoseconds(st.st_ctim) + kTickNs < readNs;
}

std::int64_t RealTimeNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The last reading of each hive file of the process, by path: the hive, or why it cannot be
// read.
struct Reading {
  Stamp stamp;
  std::shared_ptr<const Hive> hive;
  std::string error;
  std::shared_ptr<const std::string> unsettledText;  // the text, while not settled
};
std::mutex g_readingsLock;
std::map<std::string, Reading> g_readings;

std::optional<Reading> KeptReading(const std::string& path, const Stamp& stamp) {
  std::lock_guard<std::mutex> lock(g_readingsLock);
  auto it = g_readings.find(path);
  if (it == g_readings.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second;
}

void KeepReading(const std::string& path, Reading reading) {
  std::lock_guard<std::mutex> lock(g_readingsLock);
  g_readings[path] = std::move(reading);
}

void ForgetReading(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_readingsLock);
  g_readings.erase(path);
}

// Why a file or folder that EntryWritable refused cannot be written.
std::string NotWritable(const std::string& what, const struct stat& st, int err) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return what + " is read-only";
  return what + ": " + std::strerror(err);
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

std::shared_ptr<const Hive> HiveFile::Load(std::string* error) const {
  const std::int64_t readNs = RealTimeNs();
  int err = 0;
  const std::unique_ptr<vcl::TReadFile> file = vcl::TReadFile::Open(path_, err);
  if (!file) {
    if (err == ENOENT || err == ENOTDIR) {
      ForgetReading(path_);
      auto empty = std::make_shared<Hive>();
      empty->RootName = rootName_;
      return empty;
    }
    if (error) *error = vcl::TReadFile::Reason(err);
    return nullptr;
  }
  const Stamp stamp = StampOf(file->Status());
  std::optional<Reading> reading = KeptReading(path_, stamp);
  if (!reading || reading->unsettledText) {
    std::string text;
    if (!file->ReadAll(text, err)) {
      if (error) *error = std::strerror(err);
      return nullptr;
    }
    if (!reading || *reading->unsettledText != text) {
      reading = Reading{stamp, nullptr, {}, nullptr};
      if (std::optional<Hive> hive = ParseHive(text, rootName_, &reading->error))
        reading->hive = std::make_shared<const Hive>(std::move(*hive));
    }
    reading->unsettledText = SettledBefore(file->Status(), readNs)
                                 ? nullptr
                                 : std::make_shared<const std::string>(std::move(text));
    KeepReading(path_, *reading);
  }
  if (!reading->hive && error) *error = reading->error;
  return reading->hive;
}

bool HiveFile::Writable(std::string* why) const {
  std::string dir = directory_;
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      if (why) *why = "the folder " + dir + ": " + std::strerror(errno);
      return false;
    }
    std::string parent = ParentOf(dir);
    if (parent == dir) return false;
    dir = parent;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = dir + " is not a folder";
    return false;
  }
  if (!EntryWritable(dir, st, X_OK)) {
    if (why) *why = NotWritable("the folder " + dir, st, errno);
    return false;
  }
  if (dir != directory_) return true;  // no folder yet, so no file either
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (why) *why = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode) && EntryWritable(path_, st, 0)) return true;
  if (why)
    *why = S_ISREG(st.st_mode) ? NotWritable("the file", st, errno)
                               : vcl::TReadFile::Reason(vcl::TReadFile::kNotRegularFile);
  return false;
}

bool HiveFile::Change(const std::function<bool(Hive&)>& edit) const {
  if (!MakeDirectories(directory_)) return false;
  UniqueFd lock(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) return false;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  vcl::RemoveAbandonedTemporaries(path_);
  // Another process may have saved since our caller looked: start from the file as it is now.
  std::shared_ptr<const Hive> current = Load();
  if (!current) return false;
  Hive hive = *current;
  if (!edit(hive) || !Writable()) return false;
  return Save(std::move(hive));
}

bool HiveFile::Save(Hive hive) const {
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  try {
    vcl::TAtomicFile file(path_, vcl::TAtomicFile::Sync::Durable, mode);
    file.Write(FormatHive(hive));
    const struct stat saved = file.Commit();
    // We wrote it and hold the hive's lock: what the file holds is known without reading it.
    KeepReading(
        path_, Reading{StampOf(saved), std::make_shared<const Hive>(std::move(hive)), {}, nullptr});
    return true;
  } catch (const vcl::EInOutError&) {
    return false;
  }
}

}  // namespace registry
