// application/x-www-form-urlencoded: reading and writing query pairs.
#include "access.hpp"
#include "encoding.hpp"
#include "platform/url.hpp"

namespace platform {

using url_internal::Access;

// Escapes may decode to ill-formed UTF-8, which is then repaired, so the result is always
// well-formed.
std::string percent_decode_lossy(std::string_view text) {
  return url_internal::utf8_repair(url_internal::percent_decode(text));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = url_internal::ascii_lower(static_cast<unsigned char>(c));
  return out;
}

namespace {

// '+' becomes a space before escapes are decoded, so "a+b%2B" reads as "a b+".
std::string decode_form_part(std::string_view part) {
  std::string plus_as_blank(part);
  for (char& c : plus_as_blank)
    if (c == '+') c = ' ';
  return percent_decode_lossy(plus_as_blank);
}

// Spaces become '+'. A literal '+' is in the form set and becomes "%2B", while alphanumerics and
// '*', '-', '.' and '_' stay as they are.
void append_form_part(std::string& out, std::string_view text) {
  for (char ch : text) {
    if (ch == ' ') out.push_back('+');
    else url_internal::append_encoded(out, static_cast<unsigned char>(ch), url_internal::form_urlencoded_set);
  }
}

// Keys and values are Unicode text; ill-formed bytes become U+FFFD before they are encoded.
std::string scalar_text(std::string_view text) {
  return url_internal::is_valid_utf8(text) ? std::string(text) : url_internal::utf8_repair(text);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Looping while start <= size still reads the last sequence after a trailing '&', and empty
  // sequences such as the middle of "a&&b" are skipped. Only the first '=' splits, so "a=1=2"
  // gives ("a", "1=2") and "a" alone gives ("a", "").
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view sequence = query.substr(start, end - start);
    if (!sequence.empty()) {
      const auto eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_form_part(out, scalar_text(name));
    // '=' is written even for an empty value, so ("a", "") serialises as "a=".
    out.push_back('=');
    append_form_part(out, scalar_text(value));
  }
  return out;
}

void append_query_pair(Url& url, std::string_view key, std::string_view value) {
  // As a page's URLSearchParams does: read the query, add the pair, write the whole list back.
  auto& query = Access::query(url);
  // Existing pairs are decoded and re-encoded too, so a query "x=%20" comes back as "x=+".
  auto pairs = query ? read_query_pairs(*query) : std::vector<std::pair<std::string, std::string>>{};
  pairs.emplace_back(scalar_text(key), scalar_text(value));
  query = form_urlencode(pairs);
}

}  // namespace platform
