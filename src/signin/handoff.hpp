#pragma once
// The browser sign-in hand-off: start (verifier, challenge, browser and waiting page) and finish
// (the deep link with the hand-off code).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/url.hpp"
#include "platform/window.hpp"

namespace tevrin {

struct PendingSignIn {
  std::mutex mutex;
  // When the latest start happened; absent until the first one.
  std::optional<std::chrono::steady_clock::time_point> started_at;

  PendingSignIn() = default;
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;
};

// Called on the main thread from the navigation hook; every failure is silent.
void start_browser_sign_in(const platform::AppHandle& app, const std::string& provider, const std::string& language);

// Posts the cookie store request and, once the event loop has taken it, the waiting page.
void sign_in_cookie_thread(platform::Window main, platform::CookieRecord cookie, platform::Url waiting);

// Called on the main thread for every deep link; anything but a fresh, well-formed hand-off is
// dropped without a trace.
void finish_browser_sign_in(const platform::AppHandle& app, const platform::Url& url);

}  // namespace tevrin
