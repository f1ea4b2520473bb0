// Storing a cookie in a window's web view. The store is asynchronous; the window's next work waits
// for its completion (about a second at most), so that a load posted after the cookie carries it.
#include <cstdio>

#include "web_window.hpp"

namespace platform::gtk {

namespace {

constexpr guint STORE_LIMIT_MS = 1000;

struct CookieFree {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using CookiePtr = std::unique_ptr<SoupCookie, CookieFree>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// One store in progress; whichever comes first, completion or time limit, ends the wait.
struct CookieStore {
  std::shared_ptr<WebWindow> window;
  bool done = false;
  guint timer = 0;

  void finish(bool stored, const char* why) {
    if (done) return;
    done = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    if (!stored) std::fprintf(stderr, "cookie for `%s` not stored: %s\n", window->label().c_str(), why);
    window->end_cookie_wait();
  }
};

void store(WebWindow& self, const std::shared_ptr<SoupCookie>& cookie, bool wait_here) {
  auto progress = std::make_shared<CookieStore>(CookieStore{.window = self.shared_from_this()});
  self.cookie_pending = true;
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(self.view));
  auto* callback_ref = new std::shared_ptr<CookieStore>(progress);
  webkit_cookie_manager_add_cookie(
      manager, cookie.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<CookieStore>> progress(static_cast<std::shared_ptr<CookieStore>*>(data));
        GError* error = nullptr;
        const bool stored = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        (*progress)->finish(stored, error ? error->message : "unknown failure");
        if (error) g_error_free(error);
      },
      callback_ref);
  auto* timer_ref = new std::shared_ptr<CookieStore>(progress);
  progress->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, STORE_LIMIT_MS,
      [](gpointer data) -> gboolean {
        auto& progress = *static_cast<std::shared_ptr<CookieStore>*>(data);
        progress->timer = 0;
        progress->finish(false, "the cookie store did not answer in time");
        return G_SOURCE_REMOVE;
      },
      timer_ref, [](gpointer data) { delete static_cast<std::shared_ptr<CookieStore>*>(data); });
  if (!wait_here) return;
  while (!progress->done) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

Status set_cookie(WebWindow& self, const Url& page_url, const std::string& cookie_text) {
  std::unique_ptr<GUri, GUriUnref> origin(g_uri_parse(page_url.href().c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!origin) return fail("not a page URL for a cookie: " + page_url.href());
  // The page URL is always given: without it any Domain attribute would be accepted.
  CookiePtr parsed(soup_cookie_parse(cookie_text.c_str(), origin.get()));
  if (!parsed) return fail("not a cookie for " + page_url.href());
  std::shared_ptr<SoupCookie> cookie(parsed.release(), CookieFree{});
  if (self.gtk_runtime().on_main_thread()) {
    if (!self.alive()) return fail("the window `" + self.label() + "` is closed");
    store(self, cookie, true);
    return {};
  }
  return self.act([cookie](WebWindow& window) { store(window, cookie, false); });
}

}  // namespace platform::gtk
