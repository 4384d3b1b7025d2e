// The real program, from start-up to shut-down, driven by a client as the network sees it.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/image_jpeg_markers.h"
#include "tests/support/registry_hives.h"
#include "tests/support/twain_sources.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kSearch("\x00\x10\x70\x60", 4);
const std::string kAnswer("\x99\x10\x70\x60", 4);
// The JFIF header the program writes for a scan at 100 dpi: version 1.01, dots per inch.
const std::string kJfif100("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x01\x00\x64\x00\x64\x00\x00",
                           20);

// A flatbed whose BMP files the program turns into JPEG itself, scanning for a while.
nlohmann::json FlatbedSource(const std::string& productName) {
  // The braces make a JSON array with one entry, [2], not the bare number 2, so the source offers
  // a single file format. The 300 ms delay keeps a scan running long enough for a client to poll
  // it.
  nlohmann::json d = testsupport::BasicSource(productName);
  d["imageFileFormats"]["values"] = {2};
  d["delayMs"] = 300;
  return d;
}

// The length check comes first because size() is unsigned: with s shorter than tail the
// subtraction would wrap and compare() would throw. An empty tail matches every string.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The helpers report failure by value, as an empty image, exit code -1 or no reply, so a test has
// to check the result before it uses it.
class ServeTest : public EndToEnd {
 protected:
  // STARTSCAN, then GETIMAGE until TRANS, then STARTTRANS; the image bytes.
  std::string ScanOnePage(const std::string& area) {
    // EXPECT is used and not ASSERT, since ASSERT macros return without a value and this method
    // returns a string.
    std::optional<std::string> opened = Request("STARTSCAN;100;" + area + ";col");
    EXPECT_TRUE(opened && opened->rfind("OK;", 0) == 0 && opened->size() > 5)
        << opened.value_or("(none)");
    // A reply under 5 characters would make the length below wrap round, so the method ends here
    // and the caller sees an empty image.
    if (!opened || opened->size() < 5) return {};
    // The id lies between the 3 characters of "OK;" and the closing CR LF: "OK;17\r\n" has 7
    // characters, so substr(3, 2) gives "17".
    const std::string id = opened->substr(3, opened->size() - 5);
    EXPECT_EQ(opened->substr(opened->size() - 2), "\r\n");

    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool waited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      answer = Request("GETIMAGE;" + id).value_or("(none)");
      // Any answer but WAIT ends the polling, a missing one included. If the 30 s run out, answer
      // still holds WAIT and the check for TRANS below fails.
      if (answer != "WAIT\r\n") break;
      waited = true;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(waited) << "the scan takes 1 s to start, so the first poll waits";
    EXPECT_EQ(answer, "TRANS\r\n") << server_.Transcript();
    // STARTTRANS goes out without the id, and its whole reply is the image with no text before it.
    // No reply becomes an empty string, which the caller's size check catches.
    return Request("STARTTRANS").value_or("");
  }

  // Polls until the discovery listener answers (it follows the start within 100 ms).
  struct ClientRun {
    // Stays -1 when the client could not be started or did not end in time, so a check for 0 fails
    // in both cases.
    int code = -1;
    std::string output;
  };
  // build/quorvix-client with the arguments, bounded in time.
  ClientRun RunClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuildDir() + "/quorvix-client"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess client;
    ClientRun run;
    // Start returns an error text, empty on success. On failure that text becomes the output, so
    // the test's message shows the reason.
    std::string error = client.Start(argv, {{"PATH", "/usr/bin:/bin"}}, home_);
    if (!error.empty()) return {-1, error};
    run.code = client.WaitForExit(60s).value_or(-1);
    run.output = client.Transcript();
    return run;
  }

  // The limit is checked only between attempts, so a reply to an attempt begun just before it
  // still counts. The loop has no pause of its own; Discover sets the pace.
  std::optional<std::string> DiscoverWithin(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
      if (auto reply = Discover()) return reply;
    return std::nullopt;
  }
};

TEST_F(ServeTest, ComesUpServingScansAndShutsDownCleanly) {
  // The settings and the scanner description have to be in place before StartServer. AutoStart
  // makes the program begin serving with nobody there to press anything.
  WriteFileBytes(hives_ + "/HKEY_LOCAL_MACHINE.reg", SettingsHive({{"Scanner", "E2E Flatbed"},
                                                                   {"Description", "E2E Office"},
                                                                   {"AutoStart", "1"}}));
  std::ofstream(sources_ + "/flatbed.json") << FlatbedSource("E2E Flatbed").dump();
  StartServer();
  ASSERT_TRUE(server_.WaitForStdout("Server started", 20s)) << server_.Transcript();

  std::optional<std::string> found = DiscoverWithin(10s);
  ASSERT_TRUE(found) << server_.Transcript();
  // The discovery reply has two spaces before the scanner's name, the getpar reply below only one.
  EXPECT_EQ(*found, kAnswer + "E2E Office  (E2E Flatbed)");

  EXPECT_EQ(Request("getpar").value_or("(none)"),
            "OK;E2E Office (E2E Flatbed);8.5;11;75#100#150#200#300#600#1200#\r\n");

  // The area is left|top|right|bottom in inches. At 100 dpi, 1 by 0.5 inch gives the 100 by 50
  // pixels checked below.
  const std::string image = ScanOnePage("0|0|1|0.5");
  ASSERT_GE(image.size(), kJfif100.size());
  EXPECT_EQ(image.substr(0, kJfif100.size()), kJfif100);
  image_test::JpegSegments jpeg =
      image_test::ParseJpegSegments(std::vector<std::uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(jpeg.width, 100);
  EXPECT_EQ(jpeg.height, 50);
  EXPECT_EQ(jpeg.components.size(), 3u);
  EXPECT_TRUE(jpeg.endOfImage);
  const std::string imageFile = temp_ + "/sctmp.jpg";
  // The bytes sent to the client are exactly those of the file on disk, which stays there after
  // the transfer until the program closes.
  EXPECT_EQ(ReadFileBytes(imageFile), image);
  EXPECT_FALSE(fs::exists(temp_ + "/sctmp.bmp"));
  ASSERT_TRUE(server_.WaitForStdout("Image transfer is complete...127.0.0.1", 5s))
      << server_.Transcript();
  EXPECT_TRUE(server_.WaitForStdout("Getting scanner parameters127.0.0.1", 1s));
  EXPECT_TRUE(server_.WaitForStdout("Scan started...127.0.0.1", 1s));

  // Taken before the signal is sent, so the measured time covers the whole shut-down. The lower
  // bound of 2900 ms leaves 100 ms of slack under the 3 s.
  auto signalled = std::chrono::steady_clock::now();
  server_.Signal(SIGTERM);
  std::optional<int> code = server_.WaitForExit(30s);
  auto closing = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(code) << "the program did not end after SIGTERM\n" << server_.Transcript();
  EXPECT_EQ(*code, 0) << server_.Transcript();
  EXPECT_TRUE(server_.WaitForStdout("Server stopped", 1s)) << server_.Transcript();
  EXPECT_GE(closing, 2900ms) << "a running server gives the listeners 3 s to close";
  EXPECT_FALSE(fs::exists(imageFile)) << "the image file is deleted at close";
}

// The operator's own files beside the settings, as the program finds them at each start.
const std::map<std::string, std::string> kOperatorFiles = {
    {"HKEY_LOCAL_MACHINE.reg.backup", "REGEDIT4\r\n"},
    {"HKEY_LOCAL_MACHINE.reg.Ab12Cd", "saved by hand"},
    {"HKEY_LOCAL_MACHINE.reg.123.orig12", "an older copy"},
    {"notes.txt", "the scanner is in room 4"}};

TEST_F(ServeTest, TheOperatorsFilesBesideTheSettingsOutliveARunOfTheProgram) {
  WriteFileBytes(hives_ + "/HKEY_LOCAL_MACHINE.reg", SettingsHive({{"Scanner", "E2E Flatbed"},
                                                                   {"Description", "E2E Office"},
                                                                   {"AutoStart", "1"}}));
  // Three of the names begin with the settings file's own name, so a clean-up that matched by
  // prefix alone would delete them.
  for (const auto& [name, bytes] : kOperatorFiles) WriteFileBytes(hives_ + "/" + name, bytes);
  std::ofstream(sources_ + "/flatbed.json") << FlatbedSource("E2E Flatbed").dump();
  StartServer();
  ASSERT_TRUE(server_.WaitForStdout("Server started", 20s)) << server_.Transcript();
  server_.Signal(SIGTERM);
  // The files are compared only after the exit, so what the program does to the folder while
  // closing is covered too.
  ASSERT_TRUE(server_.WaitForExit(30s)) << server_.Transcript();
  for (const auto& [name, bytes] : kOperatorFiles)
    EXPECT_EQ(ReadFileBytes(hives_ + "/" + name), bytes) << name;
}

TEST_F(ServeTest, ADamagedSettingsFileIsSaidOnStandardErrorAndNeverWritten) {
  const std::string hive = hives_ + "/HKEY_LOCAL_MACHINE.reg";
  // The cut at 80 characters has to land in the fourth line, the one the expected message names. A
  // change to the layout of SettingsHive or to these values can move it.
  const std::string damaged =
      SettingsHive({{"Scanner", "E2E Flatbed"}, {"Description", "E2E Office"}, {"AutoStart", "1"}})
          .substr(0, 80);
  WriteFileBytes(hive, damaged);
  std::ofstream(sources_ + "/flatbed.json") << FlatbedSource("E2E Flatbed").dump();
  StartServer();
  EXPECT_TRUE(server_.WaitForStderr("Settings file \"" + hive + "\" cannot be read: line 4: ", 20s))
      << server_.Transcript();
  // This wait uses up its full 2 s whenever the test passes, as it looks for a line that must not
  // come.
  EXPECT_FALSE(server_.WaitForStdout("Server started", 2s)) << "no settings: no auto-start";
  server_.Signal(SIGTERM);
  ASSERT_TRUE(server_.WaitForExit(30s)) << server_.Transcript();
  EXPECT_EQ(ReadFileBytes(hive), damaged);
  // The message has to appear once in the whole run, shut-down included, so the lines are counted
  // after the exit.
  std::size_t said = 0;
  for (const std::string& line : server_.StderrLines())
    if (line.find("Settings file") != std::string::npos) ++said;
  EXPECT_EQ(said, 1u) << server_.Transcript();
}

TEST_F(ServeTest, WithoutTheSourceManagerShowsBothStartupBoxesInOrder) {
  WriteFileBytes(hives_ + "/HKEY_LOCAL_MACHINE.reg", SettingsHive({{"Scanner", "E2E Flatbed"},
                                                                   {"Description", "E2E Office"},
                                                                   {"AutoStart", "1"}}));
  // The path points into a folder the test does not create, so loading the library fails.
  StartServer({{"TWAIN_DSM_LIBRARY", root_.Path() + "/missing/libtwain32.so"}});
  ASSERT_TRUE(server_.WaitForStderr("QuorvixServer v1.0: TWAIN is not installed!", 20s))
      << server_.Transcript();
  // Nobody can answer a box on the offscreen platform; a close request ends it, and the
  // start-up goes on to its second box.
  if (!server_.WaitForStderr("QuorvixServer v1.0: No TWAIN source!", 2s)) server_.Signal(SIGTERM);
  ASSERT_TRUE(server_.WaitForStderr("QuorvixServer v1.0: No TWAIN source!", 10s))
      << server_.Transcript();
  // All lines with the box prefix are collected, so a third box, a repeated one or a swapped order
  // fails the comparison.
  std::vector<std::string> boxes;
  for (const std::string& line : server_.StderrLines())
    if (line.rfind("QuorvixServer v1.0: ", 0) == 0) boxes.push_back(line);
  EXPECT_EQ(boxes, (std::vector<std::string>{"QuorvixServer v1.0: TWAIN is not installed!",
                                             "QuorvixServer v1.0: No TWAIN source!"}));

  // No source, so auto-start does nothing and nobody listens.
  EXPECT_FALSE(Request("GETPAR"));
  // An earlier signal may have gone to closing the first box; this one is to end the program
  // itself.
  server_.Signal(SIGTERM);
  std::optional<int> code = server_.WaitForExit(20s);
  ASSERT_TRUE(code) << server_.Transcript();
  EXPECT_EQ(*code, 0);
  // "Server st" is the common start of "Server started" and "Server stopped", so neither may
  // appear.
  for (const std::string& line : server_.StdoutLines())
    EXPECT_EQ(line.find("Server st"), std::string::npos) << line;
}

TEST_F(ServeTest, TheRunCommandSeedsItsSettingsAndServesTheShippedScanner) {
  // Started directly and not through StartServer: the environment names no settings folder, and
  // the script's choice under HOME is part of what is tested.
  std::map<std::string, std::string> env = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", home_},
      {"LC_ALL", "C"},
      {"XDG_RUNTIME_DIR", runtime_},
      {"TEMP", temp_},
      {"TMP", temp_},
      {"TMPDIR", temp_},
      {"QUORVIX_BUILD_DIR", BuildDir()},
  };
  ASSERT_TRUE(server_.Start({"/bin/bash", SourceDir() + "/tools/run.sh"}, env, home_).empty());
  ASSERT_TRUE(server_.WaitForStdout("Server started", 240s)) << server_.Transcript();

  const std::string settings = home_ + "/.local/share/QuorvixServer/registry";
  EXPECT_TRUE(server_.WaitForStdout("run: settings (registry hives): " + settings, 1s));
  EXPECT_TRUE(server_.WaitForStdout("run: first use:", 1s));
  EXPECT_TRUE(server_.WaitForStdout("run: no display", 1s));
  const std::string hive = ReadFileBytes(settings + "/HKEY_LOCAL_MACHINE.reg");
  EXPECT_NE(hive.find("\"Scanner\"=\"Quorvix Virtual Scanner\"\r\n"), std::string::npos) << hive;
  EXPECT_NE(hive.find("\"AutoStart\"=\"1\"\r\n"), std::string::npos) << hive;

  std::optional<std::string> found = DiscoverWithin(10s);
  ASSERT_TRUE(found) << server_.Transcript();
  // The description in the middle is left open; only the leading bytes and the scanner's name at
  // the end are fixed.
  EXPECT_EQ(found->substr(0, 4), kAnswer);
  EXPECT_TRUE(EndsWith(*found, "  (Quorvix Virtual Scanner)")) << *found;

  // As the README shows it: the protocol client asks for the parameters and scans.
  ClientRun params = RunClient({"getpar"});
  EXPECT_EQ(params.code, 0) << params.output;
  EXPECT_NE(params.output.find(" (Quorvix Virtual Scanner);8.25;11.75;75#100#150#200#300#600#"),
            std::string::npos)
      << params.output;
  const std::string out = home_ + "/page.jpg";
  // Here the area does not begin at the corner: 2 - 1 = 1 inch wide and 1.5 - 1 = 0.5 inch high,
  // again 100 by 50 pixels at 100 dpi.
  ClientRun scan = RunClient({"scan", "100", "1|1|2|1.5", "col", out});
  EXPECT_EQ(scan.code, 0) << scan.output << server_.Transcript();
  const std::string image = ReadFileBytes(out);
  ASSERT_GE(image.size(), 4u);
  EXPECT_EQ(image.substr(0, 2), "\xff\xd8");
  image_test::JpegSegments jpeg =
      image_test::ParseJpegSegments(std::vector<std::uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(jpeg.width, 100);
  EXPECT_EQ(jpeg.height, 50);

  server_.Signal(SIGTERM);  // run.sh replaced itself with the program
  std::optional<int> code = server_.WaitForExit(30s);
  ASSERT_TRUE(code) << server_.Transcript();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace e2e
