// Sending a file's shared bytes: exactly its bytes after what was collected, and a handler
// that fails once they went out ends the connection with a reset, never like a whole file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/vcl/core/shared_file.h"
#include "tests/indy/tcp_fixture.h"

namespace indytest {
namespace {

using nettest::TcpClient;
namespace fs = std::filesystem;

class FileBytesTest : public TcpServerTest {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("quorvix-filebytes-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    // The server goes first: its release waits for connection threads, whose handlers may still be
    // reading the file. remove accepts a path that does not exist, as in the test that never calls
    // Put.
    server.reset();
    fs::remove(path_);
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before a handler opens it.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  fs::path path_;
};

// From i * 131 alone, bytes 0 and 256 would both be 0; i / 251 adds 1 at 256, so the pattern does
// not simply repeat every 256 bytes and a piece lost, doubled or moved tends to show.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST_F(FileBytesTest, SendsTheBytesAfterWhatWasCollected) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
    const std::string image = Pattern(size);
    Put(image);
    Start([&](indy::TIdPeerThread& t) {
      t.Connection.OpenWriteBuffer(-1);
      t.Connection.WriteLn("HEAD");
      t.Connection.WriteFileBytes(*vcl::ReadSharedFile(path_.string()));
      t.Connection.WriteLn("TAIL");  // collected again, sent at the close
      t.Connection.CloseWriteBuffer();
    });
    TcpClient client(port);
    const auto got = client.ReadAll();
    EXPECT_TRUE(got.closed && !got.reset) << size;
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not 3 MiB of data.
    EXPECT_TRUE(got.bytes == "HEAD\r\n" + image + "TAIL\r\n")
        << size << " bytes: got " << got.bytes.size();
    server.reset();
  }
}

TEST_F(FileBytesTest, AFailureAfterTheBytesResetsTheConnection) {
  Put(Pattern(100000));
  Start([&](indy::TIdPeerThread& t) {
    t.Connection.WriteFileBytes(*vcl::ReadSharedFile(path_.string()));
    // By now the client may hold all 100000 bytes, and as no length was sent with them, the kind
    // of close is all that tells it something failed.
    throw std::runtime_error("found wrong after sending");
  });
  TcpClient client(port);
  const auto got = client.ReadAll();
  EXPECT_TRUE(got.reset) << "a failed transfer must not end like a complete one";
}

TEST_F(FileBytesTest, AFailureBeforeAnyBytesClosesGracefully) {
  Start([&](indy::TIdPeerThread& t) {
    t.Connection.ReadLn();
    throw std::runtime_error("cannot open");
  });
  TcpClient client(port);
  client.Send("STARTTRANS\n");
  const auto got = client.ReadAll();
  EXPECT_TRUE(got.closed && !got.reset);
  EXPECT_EQ(got.bytes, "");
}

TEST_F(FileBytesTest, SwitchOffCutsASendingFileWithAReset) {
  const std::size_t total = 64u << 20;  // far more than the socket buffers hold
  Put(std::string(total, 'x'));
  Start([&](indy::TIdPeerThread& t) {
    try {
      record.Add("sending");
      t.Connection.WriteFileBytes(*vcl::ReadSharedFile(path_.string()));
      record.Add("all sent");
    } catch (const indy::EIdException&) {
      record.Add("cut");
      throw;
    }
  });
  TcpClient client(port);
  record.WaitFor(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the buffers fill
  // The handler is blocked in WriteFileBytes, since the client has read nothing yet. Switching off
  // breaks that call, which raises and records "cut" as the second event after "sending".
  server->SetActive(false);
  EXPECT_EQ(record.WaitFor(2).at(1), "cut");
  const auto got = client.ReadAll(std::chrono::milliseconds(10000));
  EXPECT_LT(got.bytes.size(), total);
  EXPECT_TRUE(got.reset);
}

}  // namespace
}  // namespace indytest
