#pragma once
// Where the web application lives and what may be shown in its windows.
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/url.hpp"
#include "platform/window.hpp"

namespace tevrin {

// The built-in product web origin: "https://" and the product host.
const std::string& default_origin();
inline constexpr std::string_view DEFAULT_PATH = "/dashboard?source=desktop";

inline constexpr std::string_view NATIVE_AUTH_SCRIPT_START = "if (window.location.origin === ";
inline constexpr std::string_view NATIVE_AUTH_SCRIPT_END =
    " && window.self === window.top) {try { Object.defineProperty(window, '__TEVRIN_NATIVE_AUTH__', { value: "
    "'desktop', configurable: false, writable: false }); } catch (_) {}}";

// The origin to use now: "TEVRIN_DESKTOP_ORIGIN" when it names an http(s) URL, else the built-in one.
std::string app_origin();
// A URL on the current origin; paths that are empty, relative or start with "//" become DEFAULT_PATH.
platform::Url app_url(std::string_view path);

// Adds the page flag script and the navigation, new-window and download hooks, all bound to the
// origin of this moment.
platform::WindowBuilder with_policy(platform::WindowBuilder builder, const platform::AppHandle& app);

platform::NavigationDecision navigation_policy(const platform::AppHandle& app, const std::string& window_origin,
                                               const platform::Url& url);
bool is_allowed_in_window(const platform::Url& url, const std::string& window_origin);
void open_outside(const platform::AppHandle& app, const platform::Url& url);

}  // namespace tevrin
