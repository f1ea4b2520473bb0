// The update channel's signature check as a program of its own, so that it is timed as `minisign -V` is:
// a whole process that reads the package file.
//   update_channel_verify_package PUBLIC_KEY_FILE PACKAGE_FILE SIGNATURE_FILE VERSION
// Status 0 when the signature holds, 1 when it does not, 2 on bad arguments or unreadable files.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "minisign.hpp"

namespace {

bool read_whole(const char* path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The package is mapped rather than copied: filling a fresh 100 MiB buffer would cost more than
// the check itself.
struct MappedFile {
  explicit MappedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
      size = static_cast<std::size_t>(info.st_size);
      void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (mapped != MAP_FAILED) data = static_cast<const std::uint8_t*>(mapped);
    }
    if (fd >= 0) close(fd);
  }
  ~MappedFile() {
    if (data) munmap(const_cast<std::uint8_t*>(data), size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The check takes the key and signature files as Base64.
std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || sodium_init() < 0) return 2;
  std::vector<std::uint8_t> key, signature;
  const MappedFile package(argv[2]);
  if (!read_whole(argv[1], key) || !package.data || !read_whole(argv[3], signature)) return 2;
  const auto version = platform::parse_semver(argv[4]);
  if (!version) return 2;
  auto checked = platform::update_channel::verify_minisign(base64_of(key), base64_of(signature),
                                                           std::span(package.data, package.size), *version);
  if (!checked) std::fprintf(stderr, "%s\n", checked.error().message.c_str());
  return checked ? 0 : 1;
}
