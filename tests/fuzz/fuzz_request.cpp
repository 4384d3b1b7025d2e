// Arbitrary bytes as a request on one connection, through the command handler.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "network/netth.h"
#include "platform/vcl/core/mainthread.h"
#include "platform/vcl/core/sysutils.h"
#include "platform/win/regional.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"
#include "tests/support/core_fake_connection.h"

namespace {

std::string imagePath;

void MakeImageFile() {
  imagePath = "/tmp/quorvix-fuzz-request-" + std::to_string(::getpid()) + ".jpg";
  if (FILE* f = std::fopen(imagePath.c_str(), "wb")) {
    std::fputs("\xff\xd8 image bytes \xff\xd9", f);
    std::fclose(f);
  }
}

// The handler reads nothing after the first LF; the last byte after it chooses the job's
// state, so that every answer can be reached.
void SetState(const std::string& input) {
  const std::size_t lf = input.find('\n');
  const unsigned sel = lf != std::string::npos && lf + 1 < input.size()
                           ? static_cast<unsigned char>(input.back())
                           : 0;
  scanserver::ResetStateForTest();
  std::lock_guard<std::mutex> g(scanserver::ScanJobLock);
  scanserver::ScannerBusy = sel & 1;
  scanserver::ImageReady = sel & 2;
  scanserver::ScanFailed = sel & 4;
  scanserver::ScanId = (sel & 8) ? 45306.5 : 0;
  scanserver::ImageFilePath = (sel & 16) ? std::string() : imagePath;
  scanserver::ServerDescription = "Office";
  scanserver::SourceProductName = "Flatbed A4";
  scanserver::PhysicalWidth = 8.5;
  scanserver::PhysicalHeight = 11;
  scanserver::ResolutionList = {"75", "150"};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scanserver::SetLogToStdout(false);
  win::RegionalSettings rs;
  rs.DecimalSeparator = '.';
  win::SetRegionalOverride(rs);
  MakeImageFile();
  std::atexit([] { ::unlink(imagePath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  SetState(input);
  testsupport::FakeConnection connection(input, "192.168.1.20");
  indy::TIdPeerThread peer{connection};
  bool raised = false;
  try {
    netth::net::CommandExecute(peer);
  } catch (const vcl::Exception&) {
    raised = true;  // a connection error or an unreadable file: the server closes
  }
  // A handler that returns has closed the connection; every reply line ends in CR LF.
  if (!raised && !connection.Disconnected()) __builtin_trap();
  const std::string& sent = connection.Sent();
  const bool transfer = vcl::UpperCase(input.substr(0, 10)) == "STARTTRANS";
  if (!transfer && !sent.empty() && sent.compare(sent.size() - 2, 2, "\r\n") != 0) __builtin_trap();
  vcl::RunQueuedSteps();  // the log lines and timer steps, as the main thread would
  return 0;
}
