// STARTTRANS of a 7.5 MB image over loopback, against a trivial server that opens the same
// file for each connection and sends it with sendfile. Both servers run in a child process
// of their own, so the clients' memory never counts as the server's.
//
//   bench_transfer [seconds per run, default 1.5] [rounds, default 5]
//
// Prints transfers per second (and MB/s) of both with 1 and 4 clients that read as fast as
// they can (median of alternating rounds), then the command server's memory with 32 clients
// that read slowly: its peak resident size above the idle one, in file sizes, and what is
// still held a moment after they have gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "network/netth.h"
#include "platform/indy/indy.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "tests/support/net_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr std::size_t kImageSize = 7864320;  // 7.5 MB: an A4 page of noise at 300 dpi
constexpr int kSlowClients = 32;
constexpr double kWarmUpSeconds = 0.3;

volatile sig_atomic_t g_stop = 0;

// Accepts on loopback; each connection's thread reads the request line, opens the file and
// sends it with sendfile, then closes.
class SendfileServer {
 public:
  explicit SendfileServer(std::string path) : path_(std::move(path)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen(15);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  std::uint16_t Port() const { return port_; }

 private:
  void AcceptLoop() {
    for (;;) {
      asio::ip::tcp::socket socket(io_);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) continue;
      std::thread([this, s = std::move(socket)]() mutable { Serve(s); }).detach();
    }
  }
  void Serve(asio::ip::tcp::socket& s) {
    asio::error_code e;
    asio::streambuf line;
    asio::read_until(s, line, '\n', e);
    const int fd = e ? -1 : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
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
  std::thread thread_;  // runs until the process ends
};

// The child: both servers on loopback; their ports go to the parent through the pipe.
[[noreturn]] void RunServers(const std::string& image, int out) {
  int argc = 1;
  char name[] = "bench_transfer_server";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  ::signal(SIGTERM, [](int) { g_stop = 1; });
  scanserver::SetLogToStdout(false);
  scanserver::SetLogSink([](const std::string&) {});
  {
    std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
    scanserver::ImageFilePath = image;
  }
  indy::TIdTCPServer server;
  server.OnExecute = netth::net::CommandExecute;
  server.BindAddress = "127.0.0.1";
  server.DefaultPort = 0;
  server.SetActive(true);
  SendfileServer trivial(image);
  const std::uint16_t ports[2] = {server.BoundPort(), trivial.Port()};
  if (::write(out, ports, sizeof ports) != sizeof ports) std::_Exit(1);
  ::close(out);
  while (!g_stop) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::_Exit(0);  // the trivial server's threads are not joined
}

struct Servers {
  pid_t pid = -1;
  std::uint16_t quorvix = 0, trivial = 0;
};

Servers StartServers(const std::string& image) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  Servers s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::close(fds[0]);
    RunServers(image, fds[1]);
  }
  ::close(fds[1]);
  std::uint16_t ports[2] = {};
  if (::read(fds[0], ports, sizeof ports) != sizeof ports) {
    std::fprintf(stderr, "the server process did not start\n");
    std::exit(1);
  }
  ::close(fds[0]);
  s.quorvix = ports[0];
  s.trivial = ports[1];
  return s;
}

void StopServers(const Servers& s) {
  ::kill(s.pid, SIGTERM);
  ::waitpid(s.pid, nullptr, 0);
}

// One STARTTRANS on a fresh connection, read to the end; true when the whole file came.
bool OneTransfer(std::uint16_t port, std::size_t piece = 65536,
                 milliseconds pause = milliseconds(0)) {
  nettest::TcpClient c(port);
  if (!c.connected()) return false;
  c.Send("STARTTRANS\r\n");
  const auto r = c.Drain(milliseconds(60000), piece, pause);
  c.Reset();  // no TIME_WAIT left behind, so a long run does not run out of ports
  return r.closed && r.bytes == kImageSize;
}

struct Load {
  double perSecond = 0;
  long failures = 0;
};

Load RunLoad(std::uint16_t port, int clients, double seconds) {
  std::atomic<long> done{0}, failed{0};
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (Clock::now() < end) (OneTransfer(port) ? done : failed)++;
    });
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done.load()) / elapsed, failed.load()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

void Throughput(const Servers& s, double seconds, int rounds) {
  std::printf("%-8s %15s %15s %7s\n", "clients", "quorvix xfer/s", "sendfile xfer/s", "ratio");
  for (int clients : {1, 4}) {
    const std::uint16_t ports[2] = {s.quorvix, s.trivial};
    for (std::uint16_t port : ports) RunLoad(port, clients, kWarmUpSeconds);
    std::vector<double> rates[2];
    long failures = 0;
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 2; ++i) {
        const int which = (r + i) % 2;
        const Load load = RunLoad(ports[which], clients, seconds);
        rates[which].push_back(load.perSecond);
        failures += load.failures;
      }
    }
    const double q = Median(rates[0]), t = Median(rates[1]);
    const double mb = static_cast<double>(kImageSize) / 1e6;
    std::printf("%-8d %7.0f (%4.0f MB/s) %7.0f (%4.0f MB/s) %6.2fx", clients, q, q * mb, t, t * mb,
                t > 0 ? q / t : 0.0);
    if (failures) std::printf("  (failed transfers: %ld)", failures);
    std::printf("\n");
    std::fflush(stdout);
  }
}

void SlowClients(const Servers& s) {
  OneTransfer(s.quorvix);  // the code paths of a transfer are warm
  std::this_thread::sleep_for(milliseconds(300));
  const long idle = StatusKb(s.pid, "VmRSS");
  ResetPeak(s.pid);
  std::atomic<long> whole{0};
  std::atomic<long> sampled{idle};
  std::atomic<bool> running{true};
  std::thread sampler([&] {  // a second view of the peak, where clear_refs is not allowed
    while (running) {
      sampled = std::max(sampled.load(), StatusKb(s.pid, "VmRSS"));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kSlowClients; ++i)
    clients.emplace_back([&] { whole += OneTransfer(s.quorvix, 16384, milliseconds(2)); });
  for (auto& t : clients) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  const long peak = std::max(StatusKb(s.pid, "VmHWM"), sampled.load());
  std::this_thread::sleep_for(milliseconds(1500));  // their connections have ended
  const long after = StatusKb(s.pid, "VmRSS");
  const double file = static_cast<double>(kImageSize) / 1024.0;
  std::printf(
      "%d slow clients (%.1f s, %ld of %d got the whole file): idle RSS %ld kB, peak %+ld kB "
      "= %.2f file sizes, after they left %+ld kB = %.2f file sizes\n",
      kSlowClients, took, whole.load(), kSlowClients, idle, peak - idle, (peak - idle) / file,
      after - idle, (after - idle) / file);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench-transfer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "sctmp.jpg").string();
  {
    std::mt19937_64 gen(11);  // noise: nothing for any layer to compress or skip
    std::vector<std::uint64_t> words(kImageSize / 8);
    for (auto& w : words) w = gen();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(kImageSize));
  }
  std::printf("STARTTRANS of a %zu-byte image over loopback\n", kImageSize);
  Servers servers = StartServers(image);
  Throughput(servers, seconds, rounds);
  StopServers(servers);
  servers = StartServers(image);  // a fresh process: its memory holds nothing of the runs above
  SlowClients(servers);
  StopServers(servers);
  std::filesystem::remove_all(dir);
  return 0;
}
