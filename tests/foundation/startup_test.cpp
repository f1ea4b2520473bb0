// Start-up failures end the process with status 101 and one line on standard error.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_context.hpp"
#include "lib.hpp"

namespace {

using ::testing::ExitedWithCode;

// Standard error is exactly one line: `start` then anything.
std::string one_line(const std::string& start) { return "^" + start + "[^\n]*\n$"; }

TEST(StartUpDeathTest, ContextThreadFailure) {
  auto failing = [](platform::EmbeddedPages) -> platform::AppContext { throw std::runtime_error("version does not parse"); };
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
