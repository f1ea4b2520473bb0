#pragma once
// The shell on the in-memory backend before its ready event; each test runs set-up itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_app.hpp"

namespace tevrin::testing {

class ShellApp : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TEVRIN_DESKTOP_ORIGIN");
    runtime = test_app::start_app({.set_up = false}).runtime;
    app.emplace(runtime->handle());
  }
  void TearDown() override { unsetenv("TEVRIN_DESKTOP_ORIGIN"); }

  platform::Url url(const std::string& text) {
    auto parsed = platform::url_from_text(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
  }

  std::shared_ptr<platform::inmem::TestRuntime> runtime;
  std::optional<platform::AppHandle> app;
};

}  // namespace tevrin::testing
