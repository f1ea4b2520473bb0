#pragma once
// Domain names to their ASCII form (UTS #46, through ICU, with the URL standard's settings).
#include <optional>
#include <string>
#include <string_view>

namespace platform::url_internal {

// Takes a domain as valid UTF-8; gives its lower-case ASCII form, or none when it is not valid.
// The caller still checks for forbidden domain code points.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace platform::url_internal
