#pragma once
// The access rules as the build sees them: the permission definitions of the platform's
// components (config/permissions), and the capabilities that the configuration references,
// expanded into the rows of the capability table.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/capabilities.hpp"

namespace acl {

struct PermissionDef {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
};

struct ManifestDef {
  std::filesystem::path file;
  std::vector<std::string> default_set;  // references, in stored order
  std::map<std::string, PermissionDef> permissions;
};

// By component key ("core", "core:window", "opener", ...).
using Manifests = std::map<std::string, ManifestDef>;

// Reads every definition of the folder. Each command of a component gives "allow-<command>" and
// "deny-<command>" (with "_" written "-"); other permissions are spelled out. Refuses, naming the
// file, a malformed definition, a component defined twice, and a default set whose members do not
// all resolve.
Manifests read_manifests(const std::filesystem::path& folder);

struct CapabilityDef {
  std::filesystem::path file;
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "component:identifier"
};

// Reads one capability file; refuses a window pattern that does not compile and anything but
// local pages.
CapabilityDef read_capability(const std::filesystem::path& file, const std::string& identifier);

// One entry of the capability table: a command key and the capability whose windows it names.
struct TableRow {
  std::string key;  // "plugin:<component>|<command>"
  std::size_t capability;
};

struct Table {
  std::vector<TableRow> allowed;  // keys in byte order, entries of one key in capability order
  std::vector<TableRow> denied;
  std::map<std::string, platform::Scope> global_scopes;  // by component name
};

// Expands the capabilities, in order, through the manifests. Refuses, naming the capability's
// file, a reference to a component, permission or set that does not exist.
Table expand(const Manifests& manifests, const std::vector<CapabilityDef>& capabilities);

}  // namespace acl
