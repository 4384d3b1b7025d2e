// The command handler: one request line per connection, its reply, then the close.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "network/netth.h"
#include "platform/vcl/core/shared_file.h"
#include "platform/vcl/core/sysutils.h"
#include "station/core/rutinok.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_log.h"

namespace netth {

namespace {

using scanserver::AddLogLine;

struct Request {
  indy::TIdTCPConnection& Connection;
  std::string PeerIP;
  std::string Line;  // upper-cased

  std::string Field(std::uint16_t n) const { return rutinok::ExtractField(Line, ";", n); }
};

void GetPar(Request& r) {
  r.Connection.WriteLn("OK;" + scanserver::BuildParameterReply());
  AddLogLine("Getting scanner parameters" + r.PeerIP);
}

void StartScan(Request& r) {
  const scanserver::OpenScanJobResult job = scanserver::OpenScanJob();
  if (job.Busy) {
    r.Connection.WriteLn("BUSY");
    AddLogLine("Scan does not start...server is busy..." + r.PeerIP);
    return;
  }
  try {
    r.Connection.WriteLn("OK;" + job.ScanIdText);
  } catch (...) {
    // Nobody holds the id of a job whose reply was lost: free the scanner again instead of
    // refusing every scan until the operator steps in.
    scanserver::CloseScanJobIfCurrent(job.ScanIdText);
    throw;
  }
  AddLogLine("Scan started..." + r.PeerIP);
  const std::int32_t resolution = vcl::TryStrToInt(r.Field(2)).value_or(100);
  scanserver::StoreScanRequest(resolution, r.Field(3), r.Field(4));
  scanserver::PostArmScanStart();
}

void GetImage(Request& r) {
  const scanserver::CheckScanJobResult check = scanserver::CheckScanJob(r.Field(2));
  switch (check.Outcome) {
    case scanserver::ScanJobOutcome::Failed:
      r.Connection.WriteLn("ERRS");
      AddLogLine("Error...scanning is not complete..." + r.PeerIP);
      break;
    case scanserver::ScanJobOutcome::NotReady:
      r.Connection.WriteLn("WAIT");
      AddLogLine("Wait...scanning is not complete..." + r.PeerIP);
      break;
    case scanserver::ScanJobOutcome::Ready:
      r.Connection.WriteLn("TRANS");
      break;
    case scanserver::ScanJobOutcome::Invalid:
      r.Connection.WriteLn("ERR");
      AddLogLine("Scan ID is not valid..." + r.PeerIP + " " + check.CurrentScanIdText);
      break;
  }
}

void StartTrans(Request& r) {
  AddLogLine("Begin an image transfer..." + r.PeerIP);
  const std::string path = scanserver::ReadImageFilePath();
  {
    // Read whole before the first byte, so a reading error sends nothing; every transfer of
    // the image shares these bytes, kept until the image changes.
    const std::shared_ptr<const vcl::TSharedFileBytes> image = scanserver::ReadImageBytes(path);
    r.Connection.WriteFileBytes(*image);
    // Written in place meanwhile: the raising handler ends the connection with a reset.
    image->CheckUnchanged();
  }
  AddLogLine("Image transfer is complete..." + r.PeerIP);
  scanserver::CloseScanJob();
}

void BadParams(Request& r) {
  r.Connection.WriteLn("ERR;Bad params");
  AddLogLine("Bad params: \"" + r.Line + "\" from: " + r.PeerIP);
}

struct Command {
  std::string_view Word;
  void (*Run)(Request&);
};
constexpr std::array<Command, 4> Commands{{
    {"GETPAR", GetPar},
    {"STARTSCAN", StartScan},
    {"GETIMAGE", GetImage},
    {"STARTTRANS", StartTrans},
}};

}  // namespace

void net::CommandExecute(indy::TIdPeerThread& AThread) {
  indy::TIdTCPConnection& connection = AThread.Connection;
  Request r{connection, connection.PeerIP(), {}};
  r.Line = vcl::UpperCase(connection.ReadLn());
  const std::string word = r.Field(1);
  void (*run)(Request&) = BadParams;
  for (const Command& c : Commands) {
    if (word == c.Word) {
      run = c.Run;
      break;
    }
  }
  run(r);
  connection.Disconnect();
}

}  // namespace netth
