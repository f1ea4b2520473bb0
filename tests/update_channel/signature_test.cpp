// Signatures made by the minisign tool, checked by the update channel.
#include <gtest/gtest.h>
#include <sodium.h>

#include "minisign.hpp"
#include "support/support.hpp"

namespace {

using namespace update_channel_test;
using platform::parse_semver;
using platform::update_channel::verify_minisign;

// Byte i is (i*7+3) mod 256. For example, i=1 gives 10 and i=40 gives 283-256=27. Every test signs
// the same 4096 bytes.
std::vector<std::uint8_t> package_bytes() {
  std::vector<std::uint8_t> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::vector<std::uint8_t> decode(const std::string& b64) {
  // Base64 always decodes to fewer bytes than its text, so a buffer as long as the input is large
  // enough. It is then shrunk to the decoded length.
  std::vector<std::uint8_t> out(b64.size());
  std::size_t len = 0;
  sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Replaces line `index` of a Base64-encoded minisign file.
std::string with_line(const std::string& file_b64, std::size_t index, const std::string& line) {
  auto bytes = decode(file_b64);
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64({out.begin(), out.end()});
}

// Both the default prehashed mode and legacy mode (-l) must verify. The trusted comment may carry
// a version field or none, and may be empty. "version:vv1.4.0" matches 1.4.0, so leading v's in
// the signed version are stripped.
TEST(Signature, AcceptsBothModesWithAndWithoutVersionField) {
  Keys keys;
  const auto data = package_bytes();
  struct Case {
    const char* comment;
    bool legacy;
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:tevrin.app.tar.gz\tversion:1.4.0", false},
      {"timestamp:1700000000\tfile:tevrin.app.tar.gz\tversion:1.4.0", true},
      {"version:vv1.4.0", false},
      {"timestamp:1700000000\tfile:tevrin.app.tar.gz", false},
      {"timestamp:1700000000\tfile:tevrin.app.tar.gz", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.comment) + (c.legacy ? " (legacy)" : " (prehashed)"));
    auto sig = keys.sign(data, c.comment, c.legacy);
    auto ok = verify_minisign(keys.pubkey_b64(), sig, data, parse_semver("1.4.0").value());
    EXPECT_TRUE(ok.has_value()) << ok.error().message;
  }
}

// Each case breaks one rule. Verification must return an error, and its message must not be empty.
TEST(Signature, RefusesEveryBrokenRule) {
  Keys keys, other_keys;
  const auto data = package_bytes();
  auto altered = data;
  // This flips the lowest bit of a single byte.
  altered[1234] ^= 1;
  const auto good = keys.sign(data, "timestamp:1\tversion:1.4.0");
  const auto good_legacy = keys.sign(data, "timestamp:1\tversion:1.4.0", true);
  const auto trusted_changed = with_line(good, 2, "trusted comment: timestamp:1\tversion:1.4.0 ");
  const auto bad_global = with_line(good, 3, base64(std::vector<std::uint8_t>(64, 0x42)));
  const auto not_utf8 = base64({0xff, 0xfe, '\n'});
  const auto two_lines = base64({'u', '\n', 'x', '\n'});

  struct Case {
    const char* what;
    std::string pubkey;
    std::string signature;
    std::vector<std::uint8_t> data;
    const char* version;
  };
  // "signature with blanks around" shows that a single leading space is enough to refuse the
  // Base64 text.
  const Case cases[] = {
      {"package altered by one byte", keys.pubkey_b64(), good, altered, "1.4.0"},
      {"legacy package altered by one byte", keys.pubkey_b64(), good_legacy, altered, "1.4.0"},
      {"signed with another key", other_keys.pubkey_b64(), good, data, "1.4.0"},
      {"trusted comment changed after signing", keys.pubkey_b64(), trusted_changed, data, "1.4.0"},
      {"bad global signature", keys.pubkey_b64(), bad_global, data, "1.4.0"},
      {"signed version names another release", keys.pubkey_b64(), keys.sign(data, "version:1.4.1"), data, "1.4.0"},
      {"signed version is not a version", keys.pubkey_b64(), keys.sign(data, "version:latest"), data, "1.4.0"},
      {"signature not Base64", keys.pubkey_b64(), "not*base64!", data, "1.4.0"},
      {"public key not Base64", "@@@@", good, data, "1.4.0"},
      {"public key cut short", keys.pubkey_b64().substr(0, 100), good, data, "1.4.0"},
      {"signature not UTF-8", keys.pubkey_b64(), not_utf8, data, "1.4.0"},
      {"signature not in minisign form", keys.pubkey_b64(), two_lines, data, "1.4.0"},
      {"signature with blanks around", keys.pubkey_b64(), " " + good, data, "1.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = verify_minisign(c.pubkey, c.signature, c.data, parse_semver(c.version).value());
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().message.empty());
  }
}

TEST(Signature, AnotherKeyIsNamedInTheError) {
  Keys keys, other_keys;
  const auto data = package_bytes();
  auto result = verify_minisign(other_keys.pubkey_b64(), keys.sign(data, "x"), data, parse_semver("1.0.0").value());
  ASSERT_FALSE(result.has_value());
  // With a mismatched public key, the error must contain the phrase "another key".
  EXPECT_NE(result.error().message.find("another key"), std::string::npos) << result.error().message;
}

// Variants of a real signature file, each judged by `minisign -V` and by the channel: they agree,
// and the expected verdict pins both.
TEST(Signature, FilesAreReadAsTheMinisignToolReadsThem) {
  Keys keys;
  TempDir work;
  const auto data = package_bytes();
  // The reference file comes from minisign itself. It is split into its four lines so the cases
  // can rearrange them.
  const auto signed_file = decode(keys.sign(data, "version:1.4.0"));
  std::vector<std::string> l;
  std::string text(signed_file.begin(), signed_file.end());
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    l.push_back(text.substr(at, nl - at));
  ASSERT_EQ(l.size(), 4u);
  // These are the four lines without the final line feed. The cases add line ends, blanks and
  // extras around them.
  const std::string four = l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3];
  struct Case {
    const char* what;
    std::string file;
    bool accepted;
  };
  // Accepted: extra lines after the fourth, even ones that are not UTF-8; trailing blank lines; no
  // final line feed; CRLF line ends; and a carriage return that cuts the text of the trusted
  // comment line. Refused: a blank line before or inside the four; only three lines; a space after
  // the signature or the trusted comment; an untrusted comment line without its prefix.
  const Case cases[] = {
      {"as written", four + "\n", true},
      {"lines after the fourth", four + "\nuntrusted comment: more\n\xff\xfe not even UTF-8\n", true},
      {"trailing blank lines", four + "\n\n\n", true},
      {"no final line feed", four, true},
      {"carriage returns before line feeds", l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3] + "\r\n", true},
      {"a carriage return ends a line's text", l[0] + "\n" + l[1] + "\n" + l[2] + "\rnot signed\n" + l[3] + "\n", true},
      {"leading blank line", "\n" + four + "\n", false},
      {"blank line inside", l[0] + "\n" + l[1] + "\n\n" + l[2] + "\n" + l[3] + "\n", false},
      {"three lines", l[0] + "\n" + l[1] + "\n" + l[2] + "\n", false},
      {"blank after the signature", l[0] + "\n" + l[1] + " \n" + l[2] + "\n" + l[3] + "\n", false},
      {"trusted comment changed", l[0] + "\n" + l[1] + "\n" + l[2] + " \n" + l[3] + "\n", false},
      {"untrusted comment without its prefix", "comment\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n", false},
  };
  write_file(work.path / "package", std::string(data.begin(), data.end()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work.path / "package.minisig", c.file);
    // minisign -V exits with 0 only when it accepts the file.
    const bool tool = run({"minisign", "-V", "-q", "-p", (keys.dir.path / "key.pub").string(), "-m",
                           (work.path / "package").string(), "-x", (work.path / "package.minisig").string()}) == 0;
    auto ours =
        verify_minisign(keys.pubkey_b64(), base64({c.file.begin(), c.file.end()}), data, parse_semver("1.4.0").value());
    // Both verdicts are checked against the expected one, so any disagreement between the tool and
    // the channel fails the case.
    EXPECT_EQ(tool, c.accepted) << "minisign";
    EXPECT_EQ(ours.has_value(), c.accepted) << (ours ? "" : ours.error().message);
  }
}

}  // namespace
