// Requests per second of the real program over loopback, one connection per request, as its
// clients send them: GETPAR, and GETIMAGE polling a scan that is still under way ("WAIT"),
// with 1, 8 and 64 concurrent clients, beside the same load against a trivial
// accept-reply-close server (plain Asio, one thread per connection) that sends the same reply.
// Prints both figures and their ratio, and as a third figure the TCP server component with a
// handler that only reads the line and writes the same reply, which tells the socket layer's
// share from the rest of the program's.
//
//   bench_protocol [seconds per run, default 1.5] [rounds, default 5] [program, default the
//                  QuorvixServer beside this benchmark]
//
// Needs root: the program runs in a network namespace of the benchmark's own, on the real
// port, started afresh for each kind of request. After an unmeasured warm-up run of each, the
// servers take turns, round after round, in an order that turns, and the median of the rounds is
// printed, so that a burst of load elsewhere on the machine hits all alike. Every server is driven
// by the same client code.
#include <poll.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_program.h"
#include "platform/indy/indy.h"
#include "tests/support/net_sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kWarmUpSeconds = 0.3;

// Accepts on loopback; each connection's thread reads one line, writes the reply, closes.
class TrivialServer {
 public:
  explicit TrivialServer(std::string reply) : shared_(std::make_shared<Shared>()) {
    shared_->reply = std::move(reply);
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen(15);  // the command server's backlog
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { AcceptLoop(); });
  }
  // A connection whose client is gone without a trace (a handshake completed from the full
  // backlog after the client gave up) holds its thread forever: such threads are left
  // behind, holding what they use, rather than hanging the benchmark.
  ~TrivialServer() {
    stop_ = true;
    thread_.join();
    const auto limit = Clock::now() + std::chrono::seconds(3);
    while (shared_->open.load() > 0 && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Kept for the rest of the run: a thread's socket may be released after its own copy.
    if (shared_->open.load() > 0) new std::shared_ptr<Shared>(shared_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  struct Shared {  // what the connection threads use; their sockets belong to io
    asio::io_context io;
    std::string reply;
    std::atomic<int> open{0};
  };

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{acceptor_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      asio::ip::tcp::socket socket(shared_->io);
      asio::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) continue;
      ++shared_->open;
      std::thread([shared = shared_, s = std::move(socket)]() mutable {
        asio::error_code e;
        asio::streambuf line;
        asio::read_until(s, line, '\n', e);
        if (!e) asio::write(s, asio::buffer(shared->reply), e);
        s.shutdown(asio::ip::tcp::socket::shutdown_send, e);
        s.close(e);
        --shared->open;
      }).detach();
    }
  }

  std::shared_ptr<Shared> shared_;
  asio::ip::tcp::acceptor acceptor_{shared_->io};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// One request on a fresh connection; true when the reply came and the server closed.
bool OneRequest(std::uint16_t port, const std::string& request) {
  nettest::TcpClient client(port);
  if (!client.connected()) return false;
  client.Send(request);
  // A reply that never comes counts as a failed request instead of stopping this client.
  const nettest::TcpClient::Received got = client.ReadAll(std::chrono::seconds(5));
  // A reset close leaves no TIME_WAIT behind, so a long run does not run out of ports.
  client.Reset();
  return got.closed && !got.bytes.empty();
}

struct Load {
  double perSecond = 0;
  long failures = 0;
};

// Runs `clients` threads for `seconds`, each sending one request after the other.
Load RunLoad(std::uint16_t port, const std::string& request, int clients, double seconds) {
  std::atomic<long> done{0}, failed{0};
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (Clock::now() < end) (OneRequest(port, request) ? done : failed)++;
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done.load()) / elapsed, failed.load()};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A source whose scans take ten minutes: its job keeps answering "WAIT".
nlohmann::json SlowSource() {
  return {
      {"identity",
       {{"manufacturer", "Bench"}, {"productFamily", "Flatbed"}, {"productName", "Flatbed A4"}}},
      {"units", "inches"},
      {"physicalWidth", 8.5},
      {"physicalHeight", 11},
      {"xResolution",
       {{"container", "enumeration"},
        {"itemType", "UINT16"},
        {"values", {75, 150, 300, 600}},
        {"current", 0},
        {"default", 0}}},
      {"transferMechanisms", {"native"}},
      {"images", 1},
      {"transferResult", "done"},
      {"delayMs", 600000}};
}

struct Kind {
  const char* name;
  std::string request;
  std::string reply;  // what the trivial servers answer: the same bytes
};

// The request of that kind (GETPAR, or GETIMAGE of the scan under way) and its reply, asked of
// the program as a client would; nothing when it does not answer so.
std::optional<Kind> AskFor(const std::string& name) {
  if (name == "GETPAR") {
    const std::optional<std::string> parameters = bench::Exchange(bench::kCommandPort, "GETPAR");
    if (!parameters || parameters->rfind("OK;", 0) != 0) return std::nullopt;
    return Kind{"GETPAR", "GETPAR\r\n", parameters->substr(0, parameters->size() - 2)};
  }
  const std::optional<std::string> id = bench::StartScan("75;0|0|1|1;col");
  if (!id || bench::Exchange(bench::kCommandPort, "GETIMAGE;" + *id) != "WAIT\r\n")
    return std::nullopt;
  return Kind{"GETIMAGE", "GETIMAGE;" + *id + "\r\n", "WAIT"};
}

void Measure(const Kind& k, double seconds, int rounds) {
  TrivialServer trivial(k.reply + "\r\n");
  indy::TIdTCPServer layer;
  layer.OnExecute = [reply = k.reply](indy::TIdPeerThread& t) {
    t.Connection.ReadLn();
    t.Connection.WriteLn(reply);
    t.Connection.Disconnect();
  };
  layer.BindAddress = "127.0.0.1";
  layer.DefaultPort = 0;
  layer.SetActive(true);
  for (int clients : {1, 8, 64}) {
    const std::uint16_t ports[3] = {bench::kCommandPort, trivial.Port(), layer.BoundPort()};
    // An unmeasured run first: thread stacks, caches and the kernel's socket memory are
    // warm for every server alike.
    for (std::uint16_t port : ports) RunLoad(port, k.request, clients, kWarmUpSeconds);
    std::vector<double> rates[3];
    long failures = 0;
    for (int r = 0; r < rounds; ++r) {
      // The order turns from round to round, so no server always follows the same one.
      for (int i = 0; i < 3; ++i) {
        const int which = (r + i) % 3;
        const Load load = RunLoad(ports[which], k.request, clients, seconds);
        rates[which].push_back(load.perSecond);
        failures += load.failures;
      }
    }
    const double q = Median(rates[0]), t = Median(rates[1]), l = Median(rates[2]);
    std::printf("%-9s %7d %14.0f %14.0f %6.2fx %14.0f %6.2fx", k.name, clients, q, t,
                t > 0 ? q / t : 0.0, l, t > 0 ? l / t : 0.0);
    if (failures) std::printf("  (failed requests: %ld)", failures);
    std::printf("\n");
    std::fflush(stdout);
  }
  layer.SetActive(false);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string program = argc > 3 ? argv[3] : bench::ProgramBesideThisOne();
  if (std::string e = bench::EnterOwnNetwork(); !e.empty()) {
    std::printf("bench_protocol: %s\n", e.c_str());
    return 2;
  }
  std::printf("%-9s %7s %14s %14s %7s %14s %7s\n", "request", "clients", "quorvix req/s",
              "trivial req/s", "ratio", "layer req/s", "ratio");
  // Each kind against a program just started, as a new user finds it: the million log lines
  // of one kind's run do not weigh on the next.
  for (const char* name : {"GETPAR", "GETIMAGE"}) {
    bench::Program server;
    if (std::string e = server.Start(program, SlowSource()); !e.empty()) {
      std::printf("the program did not start: %s\n", e.c_str());
      return 1;
    }
    const std::optional<Kind> kind = AskFor(name);
    if (!kind) {
      std::printf("the program does not answer %s as a client expects\n", name);
      return 1;
    }
    Measure(*kind, seconds, rounds);
    server.Stop();
  }
  return 0;
}
