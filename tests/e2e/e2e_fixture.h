// The scene of an end-to-end test: private folders for the settings, the session, the
// temporary files and the scanner descriptions, and the program started in them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "tests/support/e2e_client.h"
#include "tests/support/e2e_netns.h"
#include "tests/support/e2e_process.h"

namespace e2e {

using namespace std::chrono_literals;

std::string BuildDir();
std::string SourceDir();

// A settings hive text for HKEY_LOCAL_MACHINE with the program's values (REG_SZ each).
std::string SettingsHive(const std::map<std::string, std::string>& values);

class EndToEnd : public ::testing::Test {
 protected:
  // Skips without root; enters a new network namespace; makes the folders.
  void SetUp() override;

  // The environment the program runs with: nothing inherited but PATH.
  std::map<std::string, std::string> ProgramEnvironment() const;
  // Starts build/QuorvixServer with ProgramEnvironment() and `extra` on top.
  void StartServer(const std::map<std::string, std::string>& extra = {});

  // One request line (CR LF added) to the command port; the whole reply.
  std::optional<std::string> Request(const std::string& line);
  // A search datagram to the discovery port from a socket bound to 396; the reply.
  std::optional<std::string> Discover();

  testsupport::ScopedTempDir root_{"quorvix-e2e"};
  std::string hives_, runtime_, temp_, sources_, home_;
  testsupport::ChildProcess server_;
};

}  // namespace e2e
