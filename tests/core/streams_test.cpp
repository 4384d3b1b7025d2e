// Memory and file streams; the file stream refuses links and anything but a regular file.
#include "platform/vcl/core/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/vcl/core/sysutils.h"
#include "tests/support/e2e_process.h"

namespace {

namespace fs = std::filesystem;

TEST(MemoryStream, ReadWriteAndSeek) {
  vcl::TMemoryStream s;
  // Seek takes a position from the start. After Seek(2), 4 of the 6 bytes are left, so a read of 8
  // returns 4 and the next returns 0, the end mark that ReadAll's loop relies on.
  s.Write("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  s.Seek(2);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
  // The position is 6 here, so a relative seek would give 3; the expected 0 means that a negative
  // target is clamped to the start.
  s.Seek(-3);
  EXPECT_EQ(s.Position(), 0);
  s.Seek(8);  // a write past the end makes the stream longer, zero-filled
  s.Write("Z", 1);
  EXPECT_EQ(s.Size(), 9);
  // The length 9 is given because a plain C string would end at the first zero byte, after
  // "abcdef".
  EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), std::string("abcdef\0\0Z", 9));
  s.Seek(100);
  EXPECT_EQ(s.Read(buf, 1), 0u);
}

class FileStream : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    return tmp_.Put(name, bytes);
  }
  static std::string ReadAll(vcl::TStream& s) {
    std::string out;
    // Seven does not divide the 1000 bytes of the image test: 142 full reads leave a last one of
    // 6, so a short read is covered too.
    char buf[7];
    // Reads from the current position, not from the start, so a caller can seek first and collect
    // just the tail.
    for (std::size_t n; (n = s.Read(buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
  testsupport::ScopedTempDir tmp_{"quorvix-streams"};
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_{tmp_.Path()};
};

TEST_F(FileStream, ReadsARegularFileByteForByte) {
  std::string bytes;
  // 7 shares no factor with 256, so the low bytes of i * 7 pass through all 256 values within the
  // first 256 steps. Zero, CR and LF are among them, and any text handling would show.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  vcl::TFileStream s(Put("image.jpg", bytes), vcl::TFileStream::OpenRead);
  EXPECT_EQ(s.Size(), 1000);
  EXPECT_EQ(ReadAll(s), bytes);
  s.Seek(998);
  EXPECT_EQ(ReadAll(s), bytes.substr(998));
  EXPECT_THROW(s.Write("x", 1), vcl::EInOutError);  // opened for reading only
}

TEST_F(FileStream, OpenForReadingRefusesWhatIsNotARegularFile) {
  const std::string target = Put("target.jpg", "secret");
  fs::create_symlink(target, dir_ / "link.jpg");
  fs::create_symlink(dir_ / "missing", dir_ / "dangling.jpg");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jpg").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.jpg");
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // both must be refused by their kind and not by a failed read.
  const std::string refused[] = {"",
                                 (dir_ / "missing.jpg").string(),
                                 (dir_ / "link.jpg").string(),
                                 (dir_ / "dangling.jpg").string(),
                                 (dir_ / "fifo.jpg").string(),
                                 (dir_ / "folder.jpg").string(),
                                 "/dev/zero"};
  for (const std::string& path : refused) {
    // Bounded: an open that blocked on the FIFO would fail the wait, not hang the test.
    auto opened = std::async(std::launch::async, [path] {
      try {
        vcl::TFileStream s(path, vcl::TFileStream::OpenRead);
        return std::string("opened");
      } catch (const vcl::EInOutError& e) {
        return e.Message;
      }
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A future from std::async waits for its task when destroyed, so leaving through FAIL with
      // the open still blocked would hang after all. A writer on the FIFO releases the reader;
      // O_NONBLOCK makes this open fail at once if nobody is reading.
      const int unblock = ::open((dir_ / "fifo.jpg").c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
      FAIL() << "open blocked: " << path;
    }
    const std::string message = opened.get();
    EXPECT_NE(message, "opened") << path;
    // The quoted path must appear as it was given, even when empty: Cannot open file "".
    EXPECT_NE(message.find("Cannot open file \"" + path + "\"."), std::string::npos) << message;
  }
}

TEST_F(FileStream, CreateReplacesAFileButNeverWritesThroughALink) {
  // Longer than the new text on purpose: without truncation the file would read "new contents that
  // are longer".
  const std::string path = Put("sctmp.jpg", "old contents that are longer");
  {
    vcl::TFileStream s(path, vcl::TFileStream::Create);
    s.Write("new", 3);
    EXPECT_EQ(s.Size(), 3);
  }
  {
    vcl::TFileStream s(path, vcl::TFileStream::OpenRead);
    EXPECT_EQ(ReadAll(s), "new");
  }
  const std::string target = Put("victim", "keep me");
  fs::create_symlink(target, dir_ / "planted.jpg");
  // Throwing is not enough; the target is read back below, since an open that truncated before
  // refusing would have emptied it.
  EXPECT_THROW(vcl::TFileStream((dir_ / "planted.jpg").string(), vcl::TFileStream::Create),
               vcl::EInOutError);
  vcl::TFileStream victim(target, vcl::TFileStream::OpenRead);
  EXPECT_EQ(ReadAll(victim), "keep me");
  EXPECT_THROW(vcl::TFileStream((dir_ / "no-folder" / "x.jpg").string(), vcl::TFileStream::Create),
               vcl::EInOutError);
}

TEST_F(FileStream, AFileReplacedWhileOpenIsStillReadWhole) {
  const std::string path = Put("sctmp.jpg", "first image");
  vcl::TFileStream s(path, vcl::TFileStream::OpenRead);
  Put("next.jpg", "second");
  // The rename gives the name to another file, while the open descriptor keeps the first one alive
  // until it is closed.
  fs::rename(dir_ / "next.jpg", path);
  EXPECT_EQ(ReadAll(s), "first image");
}

struct FileNameCase {
  const char* path;
  const char* dir;
  const char* jpg;  // ChangeFileExt(path, ".jpg")
};

TEST(FileNames, ExtractFileDirAndChangeFileExt) {
  // The extension starts at the last dot after the last slash. The dot in "/tmp.d/sctmp" therefore
  // does not count, while ".hidden" is all extension and becomes ".jpg".
  const FileNameCase cases[] = {
      {"/tmp/sctmp.bmp", "/tmp", "/tmp/sctmp.jpg"},
      {"/sctmp.bmp", "/", "/sctmp.jpg"},
      {"sctmp.bmp", "", "sctmp.jpg"},
      {"/tmp.d/sctmp", "/tmp.d", "/tmp.d/sctmp.jpg"},
      {"/a/b/", "/a/b", "/a/b/.jpg"},
      {"/a//b.x", "/a//", "/a//b.jpg"},  // a doubled "/" stays
      {"/tmp/.hidden", "/tmp", "/tmp/.jpg"},
      {"", "", ".jpg"},
  };
  for (const FileNameCase& c : cases) {
    EXPECT_EQ(vcl::ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(vcl::ChangeFileExt(c.path, ".jpg"), c.jpg) << c.path;
  }
}

TEST(FileNames, ParamStr0AndDeleteFile) {
  const std::string self = vcl::ParamStr0();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  EXPECT_TRUE(fs::exists(self));
  const fs::path p = fs::temp_directory_path() / ("quorvix-delete-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // deleted.
  std::ofstream(p) << "x";
  EXPECT_TRUE(vcl::DeleteFile(p.string()));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(vcl::DeleteFile(p.string()));  // gone: false, no exception
  EXPECT_FALSE(vcl::DeleteFile(""));
  EXPECT_FALSE(vcl::DeleteFile(fs::temp_directory_path().string()));
}

}  // namespace
