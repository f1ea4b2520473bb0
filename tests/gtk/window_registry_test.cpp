// The window registry's built hooks, and the main-thread rule that its entry points check in debug
// builds (lookups excepted, which any thread may make).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "window_registry.hpp"

namespace {

using platform::Window;
using platform::gtk::WindowRegistry;

TEST(WindowRegistry, BuiltHooksRunInTheirOrderUntilForgotten) {
  WindowRegistry registry;
  std::vector<int> ran;
  const auto first = registry.when_built([&](const Window&) { ran.push_back(1); });
  registry.when_built([&](const Window&) { ran.push_back(2); });
  registry.built(Window(nullptr));
  registry.forget(first);
  registry.built(Window(nullptr));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 2}));
}

TEST(WindowRegistry, OnlyLookupsAreForAnyThread) {
  WindowRegistry registry;
  std::thread([&] {
    EXPECT_FALSE(registry.contains("main"));
    EXPECT_FALSE(registry.find("main"));
    EXPECT_TRUE(registry.labels().empty());
  }).join();
  EXPECT_DEBUG_DEATH(std::thread([&] { registry.when_built([](const Window&) {}); }).join(), "main thread only");
  EXPECT_DEBUG_DEATH(std::thread([&] { registry.built(Window(nullptr)); }).join(), "main thread only");
}

}  // namespace
