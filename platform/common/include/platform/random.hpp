#pragma once
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace platform {

// Fills the buffer from the operating system's cryptographic random source.
[[nodiscard]] Status system_random(std::span<std::uint8_t> out);

}  // namespace platform
