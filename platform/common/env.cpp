/*
 * Reads environment variables as UTF-8 text, and quotes text as a JSON string literal.
 */
#include "platform/env.hpp"

#include <glib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace platform {

std::optional<std::string> read_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable and a non-UTF-8 one both give nothing.
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

Result<std::string> json_quote(const std::string& text) {
  try {
    return nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace platform
