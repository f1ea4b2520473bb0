/*
 * Decides whether a package manager installed the bundle from a mark file inside it, and gives a
 * printable package name, or a general one when the name cannot be read.
 */
#include "managed.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace platform::update_channel {

std::optional<std::string> managing_package(const std::filesystem::path& bundle) {
  const auto mark = bundle / PACKAGE_MANAGER_MARK;
  struct stat st {};
  // Any entry at the mark path counts as ownership (file, folder or link); only a regular file is
  // read.
  if (::lstat(mark.c_str(), &st) != 0) return std::nullopt;
  std::string line;
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(mark);
    char text[128] = {};
    // At most 127 bytes are read, so a long line is cut there.
    in.read(text, sizeof text - 1);
    line.assign(text, static_cast<std::size_t>(in.gcount()));
    line = line.substr(0, line.find('\n'));
  }
  // "deb\n" gives "deb"; an empty line or one with control or non-ASCII bytes gives "a package".
  const bool plain =
      !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  return plain ? line : "a package";
}

}  // namespace platform::update_channel
