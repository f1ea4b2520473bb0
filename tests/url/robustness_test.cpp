// Bad input: every text parses or gives an error, and what parses serialises to a text that parses
// back to itself. Run under the sanitizers too, where a stray read shows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url.hpp"
#include "wpt_cases.hpp"

namespace {

using platform::Url;

// Touches every accessor and checks that the href is a fixed point of the parser.
void exercise(const Url& url, const std::string& from) {
  const std::string href = url.href();
  const std::string all = url.protocol() + url.username() + url.password() + url.host() + url.hostname() + url.port() +
                          url.pathname() + url.search() + url.hash() + platform::url_origin(url) +
                          platform::url_path(url) + platform::url_host(url).value_or("") +
                          platform::url_query(url).value_or("") + platform::last_path_segment(url).value_or("");
  (void)platform::read_query_pairs(platform::url_query(url).value_or(""));
  EXPECT_FALSE(all.empty() && href.empty());
  const auto again = platform::url_from_text(href);
  ASSERT_TRUE(again.has_value()) << "href of \"" << from << "\" does not parse: " << href;
  EXPECT_EQ(again->href(), href) << "from \"" << from << "\"";
}

std::vector<std::string> mutations(const std::string& input, std::mt19937& rng) {
  static const std::string alphabet = std::string("/\\:@[]%.?#&=+ 0x9fF\xFF\xC3\xA9\xE2\x80") + std::string(1, '\0');
  std::vector<std::string> out;
  for (std::size_t cut = 0; cut < input.size(); ++cut) out.push_back(input.substr(0, cut));
  for (int i = 0; i < 24; ++i) {
    std::string m = input;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const char c = alphabet[rng() % alphabet.size()];
      const std::size_t pos = m.empty() ? 0 : rng() % (m.size() + 1);
      switch (rng() % 3) {
        case 0: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        case 1:
          if (pos < m.size()) m[pos] = c;
          break;
        default:
          if (pos < m.size()) m.erase(pos, 1);
          break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

TEST(UrlRobustness, MutatedConformanceInputsParseOrFail) {
  const auto cases = url_test::load_wpt_cases();
  const std::vector<std::string> base_texts = {"http://example.org/foo/bar", "sc://h/a/b", "file:///C:/a/b",
                                               "about:blank"};
  std::vector<Url> bases;
  for (const auto& text : base_texts) bases.push_back(*platform::url_from_text(text));
  std::mt19937 rng(20240607);
  std::size_t parsed = 0, total = 0;
  for (const auto& c : cases) {
    for (const auto& input : mutations(c.input, rng)) {
      ++total;
      if (const auto url = platform::url_from_text(input)) {
        ++parsed;
        exercise(*url, input);
      }
      if (const auto url = platform::url_from_text(input, bases[total % bases.size()])) exercise(*url, input);
    }
  }
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(total, parsed);
}

TEST(UrlRobustness, LongAndDeepInputs) {
  const std::vector<std::string> inputs = {
      "http://h/" + std::string(100000, 'a'),
      "http://h/" +
          [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) s += "../a/";
            return s;
          }(),
      "http://" + std::string(70000, '[') + "/",
      "http://" + std::string(50000, '1') + "/",
      "http://" + std::string(5000, '.') + "/",
      "http://a" + std::string(3000, '\xE4') + ".example/",
      "http://[" + std::string(10000, ':') + "]/",
      "http://h:" + std::string(10000, '0') + "80/",
      "sc:" + std::string(100000, '%'),
      std::string(100000, '\t'),
  };
  for (const auto& input : inputs) {
    if (const auto url = platform::url_from_text(input)) exercise(*url, input.substr(0, 40));
  }
}

}  // namespace
