#pragma once
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

// The variable's value; absent when unset or not valid UTF-8.
std::optional<std::string> read_env(const std::string& name);

// The text as a JSON string literal.
[[nodiscard]] Result<std::string> json_quote(const std::string& text);

}  // namespace platform
