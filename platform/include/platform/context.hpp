#pragma once
// The application context: the read-only record the application is built from. Everything in it
// is compiled in; the context generator writes the code that fills it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/capabilities.hpp"
#include "platform/semver.hpp"

namespace platform {

class AppHandle;

// A content-security-policy hash source: "'sha256-<base64>'" for a script or a style.
struct HashSource {
  enum class Kind { script, style };
  Kind kind;
  std::string text;
};

// What the page server asks of the pages it serves.
class PageProvider {
 public:
  virtual ~PageProvider() = default;
  virtual void prepare_pages(AppHandle& app) = 0;
  // The page's body, decompressed anew on every call; nothing for an unknown path.
  virtual std::optional<std::vector<std::uint8_t>> get_page(std::string_view path) const = 0;
  virtual std::vector<std::pair<std::string, std::span<const std::uint8_t>>> list_pages() const = 0;
  virtual std::vector<HashSource> page_hashes(std::string_view path) const = 0;
  virtual bool has_page(std::string_view path) const { return get_page(path).has_value(); }
  // The label of the window that the page belongs to (the only one that may show it and have its
  // calls of the program's own commands answered); nothing when any window may.
  virtual std::optional<std::string> page_window(std::string_view) const { return std::nullopt; }
};

// The embedded-page table: Brotli bodies compiled into the program, looked up by exact path.
struct EmbeddedPages final : PageProvider {
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> pages;
  std::vector<HashSource> global_hashes;
  std::map<std::string, std::vector<HashSource>, std::less<>> page_hash_map;
  std::map<std::string, std::string, std::less<>> page_windows;  // page path to window label

  void prepare_pages(AppHandle& app) override;
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view path) const override;
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> list_pages() const override;
  std::vector<HashSource> page_hashes(std::string_view path) const override;
  bool has_page(std::string_view path) const override { return pages.contains(path); }
  std::optional<std::string> page_window(std::string_view path) const override;
};

// A constant RGBA image (8 bits per channel, rows top to bottom); the pixels are program data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<std::string> capabilities;  // references by identifier, in order
  bool dangerous_disable_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool freeze_prototype = false;
};

struct AppConfig {
  std::vector<nlohmann::json> windows;  // none: every window is made in code
  SecurityConfig security;
};

struct BuildConfig {
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;
  AppConfig app;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  Semver version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;
};

struct AppContext {
  Config config;
  std::unique_ptr<PageProvider> pages;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  PackageInfo package_info;
  Authority authority;
  std::optional<std::string> global_page_scripts;
};

}  // namespace platform
