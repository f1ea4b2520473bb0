#pragma once
// Access control for page calls of platform commands: the permission manifests of the platform's
// components, the capability table made from them at build time, and the authority that admits
// each page call by the table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform {

// --- permission manifests

// A scope entry: a structured value; every entry here is an object {"url": <pattern>}.
using ScopeValue = nlohmann::json;

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  // An absent list differs from an empty one.
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint32_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // References: "identifier" in the same manifest, or "component:identifier" where the component
  // key is everything before the last colon.
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
  std::optional<nlohmann::json> scope_schema;
};

// Keyed by component key: "core", "core:window", "opener", ...
using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// --- capability table

// A window or web-view label pattern: "*" any run, "?" one character, "[...]" a class; matched
// against the whole label, case-sensitively.
class GlobPattern {
 public:
  // Fails on an empty pattern, an unclosed class or a character that no label holds.
  [[nodiscard]] static Result<GlobPattern> parse(std::string text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Which pages an entry admits. Only local pages (the embedded-page origin) are ever granted
// anything, so remote contexts, which would carry URL patterns, are not offered.
enum class ExecutionContext { local };

struct CommandEntry {
  ExecutionContext context = ExecutionContext::local;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct CapabilityTable {
  // Keyed by "plugin:<component>|<command>", exactly as a page sends the name.
  std::map<std::string, std::vector<CommandEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandEntry>, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by component name ("opener")
  bool app_manifest = false;                                // the program's own commands would then need entries too
};

// --- admission

// Where a call comes from, judged from the calling page's URL as the platform read it.
struct CallOrigin {
  bool local = false;
  std::string url;
};

// Local: a URL on a scheme the platform serves itself (the embedded-page origin's); everything
// else, and a URL that does not parse, is remote.
CallOrigin call_origin(std::string_view page_url);

class Authority {
 public:
  Authority() = default;
  Authority(ManifestTable manifests, CapabilityTable table)
      : manifests_(std::move(manifests)), table_(std::move(table)) {}

  const ManifestTable& manifests() const { return manifests_; }
  const CapabilityTable& table() const { return table_; }

  // The entries that admit a call of `command` from this window, web view and origin, in stored
  // order; empty when none does (a matching denial wins over every allowance).
  std::vector<const CommandEntry*> resolve_access(std::string_view command, std::string_view window,
                                                  std::string_view webview, const CallOrigin& origin) const;

  // What a command's handler applies: the component's global scope, then the scopes that the
  // admitting entries name.
  Scope scope_of(std::string_view component, const std::vector<const CommandEntry*>& entries) const;

 private:
  ManifestTable manifests_;
  CapabilityTable table_;
};

}  // namespace platform
