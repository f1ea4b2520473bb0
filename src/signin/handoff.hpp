#pragma once
// The browser sign-in hand-off: start (verifier, challenge, browser and waiting page) and finish
// (the deep link with the hand-off code).
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/url.hpp"
#include "platform/window.hpp"

namespace tevrin {

// What a start leaves for its cookie thread to post: the verifier cookie, then the waiting page.
struct CookieRequest {
  platform::Window main;
  platform::CookieRecord cookie;
  platform::Url waiting;
};

struct PendingSignIn {
  std::mutex mutex;
  // When the latest start happened; absent until the first one.
  std::optional<std::chrono::steady_clock::time_point> started_at;

  // The requests of the starts whose thread has not posted them yet, oldest first. Each cookie
  // thread posts the oldest one, so that the requests reach the main thread in the order of the
  // starts and the latest start's verifier is the cookie that stays. Apart from `mutex`, which
  // is never held while this one is.
  std::mutex requests_mutex;
  std::deque<CookieRequest> cookie_requests;

  PendingSignIn() = default;
  PendingSignIn(const PendingSignIn&) = delete;
  PendingSignIn& operator=(const PendingSignIn&) = delete;
};

// Called on the main thread from the navigation hook; every failure is silent.
void start_browser_sign_in(const platform::AppHandle& app, const std::string& provider, const std::string& language);

// The body of a start's cookie thread: posts the oldest queued store request and, once the event
// loop has taken it, that start's waiting page.
void sign_in_cookie_thread(const platform::AppHandle& app);

// Called on the main thread for every deep link; anything but a fresh, well-formed hand-off is
// dropped without a trace.
void finish_browser_sign_in(const platform::AppHandle& app, const platform::Url& url);

}  // namespace tevrin
