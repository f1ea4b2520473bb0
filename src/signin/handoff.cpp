#include "signin/handoff.hpp"

#include <array>
#include <system_error>

#include "bring_forward.hpp"
#include "platform/cookies.hpp"
#include "platform/services.hpp"
#include "signin/links.hpp"
#include "signin/proof_key.hpp"
#include "signin/verifier_cookie.hpp"
#include "url_rules.hpp"

namespace tevrin {

namespace {

// Queues the request and starts the thread that posts it; without a thread, the request is taken back.
bool start_cookie_thread(const platform::AppHandle& app, PendingSignIn& pending, CookieRequest request) {
  {
    std::lock_guard lock(pending.requests_mutex);
    pending.cookie_requests.push_back(std::move(request));
  }
  try {
    platform::start_thread(app, [app] { sign_in_cookie_thread(app); });
    return true;
  } catch (const std::system_error&) {
    // Each thread takes one request from the front, and the earlier starts' threads are as many
    // as the requests before this one: it is still the last.
    std::lock_guard lock(pending.requests_mutex);
    pending.cookie_requests.pop_back();
    return false;
  }
}

// Whether a code may go to the redeem endpoint now: the latest start is at most the acceptance
// window old. Whether a code is still good is the endpoint's to say.
bool admit_code(PendingSignIn& pending, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(pending.mutex);
  return pending.started_at && now - *pending.started_at <= ACCEPTANCE_WINDOW;
}

}  // namespace

void start_browser_sign_in(const platform::AppHandle& app, const std::string& provider, const std::string& language) {
  std::array<std::uint8_t, VERIFIER_BYTES> random_bytes{};
  const bool drawn = app.os_random(random_bytes).has_value();
  auto* pending = app.lookup_state<PendingSignIn>();
  auto main = app.find_window("main");
  if (!drawn || !pending || !main) return;
  const std::string verifier = encode_verifier(random_bytes);

  // The cookie is set as by a page of the app host; the store takes its domain from there.
  const platform::Url app_page = app_url("/");
  if (!platform::url_host(app_page)) return;
  auto cookie = platform::parse_cookie_text(verifier_cookie_text(verifier), app_page);
  if (!cookie) return;

  const platform::Url browser_url = browser_sign_in_url(provider, language, challenge_of(verifier));
  platform::Url waiting = waiting_url(provider, language);

  // Without the thread there is no cookie, so a sign-in in the browser could never finish here:
  // leave everything as it was.
  if (!start_cookie_thread(app, *pending, {*main, std::move(*cookie), std::move(waiting)})) return;
  {
    std::lock_guard lock(pending->mutex);
    pending->started_at = app.monotonic_now();
  }
  (void)app.require_state<platform::SystemOpener>().open_with_system(browser_url.href());
}

void sign_in_cookie_thread(const platform::AppHandle& app) {
  auto* pending = app.lookup_state<PendingSignIn>();
  if (!pending) return;
  // Taken and posted under the lock: another start's thread cannot post in between.
  std::lock_guard lock(pending->requests_mutex);
  if (pending->cookie_requests.empty()) return;
  CookieRequest request = std::move(pending->cookie_requests.front());
  pending->cookie_requests.pop_front();
  if (!request.main.set_web_cookie(std::move(request.cookie))) return;
  (void)request.main.navigate_to(request.waiting);
}

void finish_browser_sign_in(const platform::AppHandle& app, const platform::Url& url) {
  const auto code = handoff_code(url);
  if (!code) return;
  auto* pending = app.lookup_state<PendingSignIn>();
  if (!pending) return;
  auto main = app.find_window("main");
  if (!main) return;
  if (!admit_code(*pending, app.monotonic_now())) return;

  bring_forward(*main, redeem_url(*code));
}

}  // namespace tevrin
