// quorvix-client: a small command-line client of the scan server's line protocol and its
// discovery datagram. Every exchange is bounded in time.
//
// Exit codes: 0 done; 1 usage; 2 network failure (no connection, reset, time limit of an
// exchange); 3 the server refused (BUSY, ERR, ERRS, ERR;Bad params, no data, no answer to a
// search); 4 local file error; 5 the scan did not finish within its time limit.
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// These values serve both as the return value of a command that ran to its end and as the code of
// a thrown Failure; main passes either on as the process exit status, so renumbering them changes
// what calling scripts see.
enum Exit { kOk = 0, kUsage = 1, kNetwork = 2, kRefused = 3, kFile = 4, kScanTimeout = 5 };

// Parse fills this once and the commands then only read it. The member initialisers are the
// defaults for options not given.
struct Options {
  std::string host = "127.0.0.1";
  // The TCP commands connect to this port, and discover sends its UDP search to the same number.
  std::uint16_t port = 395;
  seconds timeout{30};       // one exchange
  seconds scanTimeout{600};  // a whole scan
  // Discover binds this local UDP port; Parse also admits 0, with which the system picks a free
  // port.
  std::uint16_t replyPort = 396;
  milliseconds wait{2000};  // how long discover collects answers
  bool noLf = false;        // raw: no LF after the line
  std::vector<std::string> args;
};

// Thrown from any depth and caught in main, which prints the message and returns the code. It does
// not derive from std::exception, so it needs its own catch clause there.
struct Failure {
  Exit code;
  std::string message;
};

const char kUsageText[] =
    "usage: quorvix-client [--host H] [--port P] [--timeout SEC] COMMAND\n"
    "  getpar                       the scanner parameters\n"
    "  startscan RES AREA MODE      open a scan job (AREA: left|top|right|bottom)\n"
    "  getimage ID                  poll a scan job\n"
    "  starttrans OUT.jpg           fetch the current image\n"
    "  scan RES AREA MODE OUT.jpg   [--scan-timeout SEC] the whole road of one scan\n"
    "  discover                     [--reply-port 396] [--wait MS] search for servers\n"
    "  raw LINE                     [--no-lf] send LINE (\\r \\n \\t \\\\ \\xHH decoded) and\n"
    "                               print the reply bytes\n";

// Runs the io_context until the started operation has finished or the deadline passed;
// on time-out the socket is closed so the operation ends with an error.
template <typename Socket>
asio::error_code RunUntil(asio::io_context& io, Socket& socket, Clock::time_point deadline,
                          const bool& done, const asio::error_code& result) {
  // A context that ran out of work stays stopped, and a later run would return at once; each step
  // of an exchange therefore restarts it first.
  io.restart();
  io.run_until(deadline);
  // The handler sets done through a reference, so this reads the state after the run. Closing the
  // socket cancels the pending operation, and the second run lets its handler finish. Without that
  // run the handler would stay queued with references to locals of a caller that has already
  // returned.
  if (!done) {
    asio::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return asio::error::timed_out;
  }
  return result;
}

// One object carries one exchange, since the reply ends only when the server closes the
// connection. It keeps a reference to the options, which must outlive it.
class TcpExchange {
 public:
  explicit TcpExchange(const Options& o) : o_(o), socket_(io_) {}

  // Connects, sends the bytes, reads until the server closes the connection.
  std::string Run(const std::string& bytes) {
    // One deadline is shared by connect, send and receive, so the timeout limits their sum: with
    // 30 s, a connect that takes 10 s leaves 20 s for the rest.
    auto deadline = Clock::now() + o_.timeout;
    Connect(deadline);
    Write(bytes, deadline);
    return ReadToEnd(deadline);
  }

 private:
  void Connect(Clock::time_point deadline) {
    asio::error_code ec;
    // Only a numeric IPv4 address is accepted; no name lookup takes place, and a bad address
    // counts as a usage error.
    auto addr = asio::ip::make_address_v4(o_.host, ec);
    if (ec) throw Failure{kUsage, "not an IPv4 address: " + o_.host};
    bool done = false;
    asio::error_code result;
    socket_.async_connect({addr, o_.port}, [&](const asio::error_code& e) {
      result = e;
      done = true;
    });
    ec = RunUntil(io_, socket_, deadline, done, result);
    if (ec)
      throw Failure{kNetwork,
                    "connect to " + o_.host + ":" + std::to_string(o_.port) + ": " + ec.message()};
  }

  void Write(const std::string& bytes, Clock::time_point deadline) {
    bool done = false;
    asio::error_code result;
    // The buffer only refers to bytes, which stays alive because RunUntil does not return before
    // the handler has run. async_write completes when everything is sent or an error occurs.
    asio::async_write(socket_, asio::buffer(bytes), [&](const asio::error_code& e, std::size_t) {
      result = e;
      done = true;
    });
    asio::error_code ec = RunUntil(io_, socket_, deadline, done, result);
    if (ec) throw Failure{kNetwork, "send: " + ec.message()};
  }

  std::string ReadToEnd(Clock::time_point deadline) {
    std::string data;
    std::vector<char> buffer(65536);
    for (;;) {
      bool done = false;
      asio::error_code result;
      std::size_t got = 0;
      socket_.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t n) {
        result = e;
        got = n;
        done = true;
      });
      asio::error_code ec = RunUntil(io_, socket_, deadline, done, result);
      // The received bytes are appended before the error is looked at, so the count in the failure
      // message includes the last read. End of file is the normal end of a reply; any other error,
      // the time limit included, discards what was collected.
      data.append(buffer.data(), got);
      if (ec == asio::error::eof) return data;
      if (ec)
        throw Failure{kNetwork, "receive: " + ec.message() + " after " +
                                    std::to_string(data.size()) + " bytes"};
    }
  }

  const Options& o_;
  // The context must be declared before the socket: members are built in this order and destroyed
  // in reverse, and the socket needs its context in both.
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

std::string Request(const Options& o, const std::string& line) {
  return TcpExchange(o).Run(line + "\r\n");
}

// The reply line without its CR LF.
std::string ReplyLine(const std::string& reply) {
  std::string line = reply;
  // The size test keeps the subtraction from wrapping on replies shorter than two bytes. Just one
  // line end is removed, and a reply without one is returned unchanged.
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
    line.resize(line.size() - 2);
  return line;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  // A string shorter than the prefix compares unequal, so "OK" does not match "OK;" and an empty
  // reply matches no non-empty prefix.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Prints a reply line; replies that are no success give kRefused.
int PrintLine(const std::string& line, bool ok) {
  std::cout << line << "\n";
  return ok ? kOk : kRefused;
}

int GetPar(const Options& o) {
  std::string line = ReplyLine(Request(o, "GETPAR"));
  return PrintLine(line, StartsWith(line, "OK;"));
}

std::string ScanLine(const std::vector<std::string>& a) {
  // Uses the first three arguments only; for scan the fourth is the output path, which is not
  // sent. The caller must have checked the count.
  return "STARTSCAN;" + a[0] + ";" + a[1] + ";" + a[2];
}

int StartScan(const Options& o, const std::vector<std::string>& a) {
  std::string line = ReplyLine(Request(o, ScanLine(a)));
  return PrintLine(line, StartsWith(line, "OK;"));
}

int GetImage(const Options& o, const std::string& id) {
  std::string line = ReplyLine(Request(o, "GETIMAGE;" + id));
  // Both replies count as success, so a script has to read the printed line to tell a running scan
  // from a finished one.
  return PrintLine(line, line == "WAIT" || line == "TRANS");
}

// Writes beside the target and renames, so a failed transfer leaves no partial image.
void SaveFile(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".part";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so the test after it also catches errors that show up only in
    // the last write, such as a full disk.
    f.close();
    if (!f) {
      std::remove(temp.c_str());
      throw Failure{kFile, "cannot write " + temp};
    }
  }
  std::error_code ec;
  // The temporary file lies in the target's folder ("a.jpg" becomes "a.jpg.part"), which keeps the
  // rename within one directory. An existing target is replaced only at this point.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    throw Failure{kFile, "cannot write " + path + ": " + ec.message()};
  }
}

int StartTrans(const Options& o, const std::string& path) {
  std::string image = Request(o, "STARTTRANS");
  // Thrown before SaveFile, so an empty reply leaves an existing output file untouched.
  if (image.empty()) throw Failure{kRefused, "the server sent no image data"};
  SaveFile(path, image);
  std::cout << "saved " << image.size() << " bytes to " << path << "\n";
  return kOk;
}

// STARTSCAN, GETIMAGE every 500 ms until TRANS, then STARTTRANS into the file.
int Scan(const Options& o, const std::vector<std::string>& a) {
  std::string opened = ReplyLine(Request(o, ScanLine(a)));
  if (!StartsWith(opened, "OK;")) throw Failure{kRefused, "scan not started: " + opened};
  // Skips the three characters of "OK;", so "OK;17" gives the id "17" for the polls below.
  std::string id = opened.substr(3);
  std::cerr << "scan id " << id << "\n";
  auto deadline = Clock::now() + o.scanTimeout;
  for (;;) {
    std::string state = ReplyLine(Request(o, "GETIMAGE;" + id));
    if (state == "TRANS") break;
    if (state != "WAIT") throw Failure{kRefused, "scan failed: " + state};
    // Checked after the reply, so at least one poll is made and a TRANS that arrives late still
    // counts. Each poll has its own exchange timeout as well, so the total wait can run past the
    // scan limit by one exchange and one pause.
    if (Clock::now() >= deadline) throw Failure{kScanTimeout, "the scan did not finish in time"};
    std::this_thread::sleep_for(milliseconds(500));
  }
  return StartTrans(o, a[3]);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of the raw command. "\x41" becomes 4 * 16 + 1 = 65, the letter A. A
// backslash at the very end is kept, and an unknown escape yields its second character, so a
// doubled backslash gives one and "\xZZ" gives "xZZ".
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    // Here i stands on the x, so both digits must lie at i + 1 and i + 2 inside the string.
    if (c == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
      continue;
    }
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

int Raw(const Options& o, const std::string& line) {
  // Only LF is added, unlike the CR LF of Request; a line that needs the CR must end in \r. The
  // reply is then written by length, so zero bytes in it come through.
  std::string reply = TcpExchange(o).Run(Unescape(line) + (o.noLf ? "" : "\n"));
  std::cout.write(reply.data(), static_cast<std::streamsize>(reply.size()));
  std::cout.flush();
  return kOk;
}

// Sends one search from the reply port and prints every answer that comes within the wait.
int Discover(const Options& o) {
  asio::error_code ec;
  auto to = asio::ip::make_address_v4(o.host, ec);
  if (ec) throw Failure{kUsage, "not an IPv4 address: " + o.host};
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  socket.open(asio::ip::udp::v4(), ec);
  // Systems refuse to send to a broadcast address without this option, which --host may name here.
  // The following steps run only while ec is clear, so the first error is the one reported.
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) socket.bind({asio::ip::address_v4::any(), o.replyPort}, ec);
  if (ec) throw Failure{kNetwork, "UDP port " + std::to_string(o.replyPort) + ": " + ec.message()};
  // An array rather than a string, so the leading zero byte is sent and no terminator follows.
  const char search[4] = {0x00, 0x10, 0x70, 0x60};
  socket.send_to(asio::buffer(search), {to, o.port}, 0, ec);
  if (ec) throw Failure{kNetwork, "send: " + ec.message()};

  int answers = 0;
  auto deadline = Clock::now() + o.wait;
  // Larger than any UDP payload over IPv4, so no answer is cut off.
  std::vector<char> buffer(65536);
  while (Clock::now() < deadline) {
    bool done = false;
    asio::error_code result;
    std::size_t got = 0;
    asio::ip::udp::endpoint from;
    socket.async_receive_from(asio::buffer(buffer), from,
                              [&](const asio::error_code& e, std::size_t n) {
                                result = e;
                                got = n;
                                done = true;
                              });
    // The time limit ends the loop here as the normal finish, and by then the socket is closed.
    // Whether that is a success depends on the answers counted so far.
    if (RunUntil(io, socket, deadline, done, result)) break;
    // Datagrams that are too short or start with other bytes are skipped without counting; the
    // text of an answer begins after the four header bytes.
    if (got < 4 || std::string(buffer.data(), 4) != "\x99\x10\x70\x60") continue;
    std::cout << from.address().to_string() << "\t" << std::string(buffer.data() + 4, got - 4)
              << "\n";
    ++answers;
  }
  if (answers == 0) throw Failure{kRefused, "no server answered"};
  return kOk;
}

std::optional<long> Number(const std::string& s, long min, long max) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // The empty test is needed because strtol leaves end on the terminator there, as it does after a
  // full number. "12x" fails as end stops at the x, and values too big for long are clamped to its
  // limits, which the range check rejects.
  if (s.empty() || *end != '\0' || v < min || v > max) return std::nullopt;
  return v;
}

// Options may stand anywhere; what is left are the command and its arguments.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next word as the value and moves i, the loop's own counter, past it, so the value
    // is not read again as an option or argument.
    auto value = [&](long min, long max) {
      if (i + 1 >= argc) throw Failure{kUsage, a + " needs a value"};
      auto v = Number(argv[++i], min, max);
      if (!v) throw Failure{kUsage, "bad value for " + a + ": " + argv[i]};
      return *v;
    };
    if (a == "--host") {
      if (i + 1 >= argc) throw Failure{kUsage, "--host needs a value"};
      o.host = argv[++i];
    } else if (a == "--port")
      o.port = static_cast<std::uint16_t>(value(1, 65535));
    else if (a == "--reply-port")
      o.replyPort = static_cast<std::uint16_t>(value(0, 65535));
    else if (a == "--timeout")
      o.timeout = seconds(value(1, 86400));
    else if (a == "--scan-timeout")
      o.scanTimeout = seconds(value(1, 86400));
    else if (a == "--wait")
      o.wait = milliseconds(value(1, 3600000));
    else if (a == "--no-lf")
      o.noLf = true;
    else if (a == "--help" || a == "-h")
      throw Failure{kUsage, ""};
    else
      o.args.push_back(a);
  }
  return o;
}

int Dispatch(const Options& o) {
  // The first word is the command and the rest its arguments. An unknown option also lands here,
  // so "getpar --foo" fails with "getpar takes 0 arguments".
  const auto& a = o.args;
  if (a.empty()) throw Failure{kUsage, ""};
  const std::string& cmd = a[0];
  std::vector<std::string> rest(a.begin() + 1, a.end());
  auto need = [&](std::size_t n) {
    if (rest.size() != n) throw Failure{kUsage, cmd + " takes " + std::to_string(n) + " arguments"};
  };
  // The comma operator runs need first, and it throws on a wrong count, so the commands can index
  // their arguments without checking.
  if (cmd == "getpar") return need(0), GetPar(o);
  if (cmd == "startscan") return need(3), StartScan(o, rest);
  if (cmd == "getimage") return need(1), GetImage(o, rest[0]);
  if (cmd == "starttrans") return need(1), StartTrans(o, rest[0]);
  if (cmd == "scan") return need(4), Scan(o, rest);
  if (cmd == "discover") return need(0), Discover(o);
  if (cmd == "raw") return need(1), Raw(o, rest[0]);
  throw Failure{kUsage, "unknown command: " + cmd};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Dispatch(Parse(argc, argv));
  } catch (const Failure& f) {
    // An empty message, as from --help or a call without a command, prints just the usage text;
    // the exit code is 1 in these cases too.
    if (f.code == kUsage) {
      if (!f.message.empty()) std::cerr << "quorvix-client: " << f.message << "\n";
      std::cerr << kUsageText;
    } else {
      std::cerr << "quorvix-client: " << f.message << "\n";
    }
    return f.code;
  } catch (const std::exception& e) {
    std::cerr << "quorvix-client: " << e.what() << "\n";
    return kNetwork;
  }
}
