// End-to-end tests: a network namespace of the test's own, so the real ports can be used.
#pragma once

#include <string>

namespace testsupport {

// True when the test runs as root (the namespace and the ports below 1024 need it).
bool RunningAsRoot();

// Moves the calling process (single-threaded: call before starting any thread) into a new
// network namespace and brings its loopback interface up. Empty on success, else the reason.
std::string EnterPrivateNetworkNamespace();

}  // namespace testsupport
