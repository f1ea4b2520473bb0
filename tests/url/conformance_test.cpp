// The web-platform-tests URL cases, run against the parser.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/url.hpp"
#include "wpt_cases.hpp"

namespace {

using platform::Url;
using url_test::WptCase;

// Cases that do not pass, keyed by input, with the reason. Each must really fail, so that the list
// stays true as the parser improves.
const std::map<std::string, std::string>& known_failures() {
  static const std::map<std::string, std::string> cases = {};
  return cases;
}

std::string part(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "origin") return platform::url_origin(url);
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  if (name == "host") return url.host();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "searchParams")
    return platform::form_urlencode(platform::read_query_pairs(platform::url_query(url).value_or("")));
  return "<unknown part " + name + ">";
}

// Empty when the case passes, otherwise what differs.
std::string check(const WptCase& c) {
  platform::Result<Url> url = platform::fail("no base");
  if (c.base) {
    const auto base = platform::url_from_text(*c.base);
    if (base) url = platform::url_from_text(c.input, *base);
  } else {
    url = platform::url_from_text(c.input);
  }
  if (c.failure) return url ? "parsed as " + url->href() + ", expected a failure" : "";
  if (!url) return "failed, expected " + c.expected.at("href");
  std::string diff;
  for (const auto& [name, want] : c.expected) {
    const std::string got = part(*url, name);
    if (got != want) diff += name + ": got \"" + got + "\", want \"" + want + "\"; ";
  }
  return diff;
}

TEST(UrlConformance, EveryCasePassesOrIsAKnownFailure) {
  const auto cases = url_test::load_wpt_cases();
  ASSERT_GT(cases.size(), 500u);
  std::set<std::string> failed;
  for (const auto& c : cases) {
    const std::string diff = check(c);
    if (diff.empty()) continue;
    failed.insert(c.input);
    EXPECT_TRUE(known_failures().contains(c.input))
        << "input \"" << c.input << "\" base \"" << c.base.value_or("(none)") << "\": " << diff;
  }
  for (const auto& [input, reason] : known_failures())
    EXPECT_TRUE(failed.contains(input)) << "listed as failing but passes: \"" << input << "\" (" << reason << ")";
}

TEST(UrlConformance, AtLeastNinetyNinePercentPass) {
  const auto cases = url_test::load_wpt_cases();
  std::size_t passed = 0;
  for (const auto& c : cases) passed += check(c).empty();
  EXPECT_GE(passed * 100, cases.size() * 99) << passed << " of " << cases.size() << " pass";
}

}  // namespace
