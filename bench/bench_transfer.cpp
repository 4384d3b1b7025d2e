// STARTTRANS of a 7.5 MB JPEG (an A4 page of noise at 300 dpi, scanned by the real program)
// against a trivial server that opens the same file for each connection and sends it with
// sendfile. The program runs as a client finds it: the real executable in a network namespace
// of the benchmark's own, on the real port; the clients are the same code for both servers.
//
//   bench_transfer [seconds per run, default 1.5] [rounds, default 5] [program, default the
//                  QuorvixServer beside this benchmark]
//
// Needs root. Prints transfers per second (and MB/s) of both with 1 and 4 clients that fetch
// the image again and again as fast as they read (median of alternating rounds), then 1 client
// while a slow reader keeps one more transfer of the image open all along; then the program's
// memory with 32 clients that read slowly: its peak resident size above the one before the
// first transfer, in file sizes, and what it still holds a moment after they have gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_program.h"
#include "tests/support/net_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
constexpr int kSlowClients = 32;
constexpr double kWarmUpSeconds = 0.3;
// A4 at 300 dpi: 8.27 x 11.69 in.
constexpr int kGlassWidth = 2481, kGlassHeight = 3507;

// Accepts on loopback; each connection's thread reads the request line, opens the file and
// sends it with sendfile, then closes.
class SendfileServer {
 public:
  explicit SendfileServer(std::string path) : path_(std::move(path)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen(15);
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~SendfileServer() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return port_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{acceptor_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      asio::ip::tcp::socket socket(io_);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) continue;
      std::thread([path = path_, s = std::move(socket)]() mutable { Serve(path, s); }).detach();
    }
  }
  static void Serve(const std::string& path, asio::ip::tcp::socket& s) {
    asio::error_code e;
    asio::streambuf line;
    asio::read_until(s, line, '\n', e);
    const int fd = e ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      ::fstat(fd, &st);
      off_t offset = 0;
      while (offset<st.st_size&& ::sendfile(s.native_handle(), fd, &offset,
                                            static_cast<std::size_t>(st.st_size - offset))> 0) {
      }
      ::close(fd);
    }
    s.shutdown(asio::ip::tcp::socket::shutdown_send, e);
    s.close(e);
  }

  std::string path_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// One STARTTRANS on a fresh connection, read to the end; true when the whole file came.
bool OneTransfer(std::uint16_t port, std::size_t size, std::size_t piece = 65536,
                 milliseconds pause = milliseconds(0)) {
  nettest::TcpClient c(port);
  if (!c.connected()) return false;
  c.Send("STARTTRANS\r\n");
  const auto r = c.Drain(milliseconds(120000), piece, pause);
  c.Reset();  // no TIME_WAIT left behind, so a long run does not run out of ports
  return r.closed && r.bytes == size;
}

struct Load {
  double perSecond = 0;
  long failures = 0;
};

// `clients` threads, each fetching the image in turn, one transfer after the other.
Load RunLoad(std::uint16_t port, std::size_t size, int clients, double seconds) {
  std::atomic<long> done{0}, failed{0};
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (Clock::now() < end) (OneTransfer(port, size) ? done : failed)++;
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done.load()) / elapsed, failed.load()};
}

// A client that keeps one transfer open while it lives: it reads 4 KB every 50 ms.
class SlowReader {
 public:
  explicit SlowReader(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      (void)!::send(fd_, "STARTTRANS\r\n", 12, MSG_NOSIGNAL);
    thread_ = std::thread([this] {
      char buffer[4096];
      while (!stop_ && ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) != 0)
        std::this_thread::sleep_for(50ms);
    });
  }
  ~SlowReader() {
    stop_ = true;
    thread_.join();
    linger l{1, 0};  // a reset: the program's transfer ends at once
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Ports {
  std::uint16_t quorvix, trivial;
};

void PrintRow(const char* what, double q, double t, std::size_t size, long failures) {
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("%-10s %7.0f (%4.0f MB/s) %7.0f (%4.0f MB/s) %6.2fx", what, q, q * mb, t, t * mb,
              t > 0 ? q / t : 0.0);
  if (failures) std::printf("  (failed transfers: %ld)", failures);
  std::printf("\n");
  std::fflush(stdout);
}

// Rounds in turn, the order turning each round; with `held`, a slow reader keeps a transfer
// of the image open on the program while it is measured.
void Throughput(Ports p, std::size_t size, int clients, bool held, double seconds, int rounds) {
  const std::uint16_t ports[2] = {p.quorvix, p.trivial};
  for (std::uint16_t port : ports) RunLoad(port, size, clients, kWarmUpSeconds);
  std::vector<double> rates[2];
  long failures = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 2; ++i) {
      const int which = (r + i) % 2;
      std::optional<SlowReader> holder;
      if (held && which == 0) {
        holder.emplace(p.quorvix);
        std::this_thread::sleep_for(100ms);  // its transfer has begun
      }
      const Load load = RunLoad(ports[which], size, clients, seconds);
      rates[which].push_back(load.perSecond);
      failures += load.failures;
    }
  }
  const std::string what = std::to_string(clients) + (held ? " +1 held" : "");
  PrintRow(what.c_str(), Median(rates[0]), Median(rates[1]), size, failures);
}

void SlowClients(pid_t pid, std::size_t size) {
  const long before = bench::StatusKb(pid, "VmRSS");
  bench::ResetPeak(pid);
  std::atomic<long> whole{0};
  std::atomic<long> sampled{before};
  std::atomic<bool> running{true};
  std::thread sampler([&] {  // a second view of the peak, where clear_refs is not allowed
    while (running) {
      sampled = std::max(sampled.load(), bench::StatusKb(pid, "VmRSS"));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kSlowClients; ++i)
    clients.emplace_back(
        [&] { whole += OneTransfer(bench::kCommandPort, size, 16384, milliseconds(2)); });
  for (auto& t : clients) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  const long peak = std::max(bench::StatusKb(pid, "VmHWM"), sampled.load());
  std::this_thread::sleep_for(milliseconds(1500));  // their connections have ended
  const long after = bench::StatusKb(pid, "VmRSS");
  const double file = static_cast<double>(size) / 1024.0;
  std::printf(
      "%d slow clients (%.1f s, %ld of %d got the whole file): RSS before the first transfer "
      "%ld kB, peak %+ld kB = %.2f file sizes, after they left %+ld kB = %.2f file sizes\n",
      kSlowClients, took, whole.load(), kSlowClients, before, peak - before, (peak - before) / file,
      after - before, (after - before) / file);
}

// A glass of noise: nothing for the encoder to compress away.
void WriteNoiseGlass(const std::string& path) {
  const std::size_t stride = (static_cast<std::size_t>(kGlassWidth) * 3 + 3) / 4 * 4;
  const std::uint32_t image = static_cast<std::uint32_t>(stride * kGlassHeight);
  std::vector<std::uint8_t> bmp(54 + image);
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 54 + image, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, kGlassWidth, 4);
  put(22, kGlassHeight, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, image, 4);
  std::mt19937 gen(11);
  for (std::size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<std::uint8_t>(gen());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
}

nlohmann::json NoiseSource() {
  return {{"identity",
           {{"manufacturer", "Bench"}, {"productFamily", "Flatbed"}, {"productName", "Noise A4"}}},
          {"units", "inches"},
          {"physicalWidth", 8.27},
          {"physicalHeight", 11.69},
          {"xResolution",
           {{"container", "enumeration"},
            {"itemType", "UINT16"},
            {"values", {100, 300}},
            {"current", 1},
            {"default", 1}}},
          {"imageFileFormats",
           {{"container", "enumeration"}, {"itemType", "UINT16"}, {"values", {2}}, {"current", 0}}},
          {"transferMechanisms", {"native", "file"}},
          {"images", 1},
          {"transferResult", "done"},
          {"glass", "glass.bmp"}};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string program = argc > 3 ? argv[3] : bench::ProgramBesideThisOne();
  if (std::string e = bench::EnterOwnNetwork(); !e.empty()) {
    std::printf("bench_transfer: %s\n", e.c_str());
    return 2;
  }
  bench::Program server;
  WriteNoiseGlass(server.SourceFolder() + "/glass.bmp");
  if (std::string e = server.Start(program, NoiseSource()); !e.empty()) {
    std::printf("the program did not start: %s\n", e.c_str());
    return 1;
  }
  const std::optional<std::string> id = bench::StartScan("300;0|0|8.27|11.69;col");
  if (!id || !bench::WaitForImage(*id, 120s)) {
    std::printf("the scan of the noise page did not become ready\n");
    return 1;
  }
  const std::string image = server.ImageFolder() + "/sctmp.jpg";
  const std::size_t size = std::filesystem::file_size(image);
  std::printf("STARTTRANS of a %zu-byte JPEG over loopback\n", size);
  // Memory first, so that no transfer before has left anything behind.
  SlowClients(server.Pid(), size);
  SendfileServer trivial(image);
  const Ports ports{bench::kCommandPort, trivial.Port()};
  std::printf("%-10s %15s %15s %7s\n", "clients", "quorvix xfer/s", "sendfile xfer/s", "ratio");
  Throughput(ports, size, 1, false, seconds, rounds);
  Throughput(ports, size, 4, false, seconds, rounds);
  Throughput(ports, size, 1, true, seconds, rounds);
  server.Stop();
  return 0;
}
