#include "idna.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

#include "encoding.hpp"
#include "platform/owned.hpp"

namespace platform {
template <>
struct free_of<UIDNA> : FreeWith<uidna_close> {};
}  // namespace platform

namespace platform::url_internal {
namespace {

using Idna = Owned<UIDNA>;

// The URL standard's settings: non-transitional, bidi and joiner checks, no STD3 rules. Hyphen
// and DNS length checks are off there, so these problems are not failures.
constexpr uint32_t OPTIONS =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
constexpr uint32_t NOT_FAILURES = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                  UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// One converter for the process: ICU's converter is immutable once opened and safe to share
// between threads. Null when ICU cannot open it (its data missing), which fails every
// international name rather than the program.
const UIDNA* converter() {
  static const Idna idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    Idna opened(uidna_openUTS46(OPTIONS, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_plain_ascii_domain(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (starts_with_ace_prefix(domain.substr(label_start, i - label_start))) return false;
      label_start = i + 1;
    } else if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> to_ascii(const UIDNA* idna, std::string_view domain) {
  if (!idna || domain.size() > INT32_MAX / 4) return std::nullopt;
  // Punycode rarely makes a name much longer; one retry covers the rest.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~NOT_FAILURES) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_plain_ascii_domain(domain)) {
    result.assign(domain);
  } else {
    auto ascii = to_ascii(converter(), domain);
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  for (char& c : result) c = ascii_lower(c);
  return result;
}

}  // namespace platform::url_internal
