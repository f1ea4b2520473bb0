// Build-time context generator: reads the configuration, the permission definitions of the
// platform's components, the capabilities, the pages and the window icon, checks them, and writes
// the C++ source that compiles them into the program.
//
// usage: context_gen --config FILE --permissions DIR --capabilities DIR --icons-root DIR --out FILE
//                    [--version VERSION] [--frontend DIR] [--set NAME=VALUE]...
// --version replaces the configured version (a release sets the one it ships); --frontend reads the
// pages from another folder than the configured one (test builds).
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "acl.hpp"
#include "build_failure.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string substitute(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "${" + name + "}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  }
  return text;
}

bool is_semver(const std::string& v) {
  // major.minor.patch with no leading zeros, optional pre-release and build metadata.
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == start || (i - start > 1 && v[start] == '0')) return false;
    if (part < 2) {
      if (i >= v.size() || v[i] != '.') return false;
      ++i;
    }
  }
  if (i == v.size()) return true;
  if (v[i] != '-' && v[i] != '+') return false;
  for (++i; i < v.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(v[i])) && v[i] != '.' && v[i] != '-' && v[i] != '+') return false;
  return true;
}

std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not Base64");
  out.resize(len);
  return out;
}

// The minisign public-key file, in Base64: an untrusted comment line, then the Base64 of the
// algorithm tag "Ed", the 8-byte key id and the 32-byte Ed25519 key.
void check_public_key(const fs::path& file, const std::string& pubkey) {
  try {
    if (pubkey.size() != 152) throw std::runtime_error("must be 152 characters, has " + std::to_string(pubkey.size()));
    auto raw = base64_decode(pubkey);
    std::string text(raw.begin(), raw.end());
    auto first_end = text.find('\n');
    if (first_end == std::string::npos || !text.ends_with('\n') || text.find('\n', first_end + 1) != text.size() - 1)
      throw std::runtime_error("is not a two-line minisign public-key file");
    if (!text.starts_with("untrusted comment: ")) throw std::runtime_error("first line is not an untrusted comment");
    auto key = base64_decode(text.substr(first_end + 1, text.size() - first_end - 2));
    if (key.size() != 42 || key[0] != 'E' || key[1] != 'd') throw std::runtime_error("is not an Ed25519 key");
  } catch (const std::runtime_error& e) {
    throw BuildFailure(file, std::string("update public key ") + e.what());
  }
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The text of the page's one inline script, exactly as stored.
std::string inline_script(const fs::path& file, const std::string& page) {
  if (count(page, "<script") != 1) throw BuildFailure(file, "must hold exactly one inline script");
  auto open = page.find("<script");
  auto open_end = page.find('>', open);
  auto close = page.find("</script>", open_end);
  if (open_end == std::string::npos || close == std::string::npos) throw BuildFailure(file, "unterminated script");
  std::string tag = page.substr(open, open_end - open);
  if (tag.find(" src") != std::string::npos || tag.find("nonce") != std::string::npos)
    throw BuildFailure(file, "the script must be inline and carry no nonce");
  if (count(page, "<style") != 1 || count(page, "<style nonce=\"__TEVRIN_STYLE_NONCE__\">") != 1)
    throw BuildFailure(file, "must hold exactly one style element with the style nonce placeholder");
  return page.substr(open_end + 1, close - open_end - 1);
}

std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::vector<unsigned char> decode_icon(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::string data = read_file(file);
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) throw BuildFailure(file, "is not a PNG");
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    throw BuildFailure(file, "the default window icon must be 32 x 32");
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw BuildFailure(file, image.message);
  for (std::size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i] != 255) throw BuildFailure(file, "the default window icon must be fully opaque");
  return pixels;
}

std::string byte_array(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ostringstream out;
  out << "alignas(16) const std::uint8_t " << name << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) out << (i % 24 == 0 ? "\n    " : "") << int(bytes[i]) << ",";
  out << "\n};\n";
  return out.str();
}

std::string cpp_string(const std::string& text) { return json(text).dump(); }

// A JSON value as C++ that builds it: nothing is parsed at start-up.
std::string cpp_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "nlohmann::json()";
    case json::value_t::boolean: return value.get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
    case json::value_t::number_unsigned: return "nlohmann::json(std::uint64_t{" + value.dump() + "u})";
    case json::value_t::number_integer: return "nlohmann::json(std::int64_t{" + value.dump() + "})";
    case json::value_t::number_float: return "nlohmann::json(" + value.dump() + ")";
    case json::value_t::string: return "nlohmann::json(std::string(" + cpp_string(value) + "))";
    case json::value_t::array: {
      std::string out = "nlohmann::json::array({";
      for (const auto& item : value) out += cpp_json(item) + ", ";
      return out + "})";
    }
    case json::value_t::object: {
      std::string out = "nlohmann::json::object({";
      for (const auto& [key, item] : value.items()) out += "{" + cpp_string(key) + ", " + cpp_json(item) + "}, ";
      return out + "})";
    }
    default: throw std::runtime_error("a JSON value of this kind cannot be compiled in");
  }
}

std::string cpp_strings(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (const auto& text : texts) out += cpp_string(text) + ", ";
  return out + "}";
}

std::string cpp_scope_list(const std::optional<std::vector<json>>& entries) {
  if (!entries) return "std::nullopt";
  std::string out = "std::vector<nlohmann::json>{";
  for (const auto& entry : *entries) out += cpp_json(entry) + ", ";
  return out + "}";
}

// The manifests: permissions of one command each as rows of a constant table, the others spelled out.
void write_manifests(std::ostream& data, std::ostream& code, const acl::Manifests& manifests) {
  code << "  platform::ManifestTable manifests;\n";
  std::size_t n = 0;
  for (const auto& [component, manifest] : manifests) {
    const std::string rows = "MANIFEST_" + std::to_string(n++);
    std::vector<const acl::PermissionDef*> others;
    data << "const CommandPermission " << rows << "[] = {\n";
    for (const auto& [id, permission] : manifest.permissions) {
      const bool one_command = permission.allowed_commands.size() + permission.denied_commands.size() == 1 &&
                               !permission.allowed_scope && !permission.denied_scope;
      if (!one_command) {
        others.push_back(&permission);
        continue;
      }
      data << "    {" << cpp_string(id) << ", "
           << cpp_string(permission.allowed_commands.empty() ? "" : permission.allowed_commands[0]) << ", "
           << cpp_string(permission.denied_commands.empty() ? "" : permission.denied_commands[0]) << "},\n";
    }
    data << "    {\"\", \"\", \"\"},\n};\n\n";  // the end mark keeps empty manifests well-formed
    code << "  {  // " << component << "\n"
         << "    platform::PermissionManifest manifest;\n"
         << "    manifest.default_set = platform::PermissionSet{\"default\", \"\", "
         << cpp_strings(manifest.default_set) << "};\n"
         << "    add_command_permissions(manifest, " << rows << ");\n";
    for (const auto* permission : others)
      code << "    manifest.permissions.emplace(" << cpp_string(permission->identifier) << ", platform::Permission{"
           << cpp_string(permission->identifier) << ", std::nullopt, " << cpp_strings(permission->allowed_commands)
           << ", " << cpp_strings(permission->denied_commands) << ", " << cpp_scope_list(permission->allowed_scope)
           << ", " << cpp_scope_list(permission->denied_scope) << ", std::nullopt, std::nullopt});\n";
    code << "    manifests.emplace(" << cpp_string(component) << ", std::move(manifest));\n  }\n";
  }
}

// The capability table: one row per entry, each entry naming its capability's window patterns,
// which are compiled at start-up (one parse per entry; a failure stops start-up).
void write_table(std::ostream& data, std::ostream& code, const std::vector<acl::CapabilityDef>& capabilities,
                 const acl::Table& table) {
  data << "const std::vector<std::string_view> CAPABILITY_WINDOWS[] = {\n";
  for (const auto& capability : capabilities) {
    data << "    {";
    for (const auto& window : capability.windows) data << cpp_string(window) << ", ";
    data << "},  // " << capability.identifier << "\n";
  }
  data << "};\n\n";
  for (const auto& [name, rows] :
       {std::pair{"ALLOWED_ROWS", &table.allowed}, std::pair{"DENIED_ROWS", &table.denied}}) {
    data << "const std::array<TableRow, " << rows->size() << "> " << name << " = {{\n";
    for (const auto& row : *rows) data << "    {" << cpp_string(row.key) << ", " << row.capability << "},\n";
    data << "}};\n\n";
  }
  code << "  platform::CapabilityTable table;\n"
       << "  for (const auto& row : ALLOWED_ROWS) "
          "table.allowed[std::string(row.key)].push_back(command_entry(row.capability));\n"
       << "  for (const auto& row : DENIED_ROWS) "
          "table.denied[std::string(row.key)].push_back(command_entry(row.capability));\n";
  for (const auto& [component, scope] : table.global_scopes)
    code << "  table.global_scopes.emplace(" << cpp_string(component) << ", platform::Scope{"
         << cpp_scope_list(scope.allow) << ", " << cpp_scope_list(scope.deny) << "});\n";
  code << "  table.app_manifest = false;\n";
}

// What the generated file needs beside its data, written as it is generated.
// clang-format off
constexpr const char* HELPERS = R"CPP([[noreturn]] void fatal(const std::string& what, int line) {
  throw std::runtime_error(what + " at " __FILE__ ":" + std::to_string(line));
}

struct CommandPermission {
  std::string_view identifier, allowed, denied;
};

void add_command_permissions(platform::PermissionManifest& manifest, std::span<const CommandPermission> rows) {
  for (const auto& row : rows) {
    if (row.identifier.empty()) break;
    platform::Permission permission{.identifier = std::string(row.identifier)};
    if (!row.allowed.empty()) permission.allowed_commands.emplace_back(row.allowed);
    if (!row.denied.empty()) permission.denied_commands.emplace_back(row.denied);
    manifest.permissions.emplace(permission.identifier, std::move(permission));
  }
}

struct TableRow {
  std::string_view key;
  std::size_t capability;
};

)CPP";

const char* const COMMAND_ENTRY = R"CPP(platform::CommandEntry command_entry(std::size_t capability) {
  platform::CommandEntry entry;
  for (std::string_view window : CAPABILITY_WINDOWS[capability]) {
    auto pattern = platform::GlobPattern::parse(std::string(window));
    if (!pattern) fatal(pattern.error().message, __LINE__);
    entry.windows.push_back(std::move(*pattern));
  }
  return entry;
}

)CPP";
// clang-format on

}  // namespace

int main(int argc, char** argv) try {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  fs::path config_file, permissions_dir, capabilities_dir, icons_root, out_file, frontend;
  std::string version_override;
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--config") config_file = value;
    else if (flag == "--permissions") permissions_dir = value;
    else if (flag == "--capabilities") capabilities_dir = value;
    else if (flag == "--icons-root") icons_root = value;
    else if (flag == "--out") out_file = value;
    else if (flag == "--frontend") frontend = value;
    else if (flag == "--version") version_override = value;
    else if (flag == "--set") {
      auto eq = value.find('=');
      values[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
    } else throw std::runtime_error("unknown argument " + flag);
  }

  json config;
  try {
    config = json::parse(substitute(read_file(config_file), values));
  } catch (const json::exception& e) {
    throw BuildFailure(config_file, e.what());
  }
  const std::string version = version_override.empty() ? config.at("version").get<std::string>() : version_override;
  if (!is_semver(version)) throw BuildFailure(config_file, "version \"" + version + "\" is not a semantic version");
  check_public_key(config_file, config.at("plugins").at("updater").at("pubkey"));

  // Access rules: every reference must resolve and every window pattern compile.
  const acl::Manifests manifests = acl::read_manifests(permissions_dir);
  std::vector<acl::CapabilityDef> capabilities;
  for (const std::string id : config.at("security").at("capabilities"))
    capabilities.push_back(acl::read_capability(capabilities_dir / (id + ".json"), id));
  const acl::Table table = acl::expand(manifests, capabilities);

  // Pages: every .html of the frontend folder, keyed by "/" + file name.
  fs::path dist = frontend.empty()
                      ? (config_file.parent_path() / config.at("frontend_folder").get<std::string>()).lexically_normal()
                      : frontend;
  std::vector<fs::path> page_files;
  for (const auto& entry : fs::directory_iterator(dist))
    if (entry.path().extension() == ".html") page_files.push_back(entry.path());
  std::sort(page_files.begin(), page_files.end());
  if (page_files.empty()) throw BuildFailure(dist, "holds no page");

  auto pixels = decode_icon(icons_root / config.at("default_window_icon").get<std::string>());

  std::ostringstream out;
  out << "// Generated by context_gen from config/, dist/ and icons/. Do not edit.\n"
      << "#include \"app_context.hpp\"\n\n#include <array>\n#include <stdexcept>\n#include <string_view>\n\n"
      << "#include \"platform/semver.hpp\"\n\n"
      << "namespace tevrin {\n\nnamespace {\n\n";
  std::ostringstream pages_table;
  for (std::size_t i = 0; i < page_files.size(); ++i) {
    std::string page = read_file(page_files[i]);
    // The start page probes the compiled-in origin.
    const std::string origin_token = "__TEVRIN_PRODUCT_ORIGIN__";
    for (auto at = page.find(origin_token); at != std::string::npos; at = page.find(origin_token))
      page.replace(at, origin_token.size(), "https://" + values["PRODUCT_HOST"]);
    std::string hash = sha256_source(inline_script(page_files[i], page));
    out << byte_array("PAGE_" + std::to_string(i), brotli(page));
    pages_table << "    {" << cpp_string("/" + page_files[i].filename().string()) << ", PAGE_" << i << ", "
                << cpp_string(hash) << "},\n";
  }
  out << byte_array("DEFAULT_WINDOW_ICON", pixels);
  out << "\nconst CompiledPage PAGES[] = {\n" << pages_table.str() << "};\n\n";
  out << HELPERS;
  std::ostringstream access_code;
  write_manifests(out, access_code, manifests);
  write_table(out, access_code, capabilities, table);
  out << COMMAND_ENTRY;
  out << "}  // namespace\n\n";
  out << "std::span<const CompiledPage> compiled_pages() { return PAGES; }\n\n";

  const auto& security = config.at("security");
  const auto& package = config.at("package");
  out << "platform::AppContext make_app_context(platform::EmbeddedPages pages) {\n"
      << "  platform::Config config;\n"
      << "  config.product_name = " << cpp_string(config.at("display_name")) << ";\n"
      << "  config.version = " << cpp_string(version) << ";\n"
      << "  config.identifier = " << cpp_string(config.at("bundle_identifier")) << ";\n"
      << "  config.app.security.csp = std::string(" << cpp_string(security.at("content_security_policy")) << ");\n";
  for (const auto& id : security.at("capabilities"))
    out << "  config.app.security.capabilities.push_back(" << cpp_string(id) << ");\n";
  out << "  config.build.frontend_dist = " << cpp_string(config.at("frontend_folder")) << ";\n";
  for (const auto& icon : config.at("bundle_icons"))
    out << "  config.bundle.icons.push_back(" << cpp_string(icon) << ");\n";
  for (const char* key : {"deep-link", "updater"})
    out << "  config.plugins.emplace(" << cpp_string(key) << ", " << cpp_json(config.at("plugins").at(key)) << ");\n";
  out << "\n  platform::PackageInfo package_info;\n"
      << "  package_info.name = " << cpp_string(package.at("name")) << ";\n"
      << "  {\n    auto parsed = platform::parse_semver(" << cpp_string(version) << ");\n"
      << "    if (!parsed) fatal(parsed.error().message, __LINE__);\n"
      << "    package_info.version = std::move(*parsed);\n  }\n"
      << "  package_info.authors = " << cpp_string(package.at("authors")) << ";\n"
      << "  package_info.description = " << cpp_string(package.at("description")) << ";\n"
      << "  package_info.crate_name = " << cpp_string(package.at("package_name")) << ";\n\n"
      << access_code.str() << "  platform::Authority authority(std::move(manifests), std::move(table));\n\n"
      << "  platform::AppContext context;\n"
      << "  context.config = std::move(config);\n"
      << "  context.package_info = std::move(package_info);\n"
      << "  context.default_window_icon = platform::Icon{DEFAULT_WINDOW_ICON, 32, 32};\n"
      << "  context.authority = std::move(authority);\n"
      << "  context.pages = std::make_unique<platform::EmbeddedPages>(std::move(pages));\n"
      << "  return context;\n}\n\n}  // namespace tevrin\n";

  fs::create_directories(out_file.parent_path());
  std::ofstream(out_file) << out.str();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "context_gen: " << e.what() << "\n";
  return 1;
}
