// "path": path texts, and the base folders of the desktop (XDG on Linux) and of the application.
// Nothing here reads or writes a file; a path given under a base folder must stay inside it.
#include <glib.h>

#include <filesystem>

#include "commands.hpp"

namespace platform::commands {

namespace {

namespace fs = std::filesystem;

// The longest path text any path command here accepts; a longer one fails in the argument reader
// before any path work starts.
constexpr std::size_t MAX_PATH_BYTES = 4096;

// Lexically normal, without a trailing separator (but "/"), "." for nothing.
std::string normal(const fs::path& path) {
  // lexically_normal keeps a trailing separator ("a/b/" stays "a/b/"), so the loop trims it while
  // leaving a lone "/"; an empty text normalises to "" and is answered as ".".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text.empty() ? "." : text;
}

Result<fs::path> executable_folder() {
  std::error_code ec;
  // The Linux link /proc/self/exe names the running binary, so its parent is the folder the
  // executable sits in.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the running executable cannot be found: " + ec.message());
  return exe.parent_path();
}

Result<fs::path> known(const char* folder, std::string_view what) {
  // glib answers null or an empty text when it cannot tell the folder; both become a named
  // failure.
  if (!folder || !*folder) return fail("the " + std::string(what) + " folder is not known on this desktop");
  return fs::path(folder);
}

Result<fs::path> special(GUserDirectory which, std::string_view what) {
  // The XDG user folders (music, desktop and the rest) come back null when the desktop has none
  // set, which known turns into a failure.
  return known(g_get_user_special_dir(which), what);
}

Result<fs::path> under_app(const char* base, const Call& call) {
  // Example: config folder "/home/u/.config" and identifier "my.app" give
  // "/home/u/.config/my.app"; this path itself never fails.
  return fs::path(base) / call.app.context().config.identifier;
}

// Maps a base-folder name to a folder; "data" and "local-data" give the same folder, as do
// "app-data" and "app-local-data", and any other name fails as unknown.
Result<fs::path> base_folder(const Call& call, std::string_view name) {
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, name);
  if (name == "cache") return known(g_get_user_cache_dir(), name);
  if (name == "config") return known(g_get_user_config_dir(), name);
  if (name == "data" || name == "local-data") return known(g_get_user_data_dir(), name);
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, name);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, name);
  if (name == "executable") {
    // A relative XDG_BIN_HOME is passed over, and the default under the home folder is used.
    if (const char* bin = g_getenv("XDG_BIN_HOME"); bin && g_path_is_absolute(bin)) return fs::path(bin);
    return fs::path(g_get_home_dir()) / ".local" / "bin";
  }
  if (name == "font") return fs::path(g_get_user_data_dir()) / "fonts";
  if (name == "home") return known(g_get_home_dir(), name);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, name);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, name);
  if (name == "runtime") return known(g_get_user_runtime_dir(), name);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, name);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, name);
  if (name == "resource") return executable_folder();
  if (name == "temp") return known(g_get_tmp_dir(), name);
  if (name == "app-config") return under_app(g_get_user_config_dir(), call);
  if (name == "app-data" || name == "app-local-data") return under_app(g_get_user_data_dir(), call);
  if (name == "app-cache") return under_app(g_get_user_cache_dir(), call);
  // The log folder is one level below the application's data folder, as
  // "<data>/<identifier>/logs".
  if (name == "app-log") return fs::path(g_get_user_data_dir()) / call.app.context().config.identifier / "logs";
  return fail("unknown base folder `" + std::string(name) + "`");
}

// A relative path that stays inside the folder it is put under.
Result<fs::path> inside(const std::string& text) {
  // Normalising first catches escapes hidden in the middle: "a/../../b" becomes "../b" and fails
  // on its first element, while "a/.." becomes "." and stays inside.
  const fs::path path = fs::path(text).lexically_normal();
  if (path.is_absolute()) return fail("the path must be relative to its base folder: " + text);
  if (!path.empty() && *path.begin() == "..") return fail("the path leaves its base folder: " + text);
  return path;
}

CommandAnswer resolve_directory(const Call& call) {
  auto name = text_arg(call, "directory", 64);
  if (!name) return std::unexpected(name.error());
  auto sub = optional_text_arg(call, "path", MAX_PATH_BYTES);
  if (!sub) return std::unexpected(sub.error());
  auto base = base_folder(call, *name);
  if (!base) return std::unexpected(base.error());
  // A missing or empty sub-path answers the base folder itself.
  if (!*sub || (*sub)->empty()) return normal(*base);
  auto relative = inside(**sub);
  if (!relative) return std::unexpected(relative.error());
  // Example: base "/home/u/.cache" and path "x/../y/" give the relative "y/", then the answer
  // "/home/u/.cache/y".
  return normal(*base / *relative);
}

// The application's helper programs sit beside its executable.
CommandAnswer resolve_external_bin(const Call& call) {
  auto name = text_arg(call, "name", 255);
  if (!name) return std::unexpected(name.error());
  // The name must be a single entry of the executable's folder, so a separator or a dot entry is
  // refused before any lookup.
  if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
    return fail("invalid argument `name` of " + call.name + ": expected a file name");
  auto folder = executable_folder();
  if (!folder) return std::unexpected(folder.error());
  const fs::path binary = *folder / *name;
  std::error_code ec;
  // is_regular_file follows links and reports false on any error too, so a missing file or an
  // unreadable one fails in the same way.
  if (!fs::is_regular_file(binary, ec)) return fail("the application has no external binary `" + *name + "`");
  return binary.string();
}

CommandAnswer normalize(const Call& call) {
  auto path = text_arg(call, "path", MAX_PATH_BYTES);
  if (!path) return std::unexpected(path.error());
  return normal(*path);
}

// Non-empty parts are glued as text and then normalised, so a later absolute part does not start
// over: ["a", "", "/b", "../c"] becomes "a//b/../c", then "a/c".
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += '/';
    text += part;
  }
  return normal(text);
}

CommandAnswer join(const Call& call) {
  auto parts = texts_arg(call, "paths", 64, MAX_PATH_BYTES);
  if (!parts) return std::unexpected(parts.error());
  return joined(*parts);
}

// Like a shell's cd through each path in turn, from the current folder.
CommandAnswer resolve(const Call& call) {
  auto parts = texts_arg(call, "paths", 64, MAX_PATH_BYTES);
  if (!parts) return std::unexpected(parts.error());
  std::vector<std::string> used;
  // Walking from the last part back to the first stops at the last absolute part: ["/x", "y",
  // "/z", "w"] uses only "/z" and "w" and answers "/z/w".
  for (auto part = parts->rbegin(); part != parts->rend(); ++part) {
    if (part->empty()) continue;
    used.insert(used.begin(), *part);
    if (part->front() == '/') return joined(used);
  }
  std::error_code ec;
  const auto here = fs::current_path(ec);
  if (ec) return fail("the current folder is not known: " + ec.message());
  // With no absolute part at all, the process's current folder is put in front, so the answer is
  // always absolute.
  used.insert(used.begin(), here.string());
  return joined(used);
}

CommandAnswer dirname(const Call& call) {
  auto path = text_arg(call, "path", MAX_PATH_BYTES);
  if (!path) return std::unexpected(path.error());
  const fs::path tidy(normal(*path));
  // The root has no parent above itself; "a" has no parent and answers ".", "/a" answers "/", and
  // "a/b/" is first trimmed to "a/b" and answers "a".
  if (tidy == "/") return std::string("/");
  return normal(tidy.has_parent_path() ? tidy.parent_path() : fs::path("."));
}

CommandAnswer extname(const Call& call) {
  auto path = text_arg(call, "path", MAX_PATH_BYTES);
  if (!path) return std::unexpected(path.error());
  // "dir/f.tar.gz" gives ".gz", answered as "gz"; ".bashrc" gives no extension and "f." only ".",
  // and both fail.
  const std::string extension = fs::path(normal(*path)).extension().string();
  if (extension.size() < 2) return fail("the path has no extension: " + *path);
  return extension.substr(1);
}

CommandAnswer basename(const Call& call) {
  auto path = text_arg(call, "path", MAX_PATH_BYTES);
  if (!path) return std::unexpected(path.error());
  auto ext = optional_text_arg(call, "ext", 255);
  if (!ext) return std::unexpected(ext.error());
  const std::string tidy = normal(*path);
  std::string name = tidy == "/" ? "" : fs::path(tidy).filename().string();
  // The suffix is cut only from a name longer than it: "a.txt" with ".txt" gives "a", but ".txt"
  // with ".txt" stays ".txt".
  if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
    name.resize(name.size() - (*ext)->size());
  return name;
}

CommandAnswer is_absolute(const Call& call) {
  auto path = text_arg(call, "path", MAX_PATH_BYTES);
  if (!path) return std::unexpected(path.error());
  // The raw text is checked without normalising, so on Linux only a leading "/" counts.
  return fs::path(*path).is_absolute();
}

}  // namespace

void add_path_commands(Registry& registry) {
  add(registry, "path", "resolve_directory", resolve_directory);
  add(registry, "path", "resolve_external_bin", resolve_external_bin);
  add(registry, "path", "resolve", resolve);
  add(registry, "path", "normalize", normalize);
  add(registry, "path", "join", join);
  add(registry, "path", "dirname", dirname);
  add(registry, "path", "extname", extname);
  add(registry, "path", "basename", basename);
  add(registry, "path", "is_absolute", is_absolute);
}

}  // namespace platform::commands
