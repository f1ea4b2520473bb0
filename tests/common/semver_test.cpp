/*
 * Checks parse_semver and format_semver against Semantic Versioning text: each accepted string
 * must parse into its three numbers, pre-release and build identifiers, then format back to
 * exactly the same text, while malformed strings are refused. The ordering tests then check that
 * the comparison operators give a total order that ranks by precedence and, on a tie, by build
 * metadata, while compare_precedence ignores build metadata entirely.
 */
#include "platform/semver.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Semver, ParsesAndFormatsCanonically) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3", 1, 2, 3, {}, {}},
      {"1.4.0-beta.1", 1, 4, 0, {"beta", "1"}, {}},
      {"1.0.0-alpha-1.0a", 1, 0, 0, {"alpha-1", "0a"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-rc.1+build.001", 1, 0, 0, {"rc", "1"}, {"build", "001"}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(format_semver(*v), c.text);
  }
}

TEST(Semver, RefusesInvalidText) {
  // Refused texts include missing or extra number parts, a prefix or surrounding spaces, leading
  // zeros in numbers and numeric pre-release identifiers, empty identifiers, invalid characters
  // and a major number past the 64-bit range.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-a..b",
                           "1.2.3-01",
                           "1.2.3+a+b",
                           "1.2.3-a_b",
                           "a.b.c",
                           "1.-2.3",
                           "18446744073709551616.0.0",
                           "1.2.3-é"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semver(text).has_value());
  }
}

Semver v(const char* text) { return parse_semver(text).value(); }

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each row is strictly lower than the next.
  const char* ascending[] = {
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.3.9",
      "1.4.0-beta.1",
      "1.4.0",
      "1.10.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  // Each adjacent pair is checked both ways and for inequality; "beta.2" below "beta.11" and "+2"
  // below "+10" show numeric identifiers comparing as numbers, and "+10" below "+a" puts numeric
  // identifiers before alphanumeric ones.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    EXPECT_NE(v(ascending[i]), v(ascending[i + 1]));
  }
}

TEST(Semver, PrecedenceIgnoresBuildMetadataButTotalOrderDoesNot) {
  // Build metadata alone, or its absence, leaves precedence equal even where the total order
  // differs.
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+x"), v("1.0.0-rc.1")), std::strong_ordering::equal);
  EXPECT_LT(v("1.0.0+001"), v("1.0.0+1"));  // same number, text breaks the tie
  EXPECT_EQ(v("1.0.0+001") <=> v("1.0.0+001"), std::strong_ordering::equal);
  EXPECT_EQ(v("1.4.0-beta.1"), v("1.4.0-beta.1"));
}

}  // namespace
}  // namespace platform
