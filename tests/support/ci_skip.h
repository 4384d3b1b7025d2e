// A test that cannot have what it needs (root, a network namespace, a compiled locale) skips
// with a message; in CI (CI=true) it fails instead, so that a green CI run means it ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testsupport

// Returns from the calling test function (or SetUp) either way.
#define QUORVIX_SKIP_UNLESS_CI(message)                              \
  do {                                                               \
    if (::testsupport::InCi()) {                                     \
      GTEST_FAIL() << "CI=true, so this must run here: " << message; \
    } else {                                                         \
      GTEST_SKIP() << message;                                       \
    }                                                                \
  } while (0)
