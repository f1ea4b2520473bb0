// Build-time context generator: reads the configuration, the capability definitions, the pages
// and the window icon, checks them, and writes the C++ source that compiles them into the program.
//
// usage: context_gen --config FILE --capabilities DIR --icons-root DIR --out FILE [--set NAME=VALUE]...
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

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct BuildFailure : std::runtime_error {
  BuildFailure(const fs::path& file, const std::string& what) : std::runtime_error(file.string() + ": " + what) {}
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildFailure(path, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

bool is_window_pattern(const std::string& p) {
  if (p.empty()) return false;
  for (unsigned char c : p)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_' && c != '*' && c != '?') return false;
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

std::string cpp_json(const json& value) { return "nlohmann::json::parse(" + cpp_string(value.dump()) + ")"; }

}  // namespace

int main(int argc, char** argv) try {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  fs::path config_file, capabilities_dir, icons_root, out_file;
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--config") config_file = value;
    else if (flag == "--capabilities") capabilities_dir = value;
    else if (flag == "--icons-root") icons_root = value;
    else if (flag == "--out") out_file = value;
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
  const std::string version = config.at("version");
  if (!is_semver(version)) throw BuildFailure(config_file, "version \"" + version + "\" is not a semantic version");
  check_public_key(config_file, config.at("plugins").at("updater").at("pubkey"));

  // Capabilities: every reference must resolve and every window pattern parse.
  std::vector<json> capabilities;
  for (const std::string id : config.at("security").at("capabilities")) {
    fs::path file = capabilities_dir / (id + ".json");
    json capability;
    try {
      capability = json::parse(read_file(file));
    } catch (const json::exception& e) {
      throw BuildFailure(file, e.what());
    }
    if (capability.value("identifier", "") != id) throw BuildFailure(file, "identifier must be \"" + id + "\"");
    for (const std::string pattern : capability.at("windows"))
      if (!is_window_pattern(pattern)) throw BuildFailure(file, "window pattern \"" + pattern + "\" does not parse");
    capabilities.push_back(capability);
  }

  // Pages: every .html of the frontend folder, keyed by "/" + file name.
  fs::path dist = (config_file.parent_path() / config.at("frontend_folder").get<std::string>()).lexically_normal();
  std::vector<fs::path> page_files;
  for (const auto& entry : fs::directory_iterator(dist))
    if (entry.path().extension() == ".html") page_files.push_back(entry.path());
  std::sort(page_files.begin(), page_files.end());
  if (page_files.empty()) throw BuildFailure(dist, "holds no page");

  auto pixels = decode_icon(icons_root / config.at("default_window_icon").get<std::string>());

  std::ostringstream out;
  out << "// Generated by context_gen from config/, dist/ and icons/. Do not edit.\n"
      << "#include \"app_context.hpp\"\n\n#include <stdexcept>\n\n#include \"platform/semver.hpp\"\n\n"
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
  out << "[[noreturn]] void fatal(const std::string& what, int line) {\n"
      << "  throw std::runtime_error(what + \" at \" __FILE__ \":\" + std::to_string(line));\n}\n\n";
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
  for (const auto& icon : config.at("bundle_icons")) out << "  config.bundle.icons.push_back(" << cpp_string(icon) << ");\n";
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
      << "  platform::Authority authority;\n\n"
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
