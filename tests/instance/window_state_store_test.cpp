// The window-state store of the GTK backend, set up as start-up sets it up: what reaches the file
// at exit. Runs in the private desktop of with-display.sh (its own configuration folder).
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_context.hpp"
#include "shell.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

constexpr const char* IDENTIFIER = "test.window-state-store";

fs::path state_file() { return fs::path(g_get_user_config_dir()) / IDENTIFIER / ".window-state.json"; }

// The application with start-up's own window-state service and nothing else: its setup routine
// builds the windows, shown, and asks to exit; the store writes the file on the way out.
[[noreturn]] void run_with_windows(const std::vector<std::string>& labels) {
  const platform::AppBuilder start_up = tevrin::assemble_app();
  platform::AppBuilder builder;
  for (const auto& service : start_up.services())
    if (std::holds_alternative<platform::WindowStateService>(service)) builder.add_service(service);
  builder.set_setup_routine([labels](const platform::AppHandle& app) -> platform::Status {
    for (const auto& label : labels) {
      auto window = platform::new_window_builder(app, label, *platform::url_from_text("about:blank"));
      window.title(label).inner_size(420, 90);
      auto built = std::move(window).build_window();
      if (!built) return std::unexpected(built.error());
    }
    app.exit_app(0);
    return {};
  });
  auto context = tevrin::make_app_context(tevrin::embedded_pages());
  context.config.identifier = IDENTIFIER;
  auto error = platform::build_and_run(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  std::_Exit(3);
}

TEST(WindowStateStoreDeathTest, TheUpdatePillIsNeverWritten) {
  if (!std::getenv("TEVRIN_TEST_ROOT")) GTEST_SKIP() << "runs in the private desktop of with-display.sh";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: GTK needs its main thread
  // An older file that holds a pill entry: it is not carried over either.
  fs::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"update-pill": {"width": 420, "height": 90, "x": 10, "y": 10,)"
                                 R"( "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true,)"
                                 R"( "decorated": false, "fullscreen": false}})";

  EXPECT_EXIT(run_with_windows({"main", "update-pill", "page-0"}), ExitedWithCode(0), "");

  std::ifstream in(state_file());
  std::stringstream text;
  text << in.rdbuf();
  auto saved = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text.str();
  EXPECT_TRUE(saved.contains("main")) << saved.dump();
  EXPECT_TRUE(saved.contains("page-0")) << saved.dump();
  EXPECT_FALSE(saved.contains("update-pill")) << saved.dump();
}

}  // namespace
