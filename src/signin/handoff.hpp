#pragma once
// The browser sign-in hand-off: start (verifier, challenge, browser and waiting page) and finish
// (the deep link with the hand-off code).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/url.hpp"

namespace tevrin {

struct PendingSignIn {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> started_at;

  PendingSignIn() = default;
  PendingSignIn(PendingSignIn&&) noexcept {}
};

void start_browser_sign_in(const platform::AppHandle& app, const std::string& provider, const std::string& language);
void finish_browser_sign_in(const platform::AppHandle& app, const platform::Url& url);

}  // namespace tevrin
