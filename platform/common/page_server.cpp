/*
 * Serves a PageProvider's pages under PAGE_ORIGIN. A request URL becomes a page key, the first of
 * a few candidate keys that the provider has is served, and the MIME type follows the key's
 * suffix. Bodies that are not HTML, or that come with no content security policy, go out
 * unchanged. For HTML under a policy, each nonce placeholder gets a fresh random number. Those
 * nonces and the page's hashes are then added to script-src or style-src in a rewritten policy
 * returned beside the body.
 */
#include "platform/page_server.hpp"

#include <algorithm>

#include "platform/random.hpp"
#include "platform/url.hpp"

namespace platform {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Directives split at ';' and then at blanks, the first word being the name. Empty directives
// vanish, so "a x;; b y" gives a [x] and b [y].
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    auto end = policy.find(';');
    auto words = split_blanks(policy.substr(0, end));
    if (!words.empty()) directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return directives;
}

// Spacing is normalised: directives join with "; " and sources with single spaces.
std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
  }
  return out;
}

// Replaces every placeholder in the body with a fresh nonce; gives the nonces in page order.
Result<std::vector<std::string>> replace_nonces(std::string& body, std::string_view placeholder,
                                                const std::function<Result<std::uint64_t>()>& next_nonce) {
  std::vector<std::string> nonces;
  // The search resumes after the inserted nonce, so its digits are never rescanned. A failed draw
  // returns its error at once.
  for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder, at)) {
    auto drawn = next_nonce();
    if (!drawn) return std::unexpected(drawn.error());
    nonces.push_back(std::to_string(*drawn));
    body.replace(at, placeholder.size(), nonces.back());
    at += nonces.back().size();
  }
  return nonces;
}

// The first listed suffix that the key ends with decides; an unknown suffix gives
// application/octet-stream.
std::string mime_type_for(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".ico", "image/x-icon"}, {".txt", "text/plain"},
  };
  for (auto [ext, type] : types)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

std::string request_key(std::string_view url) {
  // For "<origin>/docs/a%20b/?x#y", the query, fragment and trailing slash go and the key is
  // "/docs/a b". A URL outside PAGE_ORIGIN, or the origin alone, gives "/index.html".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path = url.starts_with(PAGE_ORIGIN) ? url.substr(PAGE_ORIGIN.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) decoded = "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return "/" + decoded;
}

}  // namespace

Result<std::uint64_t> random_nonce() {
  // Eight bytes from the system source fill the whole 64-bit value.
  std::uint64_t value = 0;
  if (auto drawn = system_random({reinterpret_cast<std::uint8_t*>(&value), sizeof value}); !drawn)
    return std::unexpected(drawn.error());
  return value;
}

std::string embedded_page_url(std::string_view path) {
  std::string url(PAGE_ORIGIN);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

std::optional<std::string> served_page_key(const PageProvider& pages, std::string_view request_url) {
  const std::string asked = request_key(request_url);
  // Candidates are tried in order: the key, the key plus ".html", the key as a directory's
  // index.html, then "/index.html". An unknown path therefore falls back to the index page when
  // there is one.
  for (std::string candidate : {asked, asked + ".html", asked + "/index.html", std::string("/index.html")})
    if (pages.has_page(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::string> embedded_page_window(const PageProvider& pages, std::string_view url) {
  // Only PAGE_SCHEME URLs are judged, and the parsed URL's href is mapped as a request would be.
  auto parsed = url_from_text(url);
  if (!parsed || url_scheme(*parsed) != PAGE_SCHEME) return std::nullopt;
  auto key = served_page_key(pages, parsed->href());
  return key ? pages.page_window(*key) : std::nullopt;
}

Result<ServedPage> serve_embedded_page(const PageProvider& pages, const std::optional<std::string>& csp,
                                       std::string_view request_url,
                                       const std::function<Result<std::uint64_t>()>& next_nonce) {
  auto key = served_page_key(pages, request_url);
  std::optional<std::vector<std::uint8_t>> body;
  if (key) body = pages.get_page(*key);
  if (!body) return fail("no embedded page for " + request_key(request_url));

  ServedPage served{*key, {}, mime_type_for(*key), std::nullopt};
  // For non-HTML keys or with no policy, the body goes out as stored and csp stays empty.
  if (!key->ends_with(".html") || !csp) {
    served.body = std::move(*body);
    return served;
  }

  std::string text(body->begin(), body->end());
  auto directives = parse_policy(*csp);
  auto hashes = pages.page_hashes(*key);
  const struct {
    std::string_view directive;
    std::string_view placeholder;
    HashSource::Kind kind;
  } kinds[] = {{"script-src", SCRIPT_NONCE_PLACEHOLDER, HashSource::Kind::script},
               {"style-src", STYLE_NONCE_PLACEHOLDER, HashSource::Kind::style}};
  for (const auto& kind : kinds) {
    auto nonces = replace_nonces(text, kind.placeholder, next_nonce);
    if (!nonces) return std::unexpected(nonces.error());
    std::vector<std::string> kind_hashes;
    for (const auto& h : hashes)
      if (h.kind == kind.kind) kind_hashes.push_back(h.text);
    // A kind with neither nonces nor hashes leaves its directive as it was. Otherwise the
    // directive is made if absent, 'self' is added once, then each nonce and each hash is added in
    // turn.
    if (nonces->empty() && kind_hashes.empty()) continue;
    auto found = std::find_if(directives.begin(), directives.end(),
                              [&](const Directive& d) { return d.name == kind.directive; });
    if (found == directives.end()) found = directives.insert(directives.end(), {std::string(kind.directive), {}});
    auto& sources = found->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (const auto& n : *nonces) sources.push_back("'nonce-" + n + "'");
    sources.insert(sources.end(), kind_hashes.begin(), kind_hashes.end());
  }
  served.csp = write_policy(directives);
  served.body.assign(text.begin(), text.end());
  return served;
}

}  // namespace platform
