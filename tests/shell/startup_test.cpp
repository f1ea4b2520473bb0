// What start-up assembles, and how its failures end the process: status 101 and one line on
// standard error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app_context.hpp"
#include "shell.hpp"

namespace {

using ::testing::ExitedWithCode;

std::string kind_of(const platform::ServiceSettings& service) {
  return std::visit(
      [](const auto& settings) -> std::string {
        using S = std::decay_t<decltype(settings)>;
        if constexpr (std::is_same_v<S, platform::SingleInstanceService>) return "single instance";
        else if constexpr (std::is_same_v<S, platform::DeepLinkService>) return "deep links";
        else if constexpr (std::is_same_v<S, platform::UpdaterService>) return "updater";
        else if constexpr (std::is_same_v<S, platform::WindowStateService>) return "window state";
        else if constexpr (std::is_same_v<S, platform::SystemOpenerService>) return "system opener";
        else return "global shortcut";
      },
      service);
}

// The shell's other tests build their applications from this same assembly; here, what only the
// platform reads: the order in which the services start, and their settings.
TEST(Assembly, SixServicesInTheirOrderWithTheirSettings) {
  const auto builder = tevrin::assemble_app();
  const auto& services = builder.services();
  std::vector<std::string> kinds;
  for (const auto& service : services) kinds.push_back(kind_of(service));
  ASSERT_EQ(kinds, (std::vector<std::string>{"single instance", "deep links", "updater", "window state",
                                             "system opener", "global shortcut"}));
  EXPECT_TRUE(std::get<platform::SingleInstanceService>(services[0]).on_second_instance);
  EXPECT_EQ(std::get<platform::WindowStateService>(services[3]).exclude_windows,
            std::vector<std::string>{"update-pill"});
  EXPECT_TRUE(std::get<platform::SystemOpenerService>(services[4]).link_click_script);
  EXPECT_TRUE(std::get<platform::GlobalShortcutService>(services[5]).handler);
  EXPECT_TRUE(builder.dispatcher());
  EXPECT_TRUE(builder.setup_routine());
}

// Standard error is exactly one line: `start` then anything.
std::string one_line(const std::string& start) { return "^" + start + "[^\n]*\n$"; }

TEST(StartUpDeathTest, ContextThreadFailure) {
  auto failing = [](platform::EmbeddedPages) -> platform::AppContext {
    throw std::runtime_error("version does not parse");
  };
  EXPECT_EXIT(tevrin::run_with(failing, tevrin::CONTEXT_THREAD_STACK), ExitedWithCode(101),
              one_line("creating the generated application context failed: version does not parse"));
}

TEST(StartUpDeathTest, ContextThreadCannotBeCreated) {
  // No system can give a thread a stack of half the address space.
  EXPECT_EXIT(tevrin::run_with(tevrin::make_app_context, std::size_t(1) << 46), ExitedWithCode(101),
              one_line("unable to create thread with 8MiB stack: "));
}

TEST(StartUpDeathTest, BuildingTheApplicationFails) {
  auto without_pages = [](platform::EmbeddedPages pages) {
    auto context = tevrin::make_app_context(std::move(pages));
    context.pages.reset();
    return context;
  };
  EXPECT_EXIT(tevrin::run_with(without_pages, tevrin::CONTEXT_THREAD_STACK), ExitedWithCode(101),
              one_line("démarrage de l'application Tevrin: "));
}

}  // namespace
