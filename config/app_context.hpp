#pragma once
// The compiled-in application context: the generated pages, icon and configuration.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/context.hpp"

namespace tevrin {

struct CompiledPage {
  std::string_view path;
  std::span<const std::uint8_t> body;  // Brotli
  std::string_view script_hash;        // "'sha256-…'"
};

std::span<const CompiledPage> compiled_pages();

// Builds the context around the embedded-page table; throws only on a build-time value that does
// not parse, which the generator already refuses.
platform::AppContext make_app_context(platform::EmbeddedPages pages);

}  // namespace tevrin
