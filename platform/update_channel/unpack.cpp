/*
 * Extracts a gzip-compressed tar held in memory into a destination folder through libarchive, one
 * entry at a time. Each header first passes place_entry. It drops the archive's top folder from
 * the path, refuses absolute paths, "..", unsupported types and links that lead out, and rewrites
 * paths and hard-link targets under dest. Only then is the entry written. unpack_package checks
 * entry counts and announced sizes against the limits before any of an entry is written.
 */
#include "unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/owned.hpp"

namespace platform {
// Readers and writers alike.
template <>
struct free_of<archive> : FreeWith<archive_free> {};
}  // namespace platform

namespace platform::update_channel {
namespace {

// Splits on '/' and drops empty and "." parts, so "./a//b/" gives {"a", "b"}; ".." is kept for the
// callers to judge.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join(std::span<const std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

Status archive_failure(archive* a, std::string_view what) {
  const char* detail = archive_error_string(a);
  return fail("update package: " + std::string(what) + (detail ? std::string(": ") + detail : std::string()));
}

// A full volume says so, rather than "cannot write".
Status write_failure(archive* out, std::string_view what) {
  const int err = archive_errno(out);
  if (err == ENOSPC || err == EDQUOT) return fail("update package: no space left on the application's volume");
  return archive_failure(out, what);
}

// Only plain files, folders and links: no devices, fifos or sockets from a downloaded archive.
bool is_allowed_type(archive_entry* e) {
  auto type = archive_entry_filetype(e);
  // A hard link counts as allowed whatever type its entry reports; its target is checked in
  // place_entry.
  return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
}

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    // Blocks come with their offset, so the writer can leave holes for sparse files; the loop ends
    // only at ARCHIVE_EOF or on the first failure.
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return archive_failure(in, "cannot read the archive");
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return write_failure(out, "cannot write a file");
  }
}

// Rewrites the entry's paths into dest; nothing when the entry is the top folder itself.
Result<bool> place_entry(archive_entry* e, const std::filesystem::path& dest) {
  const char* name = archive_entry_pathname(e);
  if (!name) return fail("update package: an entry has no name");
  auto stripped = strip_entry_path(name);
  if (!stripped) return std::unexpected(stripped.error());
  // The top folder is skipped before its type is checked, whatever that type is.
  if (!*stripped) return false;
  if (!is_allowed_type(e)) return fail(std::string("update package: entry of an unsupported type: ") + name);

  if (const char* hardlink = archive_entry_hardlink(e)) {
    auto target = strip_entry_path(hardlink);
    if (!target) return std::unexpected(target.error());
    if (!*target) return fail(std::string("update package: hard link to the top folder: ") + name);
    // The target gets the same stripping as an entry path, so both the link and its target end up
    // under dest; a link to the top folder itself is refused.
    archive_entry_copy_hardlink(e, (dest / **target).c_str());
  }
  if (archive_entry_filetype(e) == AE_IFLNK) {
    const char* target = archive_entry_symlink(e);
    // The check uses the stripped path, which is the link's place inside the application folder.
    if (!target || !link_stays_inside(**stripped, target))
      return fail(std::string("update package: link points outside the application: ") + name);
  }
  archive_entry_copy_pathname(e, (dest / **stripped).c_str());
  // No set-user-id, set-group-id or sticky bits from a downloaded archive.
  archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
  return true;
}

}  // namespace

Result<std::optional<std::string>> strip_entry_path(std::string_view archive_path) {
  if (archive_path.starts_with('/'))
    return fail("update package: absolute path in the archive: " + std::string(archive_path));
  auto parts = components(archive_path);
  for (auto p : parts)
    if (p == "..") return fail("update package: \"..\" in an archive path: " + std::string(archive_path));
  // One component or none is the top folder: "app", "app/" and "./app" all give nothing, while
  // "app/bin/x" gives "bin/x".
  if (parts.size() <= 1) return std::optional<std::string>{};
  return std::optional<std::string>(join(std::span(parts).subspan(1)));
}

bool link_stays_inside(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  auto where = components(entry_path);
  if (where.empty()) return false;
  where.pop_back();  // relative to the link's own folder
  // ".." only before any name: after a name it could climb out of a folder reached through another
  // link, where the lexical count no longer tells where it lands.
  bool descended = false;
  // Examples for a link at "lib/x.so": "../bin/y" stays inside, "../../y" climbs above the folder,
  // and "a/../b" is refused for its ".." after a name.
  for (auto p : components(target)) {
    if (p != "..") {
      where.push_back(p);
      descended = true;
    } else if (descended || where.empty()) {
      return false;
    } else {
      where.pop_back();
    }
  }
  return true;
}

Status unpack_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& dest,
                      const UnpackLimits& limits) {
  Owned<archive> in(archive_read_new());
  Owned<archive> out(archive_write_disk_new());
  if (!in || !out) return fail("update package: cannot start the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // SECURE_SYMLINKS keeps the writer from following links already on disk, and SECURE_NODOTDOT
  // refuses ".." paths, a second guard behind place_entry. PERM applies the masked modes and TIME
  // the entries' times.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return archive_failure(in.get(), "not a gzip-compressed tar archive");

  bool any = false;
  std::uint64_t entries = 0, announced = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return archive_failure(in.get(), "cannot read the archive");
    // Every header counts, the skipped top folder too.
    if (++entries > limits.max_entries)
      return fail("update package: more than " + std::to_string(limits.max_entries) + " entries");
    // The reader never gives more data than the entry announces, sparse files included.
    const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    // Subtracting instead of adding cannot overflow, because announced never exceeds max_bytes.
    // With max_bytes 100 and 90 announced, an entry of 20 fails, since 20 > 10. A negative
    // announced size counts as zero.
    if (size > limits.max_bytes - announced)
      return fail("update package: unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
    announced += size;
    auto placed = place_entry(entry, dest);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) continue;
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return write_failure(out.get(), "cannot unpack an entry");
    // Folders, links and empty files carry no data, so reading is skipped for them.
    if (archive_entry_size(entry) > 0)
      if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return write_failure(out.get(), "cannot unpack an entry");
    any = true;
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return write_failure(out.get(), "cannot finish unpacking");
  // any is set only for written entries, so an archive holding nothing but its top folder fails.
  if (!any) return fail("update package: the archive holds no application files");
  return {};
}

}  // namespace platform::update_channel
