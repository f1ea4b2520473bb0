// Storing a cookie in a window's web view. The store is asynchronous; the window's later work is
// held until it completes (about a second at most), so that a load asked for after the cookie
// carries it. Nothing waits in a nested loop: the completion, or the time limit, resumes the work.
#include <libsoup/soup.h>

#include <algorithm>
#include <climits>

#include "platform/glib_ptr.hpp"
#include "platform/log.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

// The record as the engine's cookie store takes it: a domain with a leading "." also reaches the
// sub-domains; an age of -1 lasts the session.
SoupCookiePtr soup_cookie_of(const CookieRecord& record) {
  const std::string domain = record.host_only ? record.domain : "." + record.domain;
  const int max_age = record.max_age_s ? static_cast<int>(std::clamp<std::int64_t>(*record.max_age_s, 0, INT_MAX)) : -1;
  SoupCookiePtr cookie(
      soup_cookie_new(record.name.c_str(), record.value.c_str(), domain.c_str(), record.path.c_str(), max_age));
  soup_cookie_set_secure(cookie.get(), record.secure);
  soup_cookie_set_http_only(cookie.get(), record.http_only);
  switch (record.same_site) {
    case SameSite::none: soup_cookie_set_same_site_policy(cookie.get(), SOUP_SAME_SITE_POLICY_NONE); break;
    case SameSite::lax: soup_cookie_set_same_site_policy(cookie.get(), SOUP_SAME_SITE_POLICY_LAX); break;
    case SameSite::strict: soup_cookie_set_same_site_policy(cookie.get(), SOUP_SAME_SITE_POLICY_STRICT); break;
  }
  return cookie;
}

// One store in progress; whichever comes first, completion or time limit, resumes the window's work.
struct CookieStore {
  std::shared_ptr<WebWindow> window;
  bool done = false;
  guint timer = 0;

  void finish(bool stored, const std::string& why) {
    if (done) return;
    done = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    if (!stored) log_warning("cookie for `" + window->label() + "` not stored: " + why);
    window->resume_work();
  }
};

using StoreRef = std::shared_ptr<CookieStore>;

void on_stored(GObject* source, GAsyncResult* result, gpointer data) {
  const auto progress = take_data<StoreRef>(data);
  GError* raw_error = nullptr;
  const bool stored = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
  const GErrorPtr error(raw_error);
  (*progress)->finish(stored, error ? error->message : "unknown failure");
}

gboolean on_store_limit(gpointer data) {
  StoreRef& progress = data_as<StoreRef>(data);
  progress->timer = 0;
  progress->finish(false, "the cookie store did not answer in time");
  return G_SOURCE_REMOVE;
}

void store(WebWindow& self, const CookieRecord& record) {
  auto progress = std::make_shared<CookieStore>(CookieStore{.window = self.shared_from_this()});
  self.hold_work();
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(self.view()));
  // The manager copies the cookie.
  webkit_cookie_manager_add_cookie(manager, soup_cookie_of(record).get(), nullptr, on_stored,
                                   new_data<StoreRef>(progress));
  progress->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(COOKIE_STORE_LIMIT.count()),
                                       on_store_limit, new_data<StoreRef>(progress), delete_data<StoreRef>);
}

}  // namespace

Status WebWindow::set_web_cookie_impl(CookieRecord cookie) {
  return act([cookie = std::move(cookie)](WebWindow& self) { store(self, cookie); });
}

}  // namespace platform::gtk
