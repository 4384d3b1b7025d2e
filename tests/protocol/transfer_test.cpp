// STARTTRANS: the image file's bytes, then the close; and every way it cannot be sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/vcl/core/shared_file.h"
#include "station/core/scanjob.h"
#include "tests/protocol/protocol_fixture.h"
#include "tests/support/net_sockets.h"

namespace prototest {
namespace {

namespace fs = std::filesystem;

// Each test writes an image into a directory of its own process, publishes the path and the job
// state, and then asks for the transfer. The process id in the name keeps test programs running
// side by side apart.
class Transfer : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    dir_ = fs::temp_directory_path() / ("quorvix-transfer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The base class stops the server first, so no connection thread is still working with the
    // files when the directory goes.
    ProtocolTest::TearDown();
    fs::remove_all(dir_);
  }
  std::string Put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is handed out. An existing file of that name is overwritten in place.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static void SetImagePath(const std::string& path) {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ImageFilePath = path;
  }
  static std::string RandomBytes(std::size_t n) {
    // The fixed seed gives the same bytes on each run, and a shorter result is a prefix of a
    // longer one. Tests that need two different images therefore use a literal text for the
    // second.
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }
  fs::path dir_;
};

// The first message comes when a transfer begins, the second only when it completes. A failed
// transfer is recognised by the first one standing alone.
const std::vector<std::string> kBothLines = {"Begin an image transfer...127.0.0.1",
                                             "Image transfer is complete...127.0.0.1"};
const std::vector<std::string> kFirstLine = {"Begin an image transfer...127.0.0.1"};

TEST_F(Transfer, SendsTheFileByteForByteThenCloses) {
  const std::string image = RandomBytes(300000);  // several 32768-byte pieces, every byte value
  SetImagePath(Put("sctmp.jpg", image));
  SetJob(true, true, false);
  // Lower case on purpose: the command is matched without regard to case.
  const Exchange ex = Request("starttrans\r\n");
  EXPECT_TRUE(ex.closed && !ex.reset);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 raw bytes; the size is
  // reported instead.
  EXPECT_TRUE(ex.received == image) << "received " << ex.received.size() << " bytes";
  EXPECT_EQ(Log(), kBothLines);
  EXPECT_FALSE(Busy());
  // The file stays; the same id still answers TRANS and the image can be fetched again.
  EXPECT_TRUE(fs::exists(dir_ / "sctmp.jpg"));
  // The text is the id that SetJob used by default, written with ten decimals.
  EXPECT_EQ(Request("GETIMAGE;" + std::string(kJobIdText) + "\n").received, "TRANS\r\n");
  EXPECT_TRUE(Request("STARTTRANS\n").received == image);
}

// The bytes stay after the transfer: the next one sends them without reading the file again.
TEST_F(Transfer, ASecondTransferSendsTheKeptBytesOfTheSameImage) {
  const std::string image = RandomBytes(300000);
  SetImagePath(Put("sctmp.jpg", image));
  SetJob(true, true, false);
  ASSERT_TRUE(Request("STARTTRANS\r\n").received == image);
  // A weak pointer watches the bytes without owning them. A shared one would keep them alive
  // itself, and the check below would prove nothing.
  const std::weak_ptr<const vcl::TSharedFileBytes> first = scanserver::KeptImageBytes();
  ASSERT_FALSE(first.expired()) << "kept after the transfer ended";
  const Exchange again = Request("STARTTRANS\r\n");
  EXPECT_TRUE(again.closed && !again.reset);
  EXPECT_TRUE(again.received == image);
  // The same address means the same object, not merely equal content.
  EXPECT_EQ(scanserver::KeptImageBytes().get(), first.lock().get()) << "the file was read again";
  EXPECT_EQ(Log().size(), 4u);
}

TEST_F(Transfer, TestsNoStateBeforeSending) {
  SetImagePath(Put("sctmp.jpg", "previous image"));
  SetJob(true, false, false);  // still scanning
  // Text after the semicolon does not matter to this command.
  EXPECT_EQ(Request("STARTTRANS;ignored\n").received, "previous image");
  // Completing a transfer clears the busy flag even though the job was set as still scanning.
  EXPECT_FALSE(Busy());
}

TEST_F(Transfer, AnEmptyFileClosesWithNoDataAndCompletes) {
  SetImagePath(Put("sctmp.jpg", ""));
  SetJob(true, true, false);
  const Exchange ex = Request("STARTTRANS\r\n");
  EXPECT_TRUE(ex.closed && !ex.reset);
  EXPECT_EQ(ex.received, "");
  EXPECT_EQ(Log(), kBothLines);
  EXPECT_FALSE(Busy());
}

TEST_F(Transfer, AFileThatCannotBeOpenedSendsNothingAndKeepsTheJob) {
  // The link's target is an ordinary readable file, so an empty reply can be put down to the link
  // itself.
  const std::string target = Put("secret", "not for clients");
  fs::create_symlink(target, dir_ / "link.jpg");
  fs::create_directory(dir_ / "folder.jpg");
  // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes here,
  // so a plain open would hang the connection instead of closing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"no image since start", ""},
               {"deleted", (dir_ / "gone.jpg").string()},
               {"symbolic link", (dir_ / "link.jpg").string()},
               {"folder", (dir_ / "folder.jpg").string()},
               {"FIFO", (dir_ / "fifo.jpg").string()},
               {"device", "/dev/zero"}};
  for (const auto& c : cases) {
    SetImagePath(c.path);
    SetJob(true, true, false);
    const std::size_t logBefore = log_.Lines().size();
    const Exchange ex = Request("STARTTRANS\r\n");
    EXPECT_TRUE(ex.closed) << c.name;
    EXPECT_EQ(ex.received, "") << c.name;
    const std::vector<std::string> all = Log();
    // Keeps just the messages of this case by skipping those logged before it.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(logBefore), all.end()),
              kFirstLine)
        << c.name;
    // SetJob made the job busy again for each case, so this shows that the failed transfer did not
    // end it.
    EXPECT_TRUE(Busy()) << c.name;
  }
}

TEST_F(Transfer, AClientGoneDuringTheTransferLeavesTheJobOpen) {
  // Larger than the loopback buffers, so the server is still sending when the client resets.
  SetImagePath(Put("sctmp.jpg", RandomBytes(32u << 20)));
  SetJob(true, true, false);
  ClientOptions o;
  // Talk resets the connection once at least one byte has arrived, far short of the 33554432 in
  // the file.
  o.readLimit = 1;
  // Talk is used instead of Request because the handler may still be sending when the client
  // returns. The queued steps are run only after the server has stopped.
  const Exchange ex = Talk(port_, "STARTTRANS\r\n", o);
  EXPECT_FALSE(ex.received.empty());
  server_.SetActive(false);  // waits for the connection's thread
  vcl::RunQueuedSteps();
  EXPECT_EQ(Log(), kFirstLine);
  EXPECT_TRUE(Busy());
}

TEST_F(Transfer, ConcurrentTransfersOfOneImageEachGetTheWholeFile) {
  const std::string image = RandomBytes(3u << 20);
  SetImagePath(Put("sctmp.jpg", image));
  SetJob(true, true, false);
  constexpr int kClients = 8;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // reallocates. No lock is needed.
  std::vector<Exchange> got(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { got[i] = Talk(port_, "STARTTRANS\r\n"); });
  for (auto& c : clients) c.join();
  // The queued steps run here, on the test's thread, once all clients have their bytes. Eight
  // transfers then give 16 log lines, two each.
  vcl::RunQueuedSteps();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(got[i].closed && !got[i].reset) << "client " << i;
    EXPECT_TRUE(got[i].received == image) << "client " << i << " got " << got[i].received.size();
  }
  EXPECT_EQ(Log().size(), 2u * kClients);
  EXPECT_FALSE(Busy());
}

// The image is replaced by rename while a transfer of it is under way; its bytes go with the
// last transfer that sends them.
TEST_F(Transfer, ATransferKeepsItsImageWhileTheNextGetsTheNewOne) {
  const std::string old = RandomBytes(32u << 20);  // more than the loopback buffers hold
  const std::string path = Put("sctmp.jpg", old);
  SetImagePath(path);
  SetJob(true, true, false);
  // This client sends its request and then does not read. The socket buffers fill up and hold the
  // server in the middle of the transfer until ReadAll below.
  nettest::TcpClient slow(port_);
  slow.Send("STARTTRANS\r\n");
  ASSERT_TRUE(slow.Readable(std::chrono::milliseconds(5000)));  // sending: the file was read
  const std::weak_ptr<const vcl::TSharedFileBytes> oldBytes = scanserver::KeptImageBytes();
  ASSERT_FALSE(oldBytes.expired());
  // A rename swaps the directory entry and leaves the old file's content untouched, so a transfer
  // already using it can go on. Writing to the same path in place would change the bytes under it.
  fs::rename(Put("next.tmp", "the next scan"), path);
  EXPECT_EQ(Request("STARTTRANS\r\n").received, "the next scan");
  const std::shared_ptr<const vcl::TSharedFileBytes> kept = scanserver::KeptImageBytes();
  ASSERT_NE(kept, nullptr);
  // The slot for kept bytes now holds the new image, which leaves the slow transfer as the one
  // keeping the old bytes alive.
  EXPECT_EQ(kept->Size(), std::string("the next scan").size()) << "the new image is kept";
  EXPECT_FALSE(oldBytes.expired()) << "the slow transfer still sends them";
  const auto first = slow.ReadAll(std::chrono::milliseconds(20000));
  EXPECT_TRUE(first.closed && !first.reset);
  EXPECT_TRUE(first.bytes == old) << "got " << first.bytes.size() << " bytes";
  EXPECT_TRUE(oldBytes.expired()) << "gone with their last transfer";
}

// Written in place (not by this program) while it is sent: the client must not take the
// mixture for the image.
TEST_F(Transfer, AnImageWrittenInPlaceDuringItsTransferEndsWithAReset) {
  const std::string path = Put("sctmp.jpg", RandomBytes(32u << 20));
  SetImagePath(path);
  SetJob(true, true, false);
  // With a private copy the later write could not reach the transfer and no reset would come, so
  // the test has nothing to check in that case.
  if (vcl::ReadSharedFile(path)->HeldAs() != vcl::TSharedFileBytes::Hold::PinnedFile)
    GTEST_SKIP() << "held as a copy here, which a writer cannot change";
  nettest::TcpClient slow(port_);
  slow.Send("STARTTRANS\r\n");
  ASSERT_TRUE(slow.Readable(std::chrono::milliseconds(5000)));
  // Appending changes the very file being sent, unlike the rename in the test above.
  std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
  const auto got = slow.ReadAll(std::chrono::milliseconds(20000));
  // Part of the image has already gone out, so an orderly close would look like a complete file.
  // The reset is what tells the client otherwise.
  EXPECT_TRUE(got.reset);
  server_.SetActive(false);
  vcl::RunQueuedSteps();
  EXPECT_EQ(Log(), kFirstLine);
  EXPECT_TRUE(Busy());
}

// A sysfs attribute says 4096 bytes and ends long before: a read that cannot be completed.
TEST_F(Transfer, AReadErrorSendsNothingAndKeepsTheJob) {
  std::string path;
  for (const char* p : {"/sys/kernel/address_bits", "/sys/kernel/mm/ksm/run", "/sys/power/state"}) {
    struct stat st {};
    // Which attributes exist depends on the kernel and on access rights. The first candidate that
    // is a regular, readable file with a stated size of 4096 is taken.
    if (path.empty() && ::stat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 &&
        ::access(p, R_OK) == 0)
      path = p;
  }
  if (path.empty()) GTEST_SKIP() << "no sysfs attribute to read";
  SetImagePath(path);
  SetJob(true, true, false);
  const Exchange ex = Request("STARTTRANS\r\n");
  // No byte was sent, so an orderly close with no data is enough here, where a change during
  // sending ends in a reset.
  EXPECT_TRUE(ex.closed && !ex.reset);
  EXPECT_EQ(ex.received, "");
  EXPECT_EQ(Log(), kFirstLine);
  EXPECT_TRUE(Busy());
}

}  // namespace
}  // namespace prototest
