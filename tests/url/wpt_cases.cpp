#include "wpt_cases.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace url_test {
namespace {

bool is_surrogate_escape(const std::string& s, std::size_t i, char first_low, char first_high) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || (s[i + 2] | 0x20) != 'd') return false;
  const char third = static_cast<char>(s[i + 3] | 0x20);
  return third >= first_low && third <= first_high;
}

// The data holds lone UTF-16 surrogates, which a page's URL code sees as U+FFFD (strings are
// converted to Unicode scalar values on the way in). The JSON reader rejects them, so they are
// replaced here the same way.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const bool high = is_surrogate_escape(text, i, '8', 'b');
    const bool low = is_surrogate_escape(text, i, 'c', 'f');
    if (high && is_surrogate_escape(text, i + 6, 'c', 'f')) {
      out.append(text, i, 12);
      i += 12;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

std::vector<WptCase> load_wpt_cases() {
  std::ifstream file(URL_TESTDATA, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " URL_TESTDATA);
  std::stringstream text;
  text << file.rdbuf();
  const auto json = nlohmann::json::parse(replace_lone_surrogates(text.str()));
  std::vector<WptCase> cases;
  for (const auto& item : json) {
    if (!item.is_object()) continue;  // comments
    WptCase c;
    c.input = item.at("input").get<std::string>();
    if (item.contains("base") && !item.at("base").is_null()) c.base = item.at("base").get<std::string>();
    c.failure = item.value("failure", false);
    for (const auto& [key, value] : item.items())
      if (value.is_string() && key != "input" && key != "base") c.expected[key] = value.get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace url_test
