/*
 * Fills a buffer from getrandom, looping because one call may fill only part of it. EINTR retries;
 * any other error fails with strerror's text.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

Status system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string("random source: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace platform
