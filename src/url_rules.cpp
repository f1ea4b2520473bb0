/*
 * Decides the web app's origin and URLs, and the rules that windows apply to navigation.
 * app_origin reads the environment on each call, so each window built by with_policy keeps, in its
 * hooks, the origin of its build time. navigation_policy sends provider sign-ins to the browser
 * hand-off, keeps allowed URLs in the window, and hands the rest to the system opener, which acts
 * only on mailto, tel and http(s).
 */
#include "url_rules.hpp"

#include <cstdio>
#include <cstdlib>

#include "build_settings.hpp"
#include "page_windows.hpp"
#include "platform/env.hpp"
#include "platform/page_server.hpp"
#include "signin/handoff.hpp"
#include "signin/recognition.hpp"

namespace tevrin {

const std::string& default_origin() {
  // Built once on first use; the language makes this initialisation thread-safe.
  static const std::string origin = "https://" + std::string(settings::PRODUCT_HOST);
  return origin;
}

std::string app_origin() {
  auto value = platform::read_env("TEVRIN_DESKTOP_ORIGIN");
  if (!value) return default_origin();
  auto url = platform::url_from_text(*value);
  if (!url) return default_origin();
  auto scheme = platform::url_scheme(*url);
  // Any other scheme, e.g. "file:", falls back. Otherwise only the URL's origin is kept, so a path
  // in the variable is dropped.
  if (scheme != "http" && scheme != "https") return default_origin();
  return platform::url_origin(*url);
}

platform::Url app_url(std::string_view path) {
  const bool acceptable = !path.empty() && path[0] == '/' && (path.size() == 1 || path[1] != '/');
  if (auto url = platform::url_from_text(app_origin() + std::string(acceptable ? path : DEFAULT_PATH))) return *url;
  // If the overriding origin plus path does not parse, the built-in origin is tried.
  if (auto url = platform::url_from_text(default_origin() + std::string(DEFAULT_PATH))) return *url;
  std::fprintf(stderr, "URL valide\n");
  // No usable URL at all: the process stops here rather than return one.
  std::abort();
}

platform::WindowBuilder with_policy(platform::WindowBuilder builder, const platform::AppHandle& app) {
  const std::string origin = app_origin();
  auto quoted = platform::json_quote(origin);
  if (!quoted) quoted = platform::json_quote(default_origin());
  // The script compares window.location.origin with this quoted origin, so only top-level pages of
  // that origin get the read-only flag.
  builder.add_page_startup_script(std::string(NATIVE_AUTH_SCRIPT_START) + quoted.value_or("\"\"") +
                                  std::string(NATIVE_AUTH_SCRIPT_END));
  // Both hooks copy origin, so a later change of the variable does not affect windows already
  // built.
  builder.set_navigation_hook([app, origin](const platform::Url& url) { return navigation_policy(app, origin, url); });
  builder.set_new_window_hook([app, origin](const platform::Url& url, platform::WindowFeatures features) {
    return new_window_policy(app, origin, url, std::move(features));
  });
  builder.set_download_hook(download_policy);
  return builder;
}

platform::NavigationDecision navigation_policy(const platform::AppHandle& app, const std::string& window_origin,
                                               const platform::Url& url) {
  // Checked before the allow rules, so a provider sign-in URL is never loaded in the window, even
  // on an allowed host.
  if (auto start = external_auth_provider(url, window_origin)) {
    start_browser_sign_in(app, start->provider, start->language);
    return platform::NavigationDecision::cancel;
  }
  if (is_allowed_in_window(url, window_origin)) return platform::NavigationDecision::allow;
  // Every other URL is cancelled here; open_outside decides whether the system opens it.
  open_outside(app, url);
  return platform::NavigationDecision::cancel;
}

bool is_allowed_in_window(const platform::Url& url, const std::string& window_origin) {
  const auto scheme = platform::url_scheme(url);
  // Local and in-memory documents are always allowed.
  if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == platform::PAGE_SCHEME) return true;
  if (scheme != "http" && scheme != "https") return false;
  if (platform::url_origin(url) == window_origin) return true;
  const auto host = platform::url_host(url);
  // The IPC and asset hosts pass on http or https; the bot-challenge host passes only on https.
  if (host && (*host == settings::IPC_HOST || *host == settings::ASSET_HOST)) return true;
  return scheme == "https" && host && *host == settings::BOT_CHALLENGE_HOST;
}

void open_outside(const platform::AppHandle& app, const platform::Url& url) {
  const auto scheme = platform::url_scheme(url);
  // Other schemes, such as "file", are dropped without notice.
  if (scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https")
    (void)app.require_state<platform::SystemOpener>().open_with_system(url.href());
}

}  // namespace tevrin
