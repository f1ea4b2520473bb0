// Origins, hosts, paths and form-urlencoded queries as the shell, the sign-in hand-off and the
// update pill use them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/url.hpp"

namespace {

using platform::url_from_text;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct OriginCase {
  std::string input;
  std::optional<std::string> origin;  // none: the text does not parse
};

TEST(UrlOrigin, AsciiSerialisation) {
  const std::vector<OriginCase> cases = {
      {"", std::nullopt},
      {"app.example.com", std::nullopt},  // no scheme
      {"http://localhost:3000/some/path", "http://localhost:3000"},
      {"HTTPS://APP.Example.COM:443/a/b?q=1#frag", "https://app.example.com"},
      {"http://app.example.com:80/", "http://app.example.com"},
      {"https://app.example.com:80/", "https://app.example.com:80"},
      {"https://user:secret@app.example.com/", "https://app.example.com"},
      {"  https://app.example.com \t\n", "https://app.example.com"},
      {"https://bücher.example/", "https://xn--bcher-kva.example"},
      {"https://[0:0::1]:8443/x", "https://[::1]:8443"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"ftp://files.example/", "ftp://files.example"},
      {"wss://live.example:444/", "wss://live.example:444"},
      {"data:text/plain,hello", "null"},
      {"about:blank", "null"},
      {"file:///tmp/x", "null"},
      {"mailto:someone@example.com", "null"},
      {"tevrin://auth?code=abc", "null"},
      {"blob:https://app.example.com/0b4d-11", "https://app.example.com"},
      {"blob:ftp://files.example/0b4d", "null"},
      {"blob:0b4d-11", "null"},
      {"https://exa mple.com/", std::nullopt},
      {"https://exa%41mple.com/", "https://exaample.com"},
      {"https://exa%25mple.com/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://host:65536/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = url_from_text(c.input);
    if (!c.origin) {
      EXPECT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(platform::url_origin(*url), *c.origin) << c.input;
  }
}

TEST(UrlHost, InternationalNamesToAscii) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://Bücher.example/", "xn--bcher-kva.example"},
      {"http://日本.jp/", "xn--wgv71a.jp"},
      {"http://faß.ExAmPlE/", "xn--fa-hia.example"},  // non-transitional: ß stays
      {"http://XN--ZCA.de/", "xn--zca.de"},
      {"http://☃.net/", "xn--n3h.net"},  // valid under UTS #46, though not under IDNA2008
      {"http://xn--n3h.net/", "xn--n3h.net"},
      {"http://ß.☃/", "xn--zca.xn--n3h"},
      {"http://ＡＢＣ.com/", "abc.com"},
      {"http://a。b．c｡d/", "a.b.c.d"},
      {"http://ex\u00ADample.com/", "example.com"},  // soft hyphen is ignored
      {"http://%C3%BC.example/", "xn--tda.example"},
      {"http://a%2Eb/", "a.b"},
      {"http://1.2.3.４/", "1.2.3.4"},
      {"http://\u05D0\u05D1.example/", "xn--4dbc.example"},
      {"http://ab--c.example/", "ab--c.example"},  // hyphens are not checked
      {"http://-x.example/", "-x.example"},
      {"http://x-.example/", "x-.example"},
      {"http://a\u200Cb.example/", std::nullopt},  // joiner outside its context
      {"http://a\u05D0.example/", std::nullopt},   // bidi rule
      {"http://\u0300a.example/", std::nullopt},   // leading combining mark
      {"http://\uFDD0.example/", std::nullopt},    // disallowed
      {"http://%FF.example/", std::nullopt},       // U+FFFD after decoding
      {"http://xn--a.example/", std::nullopt},     // bad Punycode
      {"http://xn--.example/", std::nullopt},
      {"http://ex%00ample/", std::nullopt},
      {"http://\u3000.example/", std::nullopt},  // maps to a blank
      // No STD3 rules, no hyphen checks, no DNS length limits.
      {"http://é$/", "xn--$-9fa"},
      {"http://-é/", "xn----bga"},
      {"http://é-/", "xn----9fa"},
      {"http://ab--é/", "xn--ab---epa"},
      {"http://a†--/", "xn--a---kp0a"},
      {"http://-†/", "xn----xhn"},
      {"http://é" + std::string(70, 'a') + "/", "xn--" + std::string(70, 'a') + "-9cg"},
      {"http://" + std::string(64, 'a') + ".é/", std::string(64, 'a') + ".xn--9ca"},
      // Symbols that UTS #46 lets through stay valid beside right-to-left text, under the bidi rule.
      {"http://a☃b.\u05D0\u05D1/", "xn--ab-fsx.xn--4dbc"},
      {"http://a☃.\u05D0\u05D1/", std::nullopt},           // a left-to-right label ends in a letter or digit
      {"http://a\uFEFFb.example/", "ab.example"},          // ignored, like the soft hyphen
      {"http://\U0001FAD0.example/", "xn--l29h.example"},  // Unicode 13
      {"http://\U0001FAE0.example/", "xn--129h.example"},  // Unicode 14
      {"http://\U0001E290\U0001E291/", "xn--7z4hc"},       // Unicode 14 letters
  };
  for (const auto& [input, host] : cases) {
    const auto url = url_from_text(input);
    if (!host) {
      EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->hostname(), *host) << input;
  }
}

TEST(UrlOrigin, PathsJoinedToAnOriginStayOnIt) {
  struct Case {
    std::string text;
    std::string host;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://app.example.com/", "app.example.com", "https://app.example.com/"},
      {"https://app.example.com/a b?x=1 2#f g", "app.example.com", "https://app.example.com/a%20b?x=1%202#f%20g"},
      {"https://app.example.com/\\evil.example/x", "app.example.com", "https://app.example.com//evil.example/x"},
      {"https://app.example.com//evil.example", "app.example.com", "https://app.example.com//evil.example"},
      {"https://app.example.com/../../etc", "app.example.com", "https://app.example.com/etc"},
  };
  for (const auto& c : cases) {
    const auto url = url_from_text(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(platform::url_host(*url), c.host) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
    EXPECT_EQ(platform::url_origin(*url), "https://app.example.com") << c.text;
  }
}

TEST(UrlParts, SchemeHostPathQueryAndLastSegment) {
  struct Case {
    std::string input;
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> last_segment;
  };
  const std::vector<Case> cases = {
      {"TEVRIN://auth?code=abc", "tevrin", "auth", "", "code=abc", std::nullopt},
      {"tevrin://AUTH/path?code=abc", "tevrin", "AUTH", "/path", "code=abc", "path"},
      {"https://h.example/fr/connexion-app/", "https", "h.example", "/fr/connexion-app/", std::nullopt, ""},
      {"https://h.example/FR/connexion-app?", "https", "h.example", "/FR/connexion-app", "", "connexion-app"},
      {"https://h.example/a%20b/r%C3%A9sum%C3%A9.pdf?x#y", "https", "h.example", "/a%20b/r%C3%A9sum%C3%A9.pdf", "x",
       "r%C3%A9sum%C3%A9.pdf"},
      {"https://h.example", "https", "h.example", "/", std::nullopt, ""},
      {"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", "/", std::nullopt, ""},
      {"data:text/plain,x", "data", std::nullopt, "text/plain,x", std::nullopt, std::nullopt},
      {"mailto:a@b.example", "mailto", std::nullopt, "a@b.example", std::nullopt, std::nullopt},
      {"blob:https://h.example/uuid", "blob", std::nullopt, "https://h.example/uuid", std::nullopt, std::nullopt},
      {"about:blank", "about", std::nullopt, "blank", std::nullopt, std::nullopt},
      {"foo://host", "foo", "host", "", std::nullopt, std::nullopt},
      {"file:///C:/x/../..", "file", "", "/C:/", std::nullopt, ""},
      {"file://localhost/etc/hosts", "file", "", "/etc/hosts", std::nullopt, "hosts"},
      {"file:c:\\foo\\bar", "file", "", "/c:/foo/bar", std::nullopt, "bar"},
      {"file://C|/x", "file", "", "/C:/x", std::nullopt, "x"},
  };
  for (const auto& c : cases) {
    const auto url = url_from_text(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(platform::url_scheme(*url), c.scheme) << c.input;
    EXPECT_EQ(platform::url_host(*url), c.host) << c.input;
    EXPECT_EQ(platform::url_path(*url), c.path) << c.input;
    EXPECT_EQ(platform::url_query(*url), c.query) << c.input;
    EXPECT_EQ(platform::last_path_segment(*url), c.last_segment) << c.input;
  }
}

TEST(UrlParts, RelativeToFileBase) {
  const auto base = url_from_text("file:///C:/a/b");
  ASSERT_TRUE(base.has_value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..\\..\\..", "file:///C:/"},
      {"/x", "file:///C:/x"},
      {"D|/y", "file:///D:/y"},
      {"?q", "file:///C:/a/b?q"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = url_from_text(input, *base);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(FormUrlencoded, ReadQueryPairs) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"lancer=google", {{"lancer", "google"}}},
      {"lancer=Google", {{"lancer", "Google"}}},
      {"lancer=google%20", {{"lancer", "google "}}},
      {"lancer=google+", {{"lancer", "google "}}},
      {"%6Cancer=google", {{"lancer", "google"}}},
      {"a=1&lancer=x&lancer=google", {{"a", "1"}, {"lancer", "x"}, {"lancer", "google"}}},
      {"&&a&=b&", {{"a", ""}, {"", "b"}}},
      {"a==b", {{"a", "=b"}}},
      {"a=%2B%26%3D", {{"a", "+&="}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"code=%41%42c", {{"code", "ABc"}}},
      {"n=caf%C3%A9", {{"n", "caf\xC3\xA9"}}},
      {"n=%FF", {{"n", "\xEF\xBF\xBD"}}},
      {"n=%E2%82", {{"n", "\xEF\xBF\xBD"}}},
      {"n=%C3%28", {{"n", "\xEF\xBF\xBD("}}},
      {"n=%ED%A0%80", {{"n", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // an encoded surrogate
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(platform::read_query_pairs(query), pairs) << query;
}

TEST(FormUrlencoded, Serialise) {
  const std::vector<std::pair<Pairs, std::string>> cases = {
      {{{"version", "1.4.0"}}, "version=1.4.0"},
      {{{"version", "1.4.0"}, {"notes", "Correctifs & nouveautés"}},
       "version=1.4.0&notes=Correctifs+%26+nouveaut%C3%A9s"},
      {{{"k", "AZaz09*-._"}}, "k=AZaz09*-._"},
      {{{"k", "~!'()+=/?#%"}}, "k=%7E%21%27%28%29%2B%3D%2F%3F%23%25"},
      {{{"", ""}}, "="},
      {{{"", ""}, {"a", "b"}}, "=&a=b"},
      {{{"k", "a\xFF"}}, "k=a%EF%BF%BD"},  // not UTF-8: repaired before encoding
      {{}, ""},
  };
  for (const auto& [pairs, text] : cases) EXPECT_EQ(platform::form_urlencode(pairs), text) << text;
}

TEST(FormUrlencoded, AppendQueryPair) {
  struct Case {
    std::string url;
    Pairs appended;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://app.example.com/fr/connexion-app",
       {{"provider", "google"}, {"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}},
       "https://app.example.com/fr/"
       "connexion-app?provider=google&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"https://app.example.com/p?", {{"attente", "1"}}, "https://app.example.com/p?attente=1"},
      {"https://app.example.com/p?x=1%202&y", {{"a", "b c"}}, "https://app.example.com/p?x=1+2&y=&a=b+c"},
      {"https://app.example.com/p#frag", {{"a", "b"}}, "https://app.example.com/p?a=b#frag"},
      {"tevrin://auth", {{"code", "é"}}, "tevrin://auth?code=%C3%A9"},
      {"mailto:a@b.example", {{"subject", "a&b"}}, "mailto:a@b.example?subject=a%26b"},
  };
  for (const auto& c : cases) {
    auto url = url_from_text(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    for (const auto& [key, value] : c.appended) platform::append_query_pair(*url, key, value);
    EXPECT_EQ(url->href(), c.href) << c.url;
    // The new text reads back as the same URL.
    const auto reparsed = url_from_text(url->href());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(reparsed->href(), c.href);
  }
}

TEST(PercentDecodeLossy, BytesThenUtf8WithReplacement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/update-pill.html", "/update-pill.html"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/a%20b+c", "/a b+c"},
      {"%2", "%2"},
      {"%%41", "%A"},
      {"%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%F0%9F%98", "\xEF\xBF\xBD"},
      {"%00", std::string(1, '\0')},
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::percent_decode_lossy(in), out) << in;
}

}  // namespace
