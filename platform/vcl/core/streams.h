// Streams of the class library: file and memory streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void Seek(std::int64_t pos) = 0;
  // Reads up to count bytes at the position; returns how many were read.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes at the position; a write past the end makes the stream longer.
  virtual void Write(const void* buffer, std::size_t count) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  std::int64_t Position() const override { return pos_; }
  void Seek(std::int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  const std::vector<std::uint8_t>& Bytes() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

// Opens an existing regular file for reading, or creates or replaces one for writing (read and
// write access). Never through a symbolic link, and never anything but a regular file: a link,
// FIFO or device at the path is refused. Raises EInOutError when it cannot.
class TFileStream : public TStream {
 public:
  enum Mode { OpenRead, Create };
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  std::int64_t Size() const override;
  std::int64_t Position() const override;
  void Seek(std::int64_t pos) override;
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;

 private:
  int fd_ = -1;
};

// The open of TFileStream: a descriptor (close-on-exec, blocking) of the regular file at path,
// never through a symbolic link; a FIFO at the path does not block the open. Raises
// EInOutError "<what> "<path>". <reason>" when it cannot. Any thread.
int OpenRegularFile(const std::string& path, int flags, const char* what);

}  // namespace vcl
