#pragma once
// URLs as web pages see them: parsing, the serialisations of each part, origins and
// application/x-www-form-urlencoded queries. Every origin comparison of the program compares the
// texts made here, so this is the only URL code of the program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

namespace url_internal {
struct Access;
}

// A parsed URL record. Accessors give the same texts as the properties of a page's URL object.
class Url {
 public:
  std::string href() const;
  std::string protocol() const;  // scheme followed by ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // host and non-default port; empty without a host
  std::string hostname() const;  // host alone; empty without a host
  std::string port() const;      // empty for the scheme's default port or none
  std::string pathname() const;
  std::string search() const;  // "?" and the query, empty when the query is empty or none
  std::string hash() const;    // "#" and the fragment, empty when it is empty or none

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend struct url_internal::Access;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised: IPv6 in brackets, IPv4 dotted
  std::optional<std::uint16_t> port_;
  // A list of segments is kept serialised: each segment preceded by "/", so "" is the empty list.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

[[nodiscard]] Result<Url> url_from_text(std::string_view input);
[[nodiscard]] Result<Url> url_from_text(std::string_view input, const Url& base);

std::string_view url_scheme(const Url& url);
std::string url_origin(const Url& url);
std::optional<std::string> url_host(const Url& url);
std::string url_path(const Url& url);
std::optional<std::string> url_query(const Url& url);

// The last path segment as it is stored (still percent-encoded); none for an opaque path or an
// empty list of segments.
std::optional<std::string> last_path_segment(const Url& url);

std::vector<std::pair<std::string, std::string>> read_query_pairs(std::string_view query);
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
void append_query_pair(Url& url, std::string_view key, std::string_view value);

std::string percent_decode_lossy(std::string_view text);
// ASCII letters in lower case, other bytes as they are (scheme, host and parameter names).
std::string ascii_lower(std::string_view text);

}  // namespace platform
