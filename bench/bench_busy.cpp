// The real program under load: how long a scan takes to become ready while 64 clients poll
// GETIMAGE/GETPAR with no delay, how fast discovery answers meanwhile, how far the log lags;
// then a flood of 16 KB request lines and the discovery answers right after it.
//
//   bench_busy [build folder, default $QUORVIX_BUILD_DIR or build] [driver ms, default 2000]
//              [load seconds, default 6]
//
// Needs root: the program runs in a network namespace of the benchmark's own, on the real
// ports 395 and 396, with its own settings, session and scanner folders.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_program.h"
#include "tests/support/e2e_process.h"
#include "tests/support/net_sockets.h"
#include "tests/support/twain_sources.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 395;
constexpr std::uint16_t kReplyPort = 396;
constexpr int kClients = 64;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The loopback client of the benchmark: one request line on a new connection, the reply.
std::optional<std::string> Exchange(const std::string& line) {
  nettest::TcpClient c(kPort);
  if (!c.connected()) return std::nullopt;
  c.Send(line + "\r\n");
  nettest::TcpClient::Received r = c.ReadAll(10s);
  if (r.timedOut) return std::nullopt;
  return r.bytes;
}

// Sends a search every 100 ms from the reply port and keeps each answer's latency.
class DiscoveryProbe {
 public:
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  std::vector<double> Stop() {
    stop_ = true;
    thread_.join();
    std::lock_guard<std::mutex> g(mu_);
    return std::move(latencies_);
  }
  long Lost() const { return lost_; }

 private:
  void Run() {
    nettest::UdpPeer peer(kReplyPort);
    const std::string search("\x00\x10\x70\x60", 4);
    while (!stop_) {
      const auto sent = Clock::now();
      peer.SendTo(kPort, search);
      auto answer = peer.Receive(3000ms);
      if (!answer || answer->bytes.rfind("\x99\x10\x70\x60", 0) != 0) {
        ++lost_;
      } else {
        std::lock_guard<std::mutex> g(mu_);
        latencies_.push_back(Ms(Clock::now() - sent));
      }
      std::this_thread::sleep_until(sent + 100ms);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> lost_{0};
  std::mutex mu_;
  std::vector<double> latencies_;
  std::thread thread_;
};

void PrintLatencies(const char* what, std::vector<double> v, long lost) {
  std::sort(v.begin(), v.end());
  if (v.empty()) {
    std::printf("%s: no answers, %ld lost\n", what, lost);
    return;
  }
  std::printf("%s: %zu answers, median %.1f ms, max %.1f ms, %ld unanswered within 3 s\n", what,
              v.size(), v[v.size() / 2], v.back(), lost);
}

// STARTSCAN, then GETIMAGE with its id every 20 ms until TRANS; the time from the reply of
// STARTSCAN to TRANS, or a negative number when the scan did not start or become ready.
double ScanReadyMs(const std::string& area) {
  std::optional<std::string> opened = Exchange("STARTSCAN;100;" + area + ";col");
  if (!opened || opened->rfind("OK;", 0) != 0 || opened->size() < 5) {
    std::printf("STARTSCAN answered %s\n", opened.value_or("(nothing)").c_str());
    return -1;
  }
  const auto start = Clock::now();
  const std::string id = opened->substr(3, opened->size() - 5);
  while (Clock::now() - start < 150s) {
    std::optional<std::string> answer = Exchange("GETIMAGE;" + id);
    if (answer && *answer == "TRANS\r\n") return Ms(Clock::now() - start);
    if (answer && *answer != "WAIT\r\n") {
      std::printf("GETIMAGE answered %s\n", answer->c_str());
      return -1;
    }
    std::this_thread::sleep_for(20ms);  // this client is no part of the load
  }
  return -1;
}

struct Load {
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  std::vector<std::thread> threads;

  void Start() {
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([this, i] {
        const std::string line = i % 2 ? "GETPAR" : "GETIMAGE;45000";
        while (!stop) {
          if (Exchange(line)) ++requests;
        }
      });
    }
  }
  void Stop() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

// Waits until the program's standard output holds at least `lines` lines, or nothing new
// came for two seconds; the time it took.
double LogDrainMs(const testsupport::ChildProcess& server, std::size_t lines) {
  const auto start = Clock::now();
  std::size_t last = 0;
  auto lastChange = start;
  while (true) {
    const std::size_t now = server.StdoutLines().size();
    if (now >= lines) break;
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > 2s) {
      std::printf("log: %zu of %zu lines arrived\n", now, lines);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* envBuild = std::getenv("QUORVIX_BUILD_DIR");
  const std::string build = std::filesystem::absolute(argc > 1   ? argv[1]
                                                      : envBuild ? envBuild
                                                                 : "build");
  const int driverMs = argc > 2 ? std::atoi(argv[2]) : 2000;
  const double loadSeconds = argc > 3 ? std::atof(argv[3]) : 6.0;
  if (std::string e = bench::EnterOwnNetwork(); !e.empty()) {
    std::printf("bench_busy left out: %s\n", e.c_str());
    return 2;
  }
  nlohmann::json source = testsupport::BasicSource("Bench Flatbed");
  source["imageFileFormats"]["values"] = {2};
  source["delayMs"] = driverMs;
  bench::Program program;
  if (std::string e = program.Start(build + "/QuorvixServer", source); !e.empty()) {
    std::printf("the program did not start: %s\n", e.c_str());
    return 1;
  }
  const testsupport::ChildProcess& server = program.Process();
  nettest::WaitFor([] { return nettest::UdpListening(kPort); });
  const std::string area = "0|0|1|0.5";

  double idle = ScanReadyMs(area);
  Exchange("STARTTRANS");
  std::printf("scan without load: ready %.0f ms after STARTSCAN (driver %d ms, hand-off 1000 ms)\n",
              idle, driverMs);

  DiscoveryProbe probe;
  Load load;
  const std::size_t linesBefore = server.StdoutLines().size();
  const auto loadStart = Clock::now();
  load.Start();
  probe.Start();
  std::this_thread::sleep_for(1s);
  double busy = ScanReadyMs(area);
  std::this_thread::sleep_until(loadStart + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(loadSeconds)));
  load.Stop();
  const double loadMs = Ms(Clock::now() - loadStart);
  const std::size_t linesAtStop = server.StdoutLines().size();
  std::vector<double> discovery = probe.Stop();
  Exchange("STARTTRANS");
  std::printf("scan with %d clients polling: ready %.0f ms after STARTSCAN (goal: <= %d ms)\n",
              kClients, busy, 1000 + driverMs + 500);
  std::printf("load: %ld requests in %.1f s (%.0f/s); log lines taken meanwhile %.0f/s\n",
              load.requests.load(), loadMs / 1000, load.requests.load() / (loadMs / 1000),
              static_cast<double>(linesAtStop - linesBefore) / (loadMs / 1000));
  PrintLatencies("discovery during the load", discovery, probe.Lost());
  const std::size_t expected = linesBefore + static_cast<std::size_t>(load.requests.load());
  std::printf("log: backlog drained %.0f ms after the load stopped\n",
              LogDrainMs(server, expected));

  // 2000 connections, each one 16 KB line that is answered "ERR;Bad params" and logged.
  DiscoveryProbe flood;
  const std::size_t beforeFlood = server.StdoutLines().size();
  const std::string longLine(16383, 'x');
  const auto floodStart = Clock::now();
  flood.Start();
  std::vector<std::thread> senders;
  for (int t = 0; t < kClients; ++t)
    senders.emplace_back([&, t] {
      for (int i = t; i < 2000; i += kClients) Exchange(longLine);
    });
  for (auto& t : senders) t.join();
  const double sentMs = Ms(Clock::now() - floodStart);
  const double drained = LogDrainMs(server, beforeFlood + 2000);
  std::this_thread::sleep_for(300ms);
  PrintLatencies("discovery during the 16 KB flood", flood.Stop(), flood.Lost());
  std::printf("16 KB flood: 2000 lines sent in %.0f ms, all logged %.0f ms after that\n", sentMs,
              drained);
  program.Stop();
  return 0;
}
