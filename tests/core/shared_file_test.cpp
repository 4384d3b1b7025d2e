// Shared file bytes: read whole before use, one copy for readers that overlap, gone with the
// last; links, FIFOs, folders and devices refused; a file that cannot be read whole raises.
// Kept bytes: the next reader of the unchanged file gets them again; a changed, replaced or
// vanished file and a release let them go.
#include "platform/vcl/core/shared_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/e2e_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::shared_ptr<const vcl::TSharedFileBytes>;

std::string Text(const Bytes& b) {
  // The size is passed along so that zero bytes in the data do not end the text.
  return std::string(reinterpret_cast<const char*>(b->Data()), b->Size());
}

// A fixed seed gives the same bytes in each run, so a failure can be repeated.
std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A sysfs attribute: a regular file that reports 4096 bytes and ends long before.
std::string ShortSysfsFile() {
  for (const char* p : {"/sys/kernel/address_bits", "/sys/kernel/mm/ksm/run", "/sys/power/state"}) {
    struct stat st {};
    // The size has to be exactly 4096 for the short read to be certain, and the file must be
    // readable for this user. Where no candidate fits, the caller skips its test.
    if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 && ::access(p, R_OK) == 0)
      return p;
  }
  return "";
}

class SharedFile : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    return tmp_.Put(name, bytes);
  }
  // Replaced as the station does it: a new file renamed over the old one.
  void Replace(const std::string& path, const std::string& bytes) {
    // Written to the same folder as the target, since a rename works within one file system.
    const std::string temp = Put("next.tmp", bytes);
    // The path now names a new file, while readers of the old one keep that file's bytes.
    fs::rename(temp, path);
  }
  testsupport::ScopedTempDir tmp_{"quorvix-shared"};
  // Declared after tmp_, because it is initialised from it.
  const fs::path dir_{tmp_.Path()};
};

TEST_F(SharedFile, ReadersThatOverlapShareOneCopyThatGoesWithTheLast) {
  const std::string image = Noise(300000, 1);
  const std::string path = Put("sctmp.jpg", image);
  Bytes a = vcl::ReadSharedFile(path);
  Bytes b = vcl::ReadSharedFile(path);
  // The same address, not just equal bytes: the second read finds the copy the first reader holds.
  EXPECT_EQ(a.get(), b.get());
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes of noise.
  EXPECT_TRUE(Text(a) == image);
  EXPECT_NE(a->HeldAs(), vcl::TSharedFileBytes::Hold::Empty);
  // A weak pointer does not keep the bytes alive, so it shows whether anything besides the two
  // readers still holds them.
  const std::weak_ptr<const vcl::TSharedFileBytes> seen = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(seen.expired());  // nothing kept once the last reader let go
  EXPECT_TRUE(Text(vcl::ReadSharedFile(path)) == image);
}

// Eight reads of 2 MiB are started on their own threads, so several can arrive while the first is
// still reading; they must get complete bytes and not a part.
TEST_F(SharedFile, ConcurrentReadersGetTheSameWholeBytes) {
  const std::string image = Noise(2 << 20, 2);
  const std::string path = Put("sctmp.jpg", image);
  std::vector<std::future<Bytes>> readers;
  for (int i = 0; i < 8; ++i)
    readers.push_back(std::async(std::launch::async, [&] { return vcl::ReadSharedFile(path); }));
  // Keeps each result until all are compared. If one were released early, a later reader could
  // rightly get a fresh copy at another address.
  std::vector<Bytes> got;
  for (auto& r : readers) got.push_back(r.get());
  for (const Bytes& b : got) {
    EXPECT_EQ(b.get(), got.front().get());  // all held at once: one copy
    EXPECT_TRUE(Text(b) == image);
  }
}

TEST_F(SharedFile, AFileReplacedByRenameIsReadAnewWhileTheOldBytesStay) {
  const std::string path = Put("sctmp.jpg", Noise(100000, 3));
  const Bytes before = vcl::ReadSharedFile(path);
  const std::string old = Text(before);
  Replace(path, "the next scan");
  const Bytes after = vcl::ReadSharedFile(path);
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(Text(after), "the next scan");
  EXPECT_TRUE(Text(before) == old);
  // The check concerns the file that was read, not the path: the old file was replaced but not
  // written to, so it counts as unchanged.
  EXPECT_NO_THROW(before->CheckUnchanged());
}

TEST_F(SharedFile, AFileWrittenInPlaceIsReportedChanged) {
  const std::string path = Put("sctmp.jpg", Noise(100000, 4));
  const Bytes b = vcl::ReadSharedFile(path);
  // A pinned file still shares its bytes with the file on disk, so a write in place can reach
  // them; a copy has nothing to report.
  if (b->HeldAs() != vcl::TSharedFileBytes::Hold::PinnedFile)
    GTEST_SKIP() << "held as a copy, which never changes";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the check.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_THROW(b->CheckUnchanged(), vcl::EInOutError);
}

TEST_F(SharedFile, AnEmptyFileHasNoBytes) {
  const Bytes b = vcl::ReadSharedFile(Put("empty.jpg", ""));
  EXPECT_EQ(b->Size(), 0u);
  EXPECT_EQ(b->HeldAs(), vcl::TSharedFileBytes::Hold::Empty);
}

TEST_F(SharedFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  const std::string target = Put("secret", "not for clients");
  // The target is an ordinary readable file, so it is the link itself that has to be refused.
  fs::create_symlink(target, dir_ / "link.jpg");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.jpg");
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.jpg");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"empty path", ""},
               {"missing", (dir_ / "gone.jpg").string()},
               {"symbolic link", (dir_ / "link.jpg").string()},
               {"dangling link", (dir_ / "dangling.jpg").string()},
               {"FIFO", (dir_ / "fifo.jpg").string()},
               {"folder", (dir_ / "folder.jpg").string()},
               {"device", "/dev/zero"}};
  for (const auto& c : cases) {
    // Reads on a thread of its own, so that wait_for can tell a refusal from a wait.
    auto read = std::async(std::launch::async, [&] { vcl::ReadSharedFile(c.path); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << c.name << " hangs";
    // get() throws the reader's exception again on this thread.
    EXPECT_THROW(read.get(), vcl::EInOutError) << c.name;
  }
}

TEST_F(SharedFile, AFileThatEndsBeforeItsSizeRaises) {
  const std::string path = ShortSysfsFile();
  if (path.empty()) GTEST_SKIP() << "no sysfs attribute to read";
  // The file states 4096 bytes but ends after a few; the shortfall has to raise rather than give a
  // shorter result.
  EXPECT_THROW(vcl::ReadSharedFile(path), vcl::EInOutError);
  EXPECT_THROW(vcl::ReadSharedFile(path), vcl::EInOutError);  // nothing half-read was kept
}

// Where pages may not be locked (no CAP_IPC_LOCK, no lockable memory) the bytes are a copy.
TEST_F(SharedFile, WherePagesCannotBeLockedTheBytesAreACopy) {
  const std::string image = Noise(200000, 5);
  const std::string path = Put("sctmp.jpg", image);
  // The lost capability and the lowered limit would stay with the process, so they are applied in
  // a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(10);
    // Capabilities come in words of 32 bits, so the division picks the word and the remainder the
    // bit. The limit below does not bind a process that holds this capability, so both steps are
    // needed.
    caps[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(11);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) ::_exit(12);
    static char probe[4096];
    // Some builds let mlock succeed regardless; the separate code tells the parent to skip.
    if (::mlock(probe, sizeof probe) == 0) ::_exit(77);  // locking is not enforced (sanitizers)
    try {
      // Each step that fails has its own exit code, by which the parent's message shows where it
      // stopped. _exit leaves without running the exit handlers inherited from the test program.
      const Bytes b = vcl::ReadSharedFile(path);
      if (b->HeldAs() != vcl::TSharedFileBytes::Hold::Copy) ::_exit(13);
      if (Text(b) != image) ::_exit(14);
      std::ofstream(path, std::ios::binary | std::ios::app) << "more";
      // After the append a pinned file would throw here and end in code 15.
      b->CheckUnchanged();  // a copy keeps the bytes as they were read
    } catch (...) {
      ::_exit(15);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mlock is not enforced in this build";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The kept bytes of one file, and what the test holds of them.
class KeptFile : public SharedFile {
 protected:
  std::weak_ptr<const vcl::TSharedFileBytes> ReadAndLetGo(const std::string& path) {
    return kept_.Read(path);
  }
  vcl::TKeptFileBytes kept_;
};

TEST_F(KeptFile, TheNextReaderGetsTheSameBytesWithoutAReadAfterTheLastLetGo) {
  const std::string image = Noise(300000, 6);
  const std::string path = Put("sctmp.jpg", image);
  const auto first = ReadAndLetGo(path);
  ASSERT_FALSE(first.expired()) << "kept after its reader let go";
  const Bytes second = kept_.Read(path);
  EXPECT_EQ(second.get(), first.lock().get());
  EXPECT_TRUE(Text(second) == image);
  EXPECT_EQ(vcl::ReadSharedFile(path).get(), second.get());  // every reader of the file
}

// Whatever the file became since, the next reader gets what it holds now, and the bytes kept
// before go once no reader holds them.
TEST_F(KeptFile, AChangedReplacedOrVanishedFileLetsTheKeptBytesGo) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> change;
    const char* now;  // what a reader gets afterwards; nullptr: the read raises
    bool inPlace = false;
  } cases[] = {
      {"replaced by rename", [this](const std::string& p) { Replace(p, "next scan"); },
       "next scan"},
      {"written in place, the same size",
       [](const std::string& p) {
         std::fstream(p, std::ios::binary | std::ios::in | std::ios::out) << "NEXT";
         const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
         ::utimes(p.c_str(), later);
       },
       "NEXT scan", true},
      {"written in place, its time put back",
       [](const std::string& p) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));  // file times move in ticks
         struct stat st {};
         ::stat(p.c_str(), &st);
         std::fstream(p, std::ios::binary | std::ios::in | std::ios::out) << "NEXT";
         const timespec back[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, p.c_str(), back, 0);  // only the change time tells
       },
       "NEXT scan", true},
      {"deleted", [](const std::string& p) { fs::remove(p); }, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = Put(std::string("sctmp-") + c.name, "prev scan");
    const auto before = ReadAndLetGo(path);
    Bytes transfer = before.lock();  // a transfer of the earlier bytes still under way
    c.change(path);
    if (c.now == nullptr) {
      EXPECT_THROW(kept_.Read(path), vcl::EInOutError) << c.name;
      EXPECT_EQ(kept_.Kept(), nullptr) << c.name;
    } else {
      const Bytes now = kept_.Read(path);
      EXPECT_EQ(Text(now), c.now) << c.name;
      EXPECT_NO_THROW(now->CheckUnchanged()) << c.name << ": its transfers end whole";
      EXPECT_EQ(kept_.Kept(), now) << c.name;
    }
    if (c.inPlace && transfer->HeldAs() == vcl::TSharedFileBytes::Hold::PinnedFile)
      EXPECT_THROW(transfer->CheckUnchanged(), vcl::EInOutError) << c.name;  // it ends cut
    else
      EXPECT_EQ(Text(transfer), "prev scan") << c.name << ": a transfer keeps its bytes";
    transfer.reset();
    EXPECT_TRUE(before.expired()) << c.name << ": gone with their last transfer";
  }
}

TEST_F(KeptFile, AReleaseLetsTheBytesGoOnceNoReaderHoldsThem) {
  const std::string path = Put("sctmp.jpg", Noise(100000, 7));
  const auto idle = ReadAndLetGo(path);
  kept_.Release();
  EXPECT_TRUE(idle.expired());
  Bytes transfer = kept_.Read(path);
  const std::weak_ptr<const vcl::TSharedFileBytes> busy = transfer;
  kept_.Release();
  EXPECT_FALSE(busy.expired()) << "a transfer under way keeps its bytes";
  EXPECT_EQ(kept_.Kept(), nullptr);
  transfer.reset();
  EXPECT_TRUE(busy.expired());
  kept_.Release();  // nothing kept: nothing happens
}

}  // namespace
