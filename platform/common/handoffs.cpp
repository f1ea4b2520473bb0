/*
 * Rewrites mailto links for the desktop opener, keeping only the address and the known mail
 * fields, each decoded and encoded again. UnaskedHandoffs lets through at most one unasked handoff
 * per spacing interval. UserActivations counts user activations and lets each one be spent once
 * for a handoff and once for a page window, optionally only from the window it happened in.
 */
#include "platform/handoffs.hpp"

#include <algorithm>
#include <array>

#include "platform/url.hpp"
#include "url/encoding.hpp"

namespace platform {

namespace {

constexpr std::array<std::string_view, 5> MAIL_FIELDS = {"to", "cc", "bcc", "subject", "body"};

// Every byte that could end a field or start another one is encoded (the component set of the URL
// standard), but for the address characters "@" and ",": the mail client reads back exactly the
// decoded text.
std::string mail_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '@' || c == ',') out += static_cast<char>(c);
    else url_internal::append_encoded(out, c, url_internal::component_set);
  }
  return out;
}

bool is_mail_field(std::string_view name) {
  for (auto field : MAIL_FIELDS)
    if (name == field) return true;
  return false;
}

}  // namespace

std::string mail_link_for_opener(std::string_view url) {
  constexpr std::string_view scheme = "mailto:";
  // Any other scheme passes through unchanged; the scheme itself is matched without regard to
  // case.
  if (url.size() < scheme.size() || ascii_lower(url.substr(0, scheme.size())) != scheme) return std::string(url);
  std::string_view rest = url.substr(scheme.size());
  // The fragment is dropped before the address and the query are split.
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  std::string out(scheme);
  out += mail_encode(percent_decode_lossy(rest.substr(0, question)));
  if (question == std::string_view::npos) return out;
  const std::string_view query = rest.substr(question + 1);
  char separator = '?';
  // Using <= keeps a trailing empty field in view; "?Subject=Hi%20there&x=1&cc" gives
  // "?subject=Hi%20there&cc=", dropping "x" as not a mail field.
  for (std::size_t start = 0; start <= query.size();) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view field = query.substr(start, end - start);
    start = end + 1;
    const auto equals = field.find('=');
    const std::string name = ascii_lower(percent_decode_lossy(field.substr(0, equals)));
    if (!is_mail_field(name)) continue;
    out += separator;
    out += name;
    out += '=';
    if (equals != std::string_view::npos) out += mail_encode(percent_decode_lossy(field.substr(equals + 1)));
    separator = '&';
  }
  return out;
}

bool UnaskedHandoffs::admit(Clock::time_point now) {
  // The first call always passes; a refused call leaves last_ as it was, so refusals do not push
  // the next admission further off.
  if (last_ && now - *last_ < SPACING) return false;
  last_ = now;
  return true;
}

void UserActivations::activated(std::string window) {
  ++latest_;
  window_ = std::move(window);
}

bool UserActivations::take(Effect effect, std::optional<std::string_view> window) {
  std::uint64_t& taken = effect == Effect::handoff ? handoff_taken_ : page_window_taken_;
  // Each effect has its own counter, so one activation can be spent once by each effect, and never
  // before any activation has happened or for a different window.
  if (latest_ == 0 || taken == latest_ || (window && *window != window_)) return false;
  taken = latest_;
  return true;
}

}  // namespace platform
