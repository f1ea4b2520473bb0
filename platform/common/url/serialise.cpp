// The texts of a parsed URL: href, its parts and the origin.
#include <string>

#include "access.hpp"
#include "platform/url.hpp"

namespace platform {

using url_internal::Access;

// The authority part ("//", userinfo, host, port) is written only when a host exists; without one
// the path follows the colon directly.
std::string Url::href() const {
  std::string out;
  // The reserve is the parts' sizes, one more for each "?" or "#", and 16 for the other separators
  // and the port's digits.
  out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_.size() +
              (query_ ? query_->size() + 1 : 0) + (fragment_ ? fragment_->size() + 1 : 0) + 16);
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    // Userinfo appears when either part is non-empty: an empty username with password "p" gives
    // "//:p@host".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    out += "/.";  // keeps an empty first segment from reading as an authority
  }
  out += path_;
  // A present but empty query still writes "?", and an empty fragment "#", unlike search() and
  // hash(), which give "" for them.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string{}); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::pathname() const { return path_; }

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string{}; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string{}; }

std::string_view url_scheme(const Url& url) { return Access::scheme(url); }

// Only http, https, ws, wss and ftp get a tuple origin; file and every other scheme give "null".
std::string url_origin(const Url& url) {
  const std::string& scheme = Access::scheme(url);
  if (scheme == "blob") {
    // A blob URL carries the URL of its creator in its path.
    const auto inner = url_from_text(Access::path(url));
    if (inner && (Access::scheme(*inner) == "http" || Access::scheme(*inner) == "https")) return url_origin(*inner);
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + *Access::host(url);
    if (const auto& port = Access::port(url)) {
      out += ':';
      out += std::to_string(*port);
    }
    return out;
  }
  return "null";
}

std::optional<std::string> url_host(const Url& url) { return Access::host(url); }

std::string url_path(const Url& url) { return Access::path(url); }

std::optional<std::string> url_query(const Url& url) { return Access::query(url); }

// "/a/b" gives "b" and "/a/" gives ""; an opaque path, or one without any slash, gives nothing.
std::optional<std::string> last_path_segment(const Url& url) {
  if (Access::opaque_path(url)) return std::nullopt;
  const std::string& path = Access::path(url);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return path.substr(slash + 1);
}

}  // namespace platform
