#pragma once
// An application on the in-memory backend with what the hand-off needs: the pending sign-in and a
// main window under the URL rules, as set-up makes them.
#include <memory>
#include <string>
#include <string_view>

#include "platform/url.hpp"
#include "test_app.hpp"

namespace signin_test {

using App = test_app::App;  // `main` is null without a main window

struct Options {
  bool main_window = true;
  bool pending_sign_in = true;
};

// On a bare builder, with no ready event: only what the options name exists. Also clears
// "TEVRIN_DESKTOP_ORIGIN", so every test starts on the built-in origin.
App start_app(Options options = {});

// A window under the URL rules with the given label, showing the dashboard.
std::shared_ptr<platform::inmem::TestWindow> add_window(const App& app, const std::string& label);

platform::Url parse(std::string_view text);

// Starts a sign-in as a page does, by navigating the window to the product's sign-in page, and
// lets the cookie thread's two requests be carried out.
void start_by_navigation(const App& app, platform::inmem::TestWindow& window, std::string_view provider = "google",
                         std::string_view language = "fr");

// The query pairs of a URL text, in order.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& url_text);

}  // namespace signin_test
