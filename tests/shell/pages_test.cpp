// The compiled-in page table and how the page server serves it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <set>

#include "app_context.hpp"
#include "platform/page_server.hpp"
#include "shell.hpp"

namespace {

// Copies the bytes one for one into a string, so a decompressed page can be checked with string
// operations.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Returns the text of the first inline script: it finds the first "<script", skips to the ">" that
// closes that opening tag, and stops at the first "</script>". The page hash test digests exactly
// this text.
std::string inline_script(const std::string& page) {
  auto open_end = page.find('>', page.find("<script"));
  return page.substr(open_end + 1, page.find("</script>") - open_end - 1);
}

// One entry per directive name, holding its source words in the order they were written.
struct Policy {
  std::map<std::string, std::vector<std::string>> directives;
};

// Splits a policy on ';' and each directive on whitespace: the first word is the name and the rest
// are its sources. Spacing therefore never affects a comparison, and a repeated name appends to
// the same list. For example, "default-src 'self'; style-src a b" gives {default-src: ['self'],
// style-src: [a, b]}.
Policy parse(const std::string& text) {
  Policy policy;
  std::stringstream in(text);
  for (std::string directive; std::getline(in, directive, ';');) {
    std::stringstream words(directive);
    std::string name, word;
    words >> name;
    while (words >> word) policy.directives[name].push_back(word);
  }
  return policy;
}

// The configured policy comes from the same application context that start-up builds, so every
// expected directive below follows the configuration rather than a copy of it.
const std::string CONFIGURED = *tevrin::make_app_context(tevrin::embedded_pages()).config.app.security.csp;

platform::ServedPage serve(const std::string& url) {
  // Built once on the first call and reused by every later call. Nonces still come from the real
  // random source on each call.
  static const auto pages = tevrin::embedded_pages();
  auto served = platform::serve_embedded_page(pages, CONFIGURED, url, platform::random_nonce);
  EXPECT_TRUE(served.has_value()) << url;
  return *served;
}

TEST(PageTable, GetPageDecompressesExactKeysOnly) {
  auto pages = tevrin::embedded_pages();
  auto index = pages.get_page("/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(text_of(*index).starts_with("<!doctype html>") || text_of(*index).starts_with("<!DOCTYPE html>"));
  auto again = pages.get_page("/index.html");
  EXPECT_EQ(*index, *again);
  // Equal content in a separate buffer shows that every call decompresses again and no cached copy
  // is handed out.
  EXPECT_NE(index->data(), again->data());  // a new buffer on every call
  ASSERT_TRUE(pages.get_page("/update-pill.html"));

  // Lookup is by exact, case-sensitive key with a leading slash. There is no fallback to the index
  // for "/", "" or an unknown name; that fallback belongs to the page server.
  for (const char* missing : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/", "", "/other.html"})
    EXPECT_FALSE(pages.get_page(missing)) << missing;
  EXPECT_TRUE(pages.page_hashes("/nope.html").empty());
  // An unknown path has no hashes, and the table holds exactly the two pages above.
  EXPECT_EQ(pages.list_pages().size(), 2u);
}

TEST(PageTable, EachPageHashIsTheDigestOfItsInlineScript) {
  auto pages = tevrin::embedded_pages();
  for (const char* path : {"/index.html", "/update-pill.html"}) {
    auto hashes = pages.page_hashes(path);
    ASSERT_EQ(hashes.size(), 1u) << path;
    EXPECT_EQ(hashes[0].kind, platform::HashSource::Kind::script);
    const std::string& source = hashes[0].text;
    // 53 is 8 characters of "'sha256-", plus 44 base64 characters for a 32-byte digest, plus the
    // closing quote.
    ASSERT_EQ(source.size(), 53u);
    ASSERT_TRUE(source.starts_with("'sha256-") && source.ends_with("'"));

    std::string script = inline_script(text_of(*pages.get_page(path)));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // The buffer is larger than a digest, so base64 of the wrong length fails the length check
    // below instead of failing the decode.
    unsigned char decoded[64];
    std::size_t len = 0;
    std::string b64 = source.substr(8, 44);
    ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(len, sizeof digest);
    EXPECT_EQ(std::memcmp(decoded, digest, len), 0) << path;
  }
}

TEST(PageServer, EveryResponseGetsAFreshStyleNonceAndThePageHash) {
  // The nonce placed on the page's style element is a run of decimal digits; the same digits must
  // appear in the policy.
  const std::regex element_nonce("<style nonce=\"([0-9]+)\">");
  std::set<std::string> nonces;
  for (int response = 0; response < 3; ++response) {
    const auto served = serve("app://localhost/index.html");
    std::string body = text_of(served.body);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(body, match, element_nonce));
    ASSERT_TRUE(served.csp);
    auto policy = parse(*served.csp);
    auto configured = parse(CONFIGURED);
    // The server leaves these directives exactly as configured. It only appends to style-src (the
    // response's nonce) and to script-src (the page's hash).
    EXPECT_EQ(policy.directives["default-src"], configured.directives["default-src"]);
    EXPECT_EQ(policy.directives["connect-src"], configured.directives["connect-src"]);

    auto expected_style = configured.directives["style-src"];
    expected_style.push_back("'nonce-" + match[1].str() + "'");
    EXPECT_EQ(policy.directives["style-src"], expected_style);

    auto expected_script = configured.directives["script-src"];
    expected_script.push_back(tevrin::embedded_pages().page_hashes("/index.html")[0].text);
    EXPECT_EQ(policy.directives["script-src"], expected_script);
    nonces.insert(match[1]);
  }
  EXPECT_EQ(nonces.size(), 3u);  // a fresh number from the random source for every response
}

// These cases show that query and fragment are ignored, a missing ".html" is added, percent
// escapes are decoded and a trailing slash is dropped. An empty, unknown or foreign-host path
// falls back to the index page.
TEST(PageServer, RequestPathsFindTheirPage) {
  const struct {
    const char* url;
    const char* key;
  } cases[] = {
      {"app://localhost/update-pill.html?version=1.4.0&notes=Corrections+diverses", "/update-pill.html"},
      {"app://localhost/update-pill.html#top", "/update-pill.html"},
      {"app://localhost/update-pill", "/update-pill.html"},
      {"app://localhost/%75pdate-pill.html", "/update-pill.html"},
      {"app://localhost/", "/index.html"},
      {"app://localhost", "/index.html"},
      {"app://localhost/index.html/", "/index.html"},
      {"app://localhost/missing/page", "/index.html"},
      {"https://elsewhere.example/update-pill.html", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(serve(c.url).key, c.key) << c.url;
}

TEST(PageServer, AFailingRandomSourceFailsTheResponse) {
  auto pages = tevrin::embedded_pages();
  // When no nonce can be drawn, no page is served at all, rather than a page without one.
  auto served = platform::serve_embedded_page(pages, CONFIGURED, "app://localhost/index.html", [] {
    return platform::Result<std::uint64_t>(platform::fail("no entropy"));
  });
  EXPECT_FALSE(served);
}

}  // namespace
