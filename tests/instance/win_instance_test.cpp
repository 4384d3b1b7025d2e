// The single-instance platform: registered message numbers, named mutexes, the session folder
// and broadcast posting between listeners.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win/instance.h"
#include "tests/support/e2e_process.h"

namespace {

namespace fs = std::filesystem;

// A private session folder for each test, as the XDG runtime folder of a log-on.
class Session : public ::testing::Test {
 protected:
  // Keeps the old value as an optional because unset and empty are different states: TearDown puts
  // the first back with unsetenv and the second with setenv. The variable belongs to the whole
  // test process, so leaving it changed would reach later tests.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::chmod(dir.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
      names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::ScopedTempDir dir{"qvx-win"};

 private:
  std::optional<std::string> saved_;
};

TEST(RegisteredMessage, TheSameNameGivesTheSameNumberInTheRegisteredRange) {
  const win::UINT a = win::RegisterWindowMessageA("QuorvixServer");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegisterWindowMessageA("QuorvixServer"), a);
  EXPECT_EQ(win::RegisterWindowMessageA("QUORVIXSERVER"), a);  // names ignore case
  EXPECT_EQ(win::RegisterWindowMessageA("quorvixserver"), a);
  std::set<win::UINT> numbers;
  for (int i = 0; i < 200; ++i) {
    const win::UINT n = win::RegisterWindowMessageA(("Message" + std::to_string(i)).c_str());
    EXPECT_GE(n, 0xC000u);
    EXPECT_LE(n, 0xFFFFu);
    numbers.insert(n);
  }
  // The range 0xC000 to 0xFFFF holds 16384 numbers. Among 200 evenly spread names there are 19900
  // pairs, so about one collision (19900 / 16384) is to be expected; the bound leaves room for a
  // few and still catches names that bunch together.
  EXPECT_GT(numbers.size(), 190u);  // different names spread over the range
  EXPECT_NE(win::RegisterWindowMessageA("QuorvixServer2"), a);
}

TEST(RegisteredMessage, NoNameIsAnError) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    // Cleared first, so that the code read below must have been set by this call. The other tests
    // that do this have the same reason.
    win::SetLastError(0);
    EXPECT_EQ(win::RegisterWindowMessageA(name), 0u);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

TEST_F(Session, ANewMutexIsOwnedAndASecondCreationFindsItExisting) {
  win::HANDLE first = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::HANDLE second = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  ASSERT_NE(second, nullptr);
  // A name that exists still gives a valid handle; only the last error tells the caller that it
  // came second, so it must be read before another call replaces it.
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::HANDLE other = win::CreateMutexA(nullptr, true, "AnotherMutex");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  // Closing the second handle must not free the name, which the next creation checks while the
  // first is still open.
  EXPECT_TRUE(win::CloseHandle(second));
  EXPECT_TRUE(win::CloseHandle(other));
  // Still there while the creator's handle is open.
  win::HANDLE third = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(win::CloseHandle(third));
  EXPECT_TRUE(win::CloseHandle(first));
  // Closing the last handle ended it: it is made anew.
  win::HANDLE again = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_TRUE(win::CloseHandle(again));
}

TEST_F(Session, AMutexOfAnotherProcessExistsUntilThatProcessEnds) {
  win::HANDLE mine = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  ASSERT_NE(mine, nullptr);
  // The block runs in a child process, whose exit code is the only result that comes back: 0
  // stands for a handle together with ERROR_ALREADY_EXISTS.
  EXPECT_EXIT(
      {
        win::HANDLE h = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
        std::exit(h != nullptr && win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Released here so that the next child can take the name as its first owner.
  win::CloseHandle(mine);
  // A process that took the mutex and died without closing it leaves only a stale file.
  EXPECT_EXIT(
      {
        win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child left through _exit, which runs no exit handlers, so the file is still there. The
  // creation below nevertheless reports a new mutex: the file's presence alone does not mean that
  // the name is held.
  EXPECT_TRUE(fs::exists(dir.Path() + "/MutexQuorvixServer"));
  win::HANDLE next = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::CloseHandle(next);
}

TEST_F(Session, AnUnnamedMutexIsPrivateToItsHandle) {
  win::HANDLE a = win::CreateMutexA(nullptr, true, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::HANDLE b = win::CreateMutexA(nullptr, true, "");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Null and the empty string both mean unnamed, and neither leaves a file in the session folder
  // where another process could find it.
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(win::CloseHandle(a));
  EXPECT_TRUE(win::CloseHandle(b));
}

TEST_F(Session, ANameThatIsNoFileNameIsRefused) {
  // One more than the 255 bytes a Linux file name may have. The other names would lead out of the
  // session folder or into a subfolder, or stand for a directory itself.
  const std::string tooLong(256, 'm');
  for (const char* name : {"a/b", "../MutexQuorvixServer", ".", "..", tooLong.c_str()}) {
    win::SetLastError(0);
    EXPECT_EQ(win::CreateMutexA(nullptr, true, name), nullptr) << name;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME) << name;
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(Session, AMutexFileThatCannotBeOpenedCountsAsFailure) {
  fs::create_directory(dir.Path() + "/MutexQuorvixServer");  // in the way of the file
  EXPECT_EQ(win::CreateMutexA(nullptr, true, "MutexQuorvixServer"), nullptr);
  // The name is valid here, so the error differs from that of a refused name. The null handle also
  // sets it apart from an existing mutex, which comes with a handle.
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST_F(Session, ALinkInPlaceOfTheMutexFileIsNotFollowed) {
  const std::string target = dir.Path() + "/elsewhere";
  // The link's target does not exist. An open that followed the link and created the file would
  // make it, which is what the last check looks for.
  ASSERT_EQ(::symlink(target.c_str(), (dir.Path() + "/MutexQuorvixServer").c_str()), 0);
  EXPECT_EQ(win::CreateMutexA(nullptr, true, "MutexQuorvixServer"), nullptr);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Session, OnlyHandlesMadeHereCanBeClosed) {
  int notAHandle = 0;
  // The second value is a non-null pointer to something else, so a check for null alone would not
  // be enough to refuse it.
  for (win::HANDLE h : {static_cast<win::HANDLE>(nullptr), static_cast<win::HANDLE>(&notAHandle)}) {
    EXPECT_FALSE(win::CloseHandle(h));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  }
  win::HANDLE h = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");
  EXPECT_TRUE(win::CloseHandle(h));
  EXPECT_FALSE(win::CloseHandle(h));  // twice
}

TEST_F(Session, WithoutARuntimeFolderAPrivateFolderUnderTmpIsUsed) {
  const std::string expected = "/tmp/quorvix-" + std::to_string(::geteuid());
  const std::string shared = dir.Sub("shared");
  ::chmod(shared.c_str(), 0777);  // others could take our names first
  // Four values that must all lead to the fallback: unset, empty, a folder that does not exist,
  // and one that exists but is writable by everyone.
  for (const char* value :
       {static_cast<const char*>(nullptr), "", "/nonexistent/run", shared.c_str()}) {
    if (value) {
      setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(win::SessionDirectory(), expected) << (value ? value : "(unset)");
  }
  struct stat st {};
  // lstat does not follow links, so a link at this path would fail the directory check even if it
  // pointed to a proper folder.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Octal 077 selects the rights of group and others: 0700 & 077 is 0 and passes, while 0750 & 077
  // is 050 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// What arrives at a listener, read without blocking.
std::vector<win::PostedMessage> Drain(win::MessageListener& l) {
  std::vector<win::PostedMessage> got;
  while (auto m = l.Receive()) got.push_back(*m);
  return got;
}

TEST_F(Session, ABroadcastReachesEveryListenerOnce) {
  auto a = win::MessageListener::Open();
  auto b = win::MessageListener::Open();
  ASSERT_TRUE(a && b);
  // Both listeners live in this one process, so the process id alone cannot make their paths
  // different.
  EXPECT_NE(a->Path(), b->Path());
  EXPECT_TRUE(win::PostMessageA(win::HWND_BROADCAST, 0xC123, 7, -9));
  for (auto* l : {a.get(), b.get()}) {
    const auto got = Drain(*l);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, 0xC123u);
    EXPECT_EQ(got[0].wParam, 7u);
    // A negative value shows that the sign survives the trip through the socket.
    EXPECT_EQ(got[0].lParam, -9);
    EXPECT_EQ(got[0].hwnd, win::HWND_BROADCAST);
  }
  // Copied before the reset, because the listener can no longer be asked for its path afterwards.
  const std::string path = a->Path();
  a.reset();
  EXPECT_FALSE(fs::exists(path));  // a listener that ends removes its socket
}

TEST_F(Session, ABroadcastWithNobodyListeningStillSucceeds) {
  // The result says nothing about delivery: a caller cannot learn from it whether anyone was
  // listening.
  EXPECT_TRUE(win::PostMessageA(win::HWND_BROADCAST, 0xC123, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
}

TEST_F(Session, PostingToAWindowOfAnotherProgramIsNotPossible) {
  EXPECT_FALSE(win::PostMessageA(0x1234, 0xC123, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
}

// The socket of a program that died stays behind; the next broadcast removes it, and leaves
// alone what is no socket.
TEST_F(Session, ABroadcastRemovesTheSocketsOfEndedPrograms) {
  // Named like a listener's socket, so that the broadcast takes it for one and tries to deliver to
  // it.
  const std::string stale = dir.Path() + "/wnd-99999-0000000000000000.sock";
  {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    // Binding is what creates the file, and closing the descriptor does not remove it; this leaves
    // the same trace as a program that died.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  // Fits the name pattern too but is a regular file, so the name alone must not be enough for
  // removal.
  const std::string notASocket = dir.Path() + "/wnd-1-1.sock";
  std::ofstream(notASocket) << "x";
  auto live = win::MessageListener::Open();
  ASSERT_TRUE(live);
  EXPECT_TRUE(win::PostMessageA(win::HWND_BROADCAST, 0xC200, 0, 0));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(notASocket));
  // Meeting the dead socket and the plain file did not keep the broadcast from the live listener,
  // nor make it post twice.
  EXPECT_EQ(Drain(*live).size(), 1u);
}

TEST_F(Session, DatagramsOfAnotherFormAreSkipped) {
  auto l = win::MessageListener::Open();
  ASSERT_TRUE(l);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, l->Path().c_str());
  auto send = [&](const std::string& bytes) {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  };
  // A valid datagram has 24 bytes and begins with the mark. The four sent here are empty, the mark
  // alone, 24 bytes without the mark, and 4 + 21 = 25 bytes.
  send("");
  send("QWM1");
  send(std::string(24, 'x'));            // right size, wrong mark
  send("QWM1" + std::string(21, '\0'));  // one byte too many
  EXPECT_TRUE(Drain(*l).empty());
  win::PostMessageA(win::HWND_BROADCAST, 0xC300, 1, 2);
  const auto got = Drain(*l);
  // Also shows that one Receive call skips all the bad datagrams in a row. If it stopped at each
  // of them, the first Drain would have removed only one and this one would have ended at the
  // next, with nothing received.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, 0xC300u);
  ::close(fd);
}

TEST_F(Session, AFolderPathTooLongForASocketGivesNoListener) {
  // A Unix socket path has room for 108 bytes on Linux. The folder alone reaches at least 120, so
  // no socket name can fit in it.
  std::string deep = dir.Path();
  while (deep.size() < 120) deep += "/deeper";
  fs::create_directories(deep);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_EQ(win::MessageListener::Open(), nullptr);
  // The broadcast still succeeds in a folder that can hold no listener, just as it does when
  // nobody listens.
  EXPECT_TRUE(win::PostMessageA(win::HWND_BROADCAST, 0xC123, 0, 0));
  win::HANDLE h = win::CreateMutexA(nullptr, true, "MutexQuorvixServer");  // the mutex still works
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::CloseHandle(h);
}

}  // namespace
