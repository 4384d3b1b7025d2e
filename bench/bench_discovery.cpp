// Discovery answers per second with 16 searchers on loopback, and the time from setting
// ServerRunning to the TCP command port accepting.
//
//   bench_discovery [seconds of searching, default 3] [switch trials, default 20]
//
// The network service thread runs as in the program, on free ports of 127.0.0.1; the main
// thread runs the event loop that the discovery handler needs. Each searcher has a loopback
// address of its own (127.0.0.2 and up), bound at the reply port, so every answer comes back
// to the searcher that asked: send, wait for the answer, count, again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/netth.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "tests/support/net_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using nettest::CanConnect;
using std::chrono::milliseconds;

constexpr int kSearchers = 16;

sockaddr_in Address(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// Runs the main thread's events until done is set.
void PumpUntil(const std::atomic<bool>& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct SearchResult {
  long answers = 0;
  long lost = 0;
  std::vector<double> latencyUs;
};

// One searcher: its own address at the reply port; a closed loop of search and answer.
SearchResult Searcher(int index, const netth::NetPorts& ports, Clock::time_point end) {
  SearchResult r;
  const std::string self = "127.0.0." + std::to_string(index + 2);
  const nettest::Descriptor fd = nettest::BoundSocket(SOCK_DGRAM, self.c_str(), ports.Reply);
  if (!fd.valid()) {
    std::perror("bind searcher");
    return r;
  }
  sockaddr_in server = Address("127.0.0.1", ports.Discovery);
  const char search[4] = {0x00, 0x10, 0x70, 0x60};
  char buffer[2048];
  while (Clock::now() < end) {
    auto sent = Clock::now();
    ::sendto(fd.get(), search, sizeof search, 0, reinterpret_cast<sockaddr*>(&server),
             sizeof server);
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0 || ::recv(fd.get(), buffer, sizeof buffer, 0) < 4) {
      ++r.lost;
      continue;
    }
    ++r.answers;
    r.latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  return r;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BenchAnswers(const netth::NetPorts& ports, double seconds) {
  std::atomic<bool> done{false};
  std::vector<SearchResult> results(kSearchers);
  auto end = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> searchers;
  for (int i = 0; i < kSearchers; ++i)
    searchers.emplace_back([&, i] { results[i] = Searcher(i, ports, end); });
  std::thread joiner([&] {
    for (auto& t : searchers) t.join();
    done = true;
  });
  PumpUntil(done);
  joiner.join();

  SearchResult all;
  for (auto& r : results) {
    all.answers += r.answers;
    all.lost += r.lost;
    all.latencyUs.insert(all.latencyUs.end(), r.latencyUs.begin(), r.latencyUs.end());
  }
  std::printf("discovery: %d searchers, %.1f s: %ld answers, %.0f answers/s, %ld lost\n",
              kSearchers, seconds, all.answers, static_cast<double>(all.answers) / seconds,
              all.lost);
  std::printf("discovery: answer latency median %.0f us, p99 %.0f us\n",
              Percentile(all.latencyUs, 0.5), Percentile(all.latencyUs, 0.99));
}

// From the flag being set to the command port accepting, over several switches.
void BenchSwitchOn(const netth::NetPorts& ports, int trials) {
  std::vector<double> ms;
  for (int i = 0; i < trials; ++i) {
    auto start = Clock::now();
    scanserver::ServerRunning = true;
    while (!CanConnect(ports.Command) && Clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    scanserver::ServerRunning = false;
    auto off = Clock::now();
    while (CanConnect(ports.Command) && Clock::now() - off < std::chrono::seconds(5))
      std::this_thread::sleep_for(milliseconds(1));
    // A random phase against the 100 ms pass.
    std::this_thread::sleep_for(milliseconds(std::rand() % 100));
  }
  std::printf("switch on: %d trials, flag to accepting: min %.1f ms, median %.1f ms, max %.1f ms\n",
              trials, *std::min_element(ms.begin(), ms.end()), Percentile(ms, 0.5),
              *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  int trials = argc > 2 ? std::atoi(argv[2]) : 20;
  if (seconds <= 0) seconds = 3.0;
  if (trials <= 0) trials = 20;

  QCoreApplication app(argc, argv);
  scanserver::SetLogToStdout(false);  // one log line per answer would measure the terminal
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ServerDescription = "Office";
    scanserver::SourceProductName = "Flatbed A4";
  }
  netth::NetPorts ports;
  ports.Command = nettest::FreeTcpPort();
  ports.Discovery = nettest::FreeUdpPort();
  ports.Reply = nettest::FreeUdpPort();
  ports.BindAddress = "127.0.0.1";
  netth::net* thread = netth::net::Create(ports);

  BenchSwitchOn(ports, trials);

  scanserver::ServerRunning = true;
  while (!CanConnect(ports.Command)) std::this_thread::sleep_for(milliseconds(1));
  BenchAnswers(ports, seconds);

  scanserver::ServerRunning = false;
  thread->Terminate();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    while (CanConnect(ports.Command)) std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(300));  // the body releases its components
    done = true;
  });
  PumpUntil(done);
  waiter.join();
  return 0;
}
