#pragma once
// An application on the in-memory backend with the compiled-in context, whose dispatcher records
// the calls that reach it; windows on chosen pages; calls as their pages make them.
#include <gtest/gtest.h>

#include <chrono>

#include "app_context.hpp"
#include "test_app.hpp"

namespace access_test {

using nlohmann::json;

inline const platform::AppContext& compiled() {
  static const platform::AppContext context = tevrin::make_app_context({});
  return context;
}

// "value <json>" or "error: <text>"; "no answer" when the call was dropped.
inline std::string text_of(std::future<platform::CommandAnswer> answer) {
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "still waiting";
  try {
    auto got = answer.get();
    return got ? "value " + got->dump() : "error: " + got.error().message;
  } catch (const std::future_error&) {
    return "no answer";
  }
}

inline std::string refused(const std::string& name) { return "error: Command " + name + " not allowed by ACL"; }

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppBuilder builder;
    builder.set_command_dispatcher([this](platform::CommandRequest& request) {
      reached.push_back(request.name());
      if (request.name() != "open_app") return false;
      request.respond_value(nullptr);
      return true;
    });
    runtime = test_app::start_app({.builder = std::move(builder), .pages = true, .set_up = false}).runtime;
  }

  // A window labelled `label` showing `page`: an embedded page path, or a URL with a scheme.
  std::shared_ptr<platform::inmem::TestWindow> open(const std::string& label, const std::string& page) {
    platform::WindowUrl where = platform::EmbeddedPage{page};
    if (page.find(':') != std::string::npos) where = *platform::url_from_text(page);
    auto builder = platform::new_window_builder(runtime->handle(), label, where);
    builder.title(label);
    auto built = std::move(builder).build_window();
    EXPECT_TRUE(built) << label;
    return runtime->window(label);
  }

  std::string call(const std::string& label, const std::string& name, json args = json::object()) {
    return text_of(runtime->invoke(label, name, std::move(args)));
  }

  std::shared_ptr<platform::inmem::TestRuntime> runtime;
  std::vector<std::string> reached;  // names that reached the program's dispatcher
};

}  // namespace access_test
