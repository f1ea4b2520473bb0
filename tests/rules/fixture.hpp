#pragma once
// An application on the in-memory backend, set up as the shell sets it up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_context.hpp"
#include "lib.hpp"
#include "platform/inmem.hpp"

namespace tevrin::testing {

class ShellApp : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TEVRIN_DESKTOP_ORIGIN");
    runtime = platform::inmem::start(assemble_app(), make_app_context(embedded_pages()));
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
