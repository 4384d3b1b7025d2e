// The write buffer and stream writing of a connection.
#include <algorithm>

#include "tests/indy/tcp_fixture.h"

namespace indytest {
namespace {

using nettest::TcpClient;

// A stream that can claim more bytes than it holds and remembers its largest read.
class TestStream : public vcl::TStream {
 public:
  // A negative claimedSize makes Size report the real size; 0 or more is reported as given, so
  // 50000 over 40000 bytes makes a stream that runs dry early.
  explicit TestStream(std::string data, std::int64_t claimedSize = -1)
      : data_(std::move(data)), claimed_(claimedSize) {}
  std::int64_t Size() const override {
    return claimed_ >= 0 ? claimed_ : static_cast<std::int64_t>(data_.size());
  }
  std::int64_t Position() const override { return pos_; }
  void Seek(std::int64_t pos) override { pos_ = pos; }
  std::size_t Read(void* buffer, std::size_t count) override {
    // Records the amount asked for, not the amount returned, which shows the caller's piece size
    // even when the last read comes up short.
    largestRead = std::max(largestRead, count);
    // At or past the end, left is 0, so Read returns 0 instead of failing.
    std::size_t left = pos_ < static_cast<std::int64_t>(data_.size()) ? data_.size() - pos_ : 0;
    std::size_t n = std::min(count, left);
    std::copy_n(data_.data() + pos_, n, static_cast<char*>(buffer));
    pos_ += static_cast<std::int64_t>(n);
    return n;
  }
  void Write(const void*, std::size_t) override {}
  std::size_t largestRead = 0;

 private:
  std::string data_;
  std::int64_t claimed_;
  std::int64_t pos_ = 0;
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST_F(TcpServerTest, BufferedStreamIsSentWholeOnlyAtClose) {
  // 100000 is 3 * 32768 + 1696, so reads of at most 32768 bytes need at least four calls.
  const std::string image = Pattern(100000);  // several pieces
  std::size_t largestRead = 0;
  Start([&](indy::TIdPeerThread& t) {
    TestStream stream(image);
    stream.Seek(500);  // written from its start whatever the position
    t.Connection.OpenWriteBuffer(-1);
    t.Connection.WriteStream(stream);
    // Copied out because the stream dies with the handler, and done before Add: the lock inside
    // Record makes the value visible to the test once WaitFor has returned the event.
    largestRead = stream.largestRead;
    record.Add("collected");
    gate.Wait();
    t.Connection.CloseWriteBuffer();
  });
  TcpClient client(port);
  record.WaitFor(1);
  EXPECT_FALSE(client.Readable(std::chrono::milliseconds(100))) << "sent before the close";
  gate.Open();
  auto got = client.ReadAll();
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.bytes.size(), image.size());
  EXPECT_TRUE(got.bytes == image);
  EXPECT_LE(largestRead, 32768u);
}

struct StreamCase {
  const char* name;
  std::string data;
  std::int64_t claimedSize;
  bool raises;
};

class StreamTest : public TcpServerTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, SendsStreamOrNothing) {
  const StreamCase& c = GetParam();
  Start([&](indy::TIdPeerThread& t) {
    TestStream stream(c.data, c.claimedSize);
    t.Connection.OpenWriteBuffer(-1);
    try {
      t.Connection.WriteStream(stream);
    } catch (const indy::EIdException&) {
      record.Add("raised");
      // Rethrown with the buffer still open, so what was collected is dropped with the connection;
      // "shorter_than_its_size" holds 40000 bytes and none may reach the client.
      throw;
    }
    t.Connection.CloseWriteBuffer();
    record.Add("sent");
  });
  TcpClient client(port);
  auto got = client.ReadAll();
  EXPECT_EQ(record.WaitFor(1).at(0), c.raises ? "raised" : "sent");
  EXPECT_TRUE(got.closed);
  // A stream that fails while collected sends nothing at all.
  EXPECT_EQ(got.bytes, c.raises ? std::string() : c.data);
}

// 32768 bytes fill one piece exactly and 32769 leave a single byte for a second; the two raising
// cases claim 10000 and 10 bytes more than they hold.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamTest,
    ::testing::Values(StreamCase{"empty", "", -1, false},
                      StreamCase{"one_piece_exactly", Pattern(32768), -1, false},
                      StreamCase{"one_byte_over_a_piece", Pattern(32769), -1, false},
                      StreamCase{"shorter_than_its_size", Pattern(40000), 50000, true},
                      StreamCase{"empty_claiming_bytes", "", 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpServerTest, UnbufferedLinesGoOutInOrder) {
  Start([](indy::TIdPeerThread& t) {
    t.Connection.WriteLn("ONE");
    // WriteStream adds no line ending, so RAW runs straight into TWO in the expected bytes. What
    // is buffered later must not overtake these direct writes.
    TestStream stream("RAW");
    t.Connection.WriteStream(stream);
    t.Connection.OpenWriteBuffer(-1);
    t.Connection.WriteLn("TWO");
    t.Connection.CloseWriteBuffer();
  });
  TcpClient client(port);
  EXPECT_EQ(client.ReadAll().bytes, "ONE\r\nRAWTWO\r\n");
}

}  // namespace
}  // namespace indytest
