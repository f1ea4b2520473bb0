#include "acl.hpp"

#include <algorithm>
#include <set>

#include "build_failure.hpp"
#include "platform/capabilities.hpp"

namespace acl {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json read_json(const fs::path& file) {
  const std::string text = read_file(file);
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw BuildFailure(file, e.what());
  }
}

bool is_component_key(const std::string& key) {
  if (key.empty() || key.front() == ':' || key.back() == ':' || std::count(key.begin(), key.end(), ':') > 1)
    return false;
  return std::all_of(key.begin(), key.end(),
                     [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-' || c == ':'; });
}

bool is_command_name(const std::string& name) {
  return !name.empty() && std::islower(static_cast<unsigned char>(name.front())) &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '_'; });
}

bool is_identifier(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(),
                                    [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
}

std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

std::vector<std::string> texts(const fs::path& file, const json& value, const std::string& what) {
  if (!value.is_array()) throw BuildFailure(file, what + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) throw BuildFailure(file, what + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

void only_keys(const fs::path& file, const json& object, std::initializer_list<const char*> allowed,
               const std::string& what) {
  if (!object.is_object()) throw BuildFailure(file, what + " must be an object");
  for (const auto& [key, value] : object.items())
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return key == k; }))
      throw BuildFailure(file, what + " has an unknown member \"" + key + "\"");
}

void add_permission(const fs::path& file, ManifestDef& manifest, PermissionDef permission) {
  const std::string id = permission.identifier;
  if (!manifest.permissions.emplace(id, std::move(permission)).second)
    throw BuildFailure(file, "permission \"" + id + "\" is defined twice");
}

// A permission spelled out: {"identifier", "commands": {"allow", "deny"}, "scope": {"allow", "deny"}}.
PermissionDef explicit_permission(const fs::path& file, const json& value, const std::set<std::string>& commands) {
  only_keys(file, value, {"identifier", "commands", "scope"}, "a permission");
  if (!value.contains("identifier") || !value["identifier"].is_string() || !is_identifier(value["identifier"]))
    throw BuildFailure(file, "a permission needs an identifier of lower-case letters, digits and \"-\"");
  PermissionDef permission{.identifier = value["identifier"]};
  const std::string what = "permission \"" + permission.identifier + "\"";
  if (value.contains("commands")) {
    only_keys(file, value["commands"], {"allow", "deny"}, what + " commands");
    if (value["commands"].contains("allow"))
      permission.allowed_commands = texts(file, value["commands"]["allow"], what);
    if (value["commands"].contains("deny")) permission.denied_commands = texts(file, value["commands"]["deny"], what);
    for (const auto* list : {&permission.allowed_commands, &permission.denied_commands})
      for (const auto& command : *list)
        if (!commands.contains(command))
          throw BuildFailure(file, what + " names an unknown command \"" + command + "\"");
  }
  if (value.contains("scope")) {
    only_keys(file, value["scope"], {"allow", "deny"}, what + " scope");
    for (const char* side : {"allow", "deny"}) {
      if (!value["scope"].contains(side)) continue;
      if (!value["scope"][side].is_array()) throw BuildFailure(file, what + " scope must hold lists");
      auto& list = std::string(side) == "allow" ? permission.allowed_scope : permission.denied_scope;
      list = std::vector<json>(value["scope"][side].begin(), value["scope"][side].end());
    }
  }
  if ((permission.allowed_scope || permission.denied_scope) &&
      !(permission.allowed_commands.empty() && permission.denied_commands.empty()))
    throw BuildFailure(file, what + ": a scope belongs to the component, not to commands");
  return permission;
}

ManifestDef read_manifest(const fs::path& file, std::string& component) {
  const json value = read_json(file);
  only_keys(file, value, {"component", "commands", "permissions", "default"}, "a permission definition");
  if (!value.contains("component") || !value["component"].is_string() || !is_component_key(value["component"]))
    throw BuildFailure(file, "needs a component key such as \"core:window\" or \"opener\"");
  component = value["component"];
  ManifestDef manifest{.file = file};
  std::set<std::string> commands;
  for (const auto& command : texts(file, value.value("commands", json::array()), "commands")) {
    if (!is_command_name(command)) throw BuildFailure(file, "command \"" + command + "\" is not in lower snake case");
    if (!commands.insert(command).second) throw BuildFailure(file, "command \"" + command + "\" is listed twice");
    add_permission(file, manifest, {.identifier = "allow-" + dashed(command), .allowed_commands = {command}});
    add_permission(file, manifest, {.identifier = "deny-" + dashed(command), .denied_commands = {command}});
  }
  if (value.contains("permissions")) {
    if (!value["permissions"].is_array()) throw BuildFailure(file, "permissions must be a list");
    for (const auto& permission : value["permissions"])
      add_permission(file, manifest, explicit_permission(file, permission, commands));
  }
  manifest.default_set = texts(file, value.value("default", json::array()), "the default set");
  return manifest;
}

struct Reference {
  std::string component;
  std::string identifier;
};

// Without a colon a reference names an entry of its own manifest; with one, the component key is
// everything before the last colon ("core:path:default" is "default" of "core:path").
Reference split(const std::string& from, const std::string& reference) {
  const auto colon = reference.rfind(':');
  if (colon == std::string::npos) return {from, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// The permissions a reference stands for, with their component keys, sets expanded in order.
void resolve(const Manifests& manifests, const Reference& ref, std::vector<std::string>& path,
             std::vector<std::pair<std::string, const PermissionDef*>>& out, const fs::path& culprit) {
  const std::string name = ref.component + ":" + ref.identifier;
  auto manifest = manifests.find(ref.component);
  if (manifest == manifests.end())
    throw BuildFailure(culprit, "\"" + name + "\": no component \"" + ref.component + "\"");
  if (auto permission = manifest->second.permissions.find(ref.identifier);
      permission != manifest->second.permissions.end()) {
    out.emplace_back(ref.component, &permission->second);
    return;
  }
  if (ref.identifier != "default") throw BuildFailure(culprit, "\"" + name + "\": no such permission or set");
  if (std::find(path.begin(), path.end(), name) != path.end())
    throw BuildFailure(culprit, "\"" + name + "\": the sets refer to one another in a circle");
  path.push_back(name);
  for (const auto& member : manifest->second.default_set)
    resolve(manifests, split(ref.component, member), path, out, culprit);
  path.pop_back();
}

std::string component_name(const std::string& key) { return key.starts_with("core:") ? key.substr(5) : key; }

void add_scope(std::vector<json>& into, const std::optional<std::vector<json>>& entries) {
  if (!entries) return;
  for (const auto& entry : *entries)
    if (std::find(into.begin(), into.end(), entry) == into.end()) into.push_back(entry);
}

}  // namespace

Manifests read_manifests(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) throw BuildFailure(folder, "cannot be read: " + ec.message());
  std::sort(files.begin(), files.end());
  Manifests manifests;
  for (const auto& file : files) {
    std::string component;
    ManifestDef manifest = read_manifest(file, component);
    if (manifests.contains(component))
      throw BuildFailure(
          file, "component \"" + component + "\" is defined in " + manifests[component].file.string() + " too");
    manifests.emplace(component, std::move(manifest));
  }
  // Each set's own members first, so that a wrong one is blamed on the file that holds it; then
  // whole expansions, which finds sets that refer to one another in a circle.
  for (const auto& [component, manifest] : manifests)
    for (const auto& member : manifest.default_set) {
      const Reference ref = split(component, member);
      auto target = manifests.find(ref.component);
      if (target == manifests.end() ||
          (ref.identifier != "default" && !target->second.permissions.contains(ref.identifier)))
        throw BuildFailure(manifest.file, "default set member \"" + member + "\" does not exist");
    }
  for (const auto& [component, manifest] : manifests) {
    std::vector<std::string> path;
    std::vector<std::pair<std::string, const PermissionDef*>> unused;
    resolve(manifests, {component, "default"}, path, unused, manifest.file);
  }
  return manifests;
}

CapabilityDef read_capability(const fs::path& file, const std::string& identifier) {
  const json value = read_json(file);
  only_keys(file, value, {"identifier", "windows", "local", "permissions"}, "a capability");
  if (value.value("identifier", "") != identifier)
    throw BuildFailure(file, "identifier must be \"" + identifier + "\"");
  if (value.value("local", false) != true)
    throw BuildFailure(file, "a capability grants local pages only (\"local\": true)");
  CapabilityDef capability{.file = file, .identifier = identifier};
  capability.windows = texts(file, value.value("windows", json()), "windows");
  if (capability.windows.empty()) throw BuildFailure(file, "names no window");
  for (const auto& pattern : capability.windows)
    if (auto parsed = platform::GlobPattern::parse(pattern); !parsed)
      throw BuildFailure(file, parsed.error().message + " does not compile");
  capability.permissions = texts(file, value.value("permissions", json()), "permissions");
  return capability;
}

Table expand(const Manifests& manifests, const std::vector<CapabilityDef>& capabilities) {
  std::map<std::string, std::vector<std::size_t>> allowed, denied;
  Table table;
  for (std::size_t index = 0; index < capabilities.size(); ++index) {
    const auto& capability = capabilities[index];
    for (const auto& reference : capability.permissions) {
      if (reference.find(':') == std::string::npos)
        throw BuildFailure(capability.file, "\"" + reference + "\": the application has no permissions of its own");
      std::vector<std::string> path;
      std::vector<std::pair<std::string, const PermissionDef*>> granted;
      resolve(manifests, split("", reference), path, granted, capability.file);
      for (const auto& [component, permission] : granted) {
        const std::string name = component_name(component);
        const auto record = [&](std::map<std::string, std::vector<std::size_t>>& into, const std::string& command) {
          auto& entries = into["plugin:" + name + "|" + command];
          if (std::find(entries.begin(), entries.end(), index) == entries.end()) entries.push_back(index);
        };
        for (const auto& command : permission->allowed_commands) record(allowed, command);
        for (const auto& command : permission->denied_commands) record(denied, command);
        if (permission->allowed_scope || permission->denied_scope) {
          auto& scope = table.global_scopes[name];
          add_scope(scope.allow, permission->allowed_scope);
          add_scope(scope.deny, permission->denied_scope);
        }
      }
    }
  }
  for (const auto& [key, entries] : allowed)
    for (std::size_t index : entries) table.allowed.push_back({key, index});
  for (const auto& [key, entries] : denied)
    for (std::size_t index : entries) table.denied.push_back({key, index});
  return table;
}

}  // namespace acl
