// The permission manifests and the capability table as compiled into the program.
#include <set>

#include "support.hpp"

namespace access_test {
namespace {

// Both accessors go through compiled().authority, so every test here checks the manifests and
// table that the program itself carries rather than fixtures built for the test.
const platform::ManifestTable& manifests() { return compiled().authority.manifests(); }
const platform::CapabilityTable& table() { return compiled().authority.table(); }

// Turns a command name into the spelling used in permission identifiers, for example
// "get_all_windows" becomes "get-all-windows", so that "allow-" plus the result can be compared
// with an identifier; the copy taken by value is changed in place.
std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The permissions a reference stands for: a set's members in order, a member with a colon naming
// "<component key>:<identifier>" split at the last colon.
void expand(const std::string& from, const std::string& reference, std::vector<const platform::Permission*>& out) {
  // Splitting at the last colon lets "core:path:default" name component "core:path" and identifier
  // "default"; a reference with no colon, such as "allow-version", is looked up in the component
  // that listed it (from).
  const auto colon = reference.rfind(':');
  const std::string component = colon == std::string::npos ? from : reference.substr(0, colon);
  const std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
  // at() throws on an unknown component key, so a member naming a manifest that does not exist
  // fails the test instead of being skipped.
  const auto& manifest = manifests().at(component);
  // A plain permission adds one pointer; anything else must be the component's default set, whose
  // members are expanded recursively with this component as the new base, so nested sets flatten
  // into permissions in their stored order.
  if (auto found = manifest.permissions.find(id); found != manifest.permissions.end()) {
    out.push_back(&found->second);
    return;
  }
  // A fatal assertion in a void helper returns only from expand; the caller goes on, but the
  // recorded failure still fails the test.
  ASSERT_EQ(id, "default") << reference;
  // default_set is dereferenced unchecked; the first manifest test asserts that every manifest has
  // one.
  for (const auto& member : manifest.default_set->members) expand(component, member, out);
}

// Iterating the map gives keys in sorted order, so comparing with the expected vector checks the
// order as well as each count; "core" has no permissions of its own, only a default set.
TEST(Manifests, FifteenComponentsInKeyOrderWith383Permissions) {
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},       {"core:app", 36},        {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},
      {"core:path", 18}, {"core:resources", 2},   {"core:tray", 32}, {"core:webview", 36}, {"core:window", 158},
      {"deep-link", 8},  {"global-shortcut", 10}, {"opener", 7},     {"updater", 8},       {"window-state", 6}};
  std::vector<std::pair<std::string, std::size_t>> got;
  std::size_t all = 0;
  for (const auto& [key, manifest] : manifests()) {
    got.emplace_back(key, manifest.permissions.size());
    all += manifest.permissions.size();
    ASSERT_TRUE(manifest.default_set) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.sets.empty()) << key;  // no set but "default" is found
    EXPECT_FALSE(manifest.scope_schema) << key;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(all, 383u);
}

TEST(Manifests, TwoPermissionsPerCommandNamedAfterIt) {
  std::size_t commands = 0;
  for (const auto& [key, manifest] : manifests()) {
    std::set<std::string> allowed, denied;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description || permission.platforms || permission.version) << id;
      // "allow-default-urls" is skipped because it carries a URL scope and no command, checked in
      // the next test, and it has no deny partner, as the end of this test confirms.
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(permission.allowed_scope || permission.denied_scope) << key << " " << id;
      // Every identifier not starting with "allow-" is handled as a deny permission, so an
      // unexpected prefix fails the deny-side checks instead of passing.
      if (id.starts_with("allow-")) {
        ASSERT_EQ(permission.allowed_commands.size(), 1u) << id;
        EXPECT_TRUE(permission.denied_commands.empty());
        // For example the command "reveal_item_in_dir" must give exactly the identifier
        // "allow-reveal-item-in-dir".
        EXPECT_EQ("allow-" + dashed(permission.allowed_commands[0]), id);
        allowed.insert(permission.allowed_commands[0]);
      } else {
        ASSERT_EQ(permission.denied_commands.size(), 1u) << id;
        EXPECT_TRUE(permission.allowed_commands.empty());
        EXPECT_EQ("deny-" + dashed(permission.denied_commands[0]), id);
        denied.insert(permission.denied_commands[0]);
      }
    }
    EXPECT_EQ(allowed, denied) << key;  // every command has both
    // 191 commands with one allow and one deny each give 382 permissions, plus
    // "allow-default-urls" gives the 383 counted by the first test.
    commands += allowed.size();
  }
  EXPECT_EQ(commands, 191u);
  const auto& opener = manifests().at("opener").permissions;
  EXPECT_TRUE(opener.contains("deny-open-url"));
  EXPECT_FALSE(opener.contains("deny-default-urls"));
}

TEST(Manifests, TheOpenerDefaultUrlsBringFourScopeEntriesAndNoCommand) {
  const auto& urls = manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(
      *urls.allowed_scope,
      (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_FALSE(urls.denied_scope);  // absent, not empty
}

// The lambda returns a copy of the member list; order matters because expand follows it.
TEST(Manifests, DefaultSetsInStoredOrder) {
  const auto members = [](const char* key) { return manifests().at(key).default_set->members; };
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("core:app"),
            (std::vector<std::string>{"allow-version", "allow-name", "allow-platform-version", "allow-identifier",
                                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                      "allow-supports-multiple-windows"}));
  EXPECT_EQ(members("core:webview"),
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                      "allow-internal-toggle-devtools"}));
  EXPECT_EQ(members("opener"),
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_TRUE(members("global-shortcut").empty());  // present and empty
  // The remaining components are checked by member count only.
  const std::vector<std::pair<const char*, std::size_t>> sizes = {
      {"core:event", 4}, {"core:image", 5},   {"core:menu", 22}, {"core:path", 9},   {"core:resources", 1},
      {"core:tray", 16}, {"core:window", 28}, {"deep-link", 1},  {"window-state", 3}};
  for (const auto& [key, size] : sizes) EXPECT_EQ(members(key).size(), size) << key;
}

TEST(Manifests, TheDefaultSetsExpandToTheTableAndDenyNothing) {
  std::vector<const platform::Permission*> core, opener;
  expand("", "core:default", core);
  expand("", "opener:default", opener);
  // 97 is the sum of the nine core default sets in order: path 9, event 4, window 28, webview 4,
  // app 8, image 5, resources 1, menu 22, tray 16.
  ASSERT_EQ(core.size(), 97u);
  std::set<std::string> commands;
  for (const auto* permission : core) {
    EXPECT_TRUE(permission->denied_commands.empty());
    // at(0) throws if a core default permission has no allowed command, so each one must allow at
    // least one command.
    commands.insert(permission->allowed_commands.at(0));
  }
  EXPECT_TRUE(commands.contains("get_all_windows") && commands.contains("platform_version"));
  ASSERT_EQ(opener.size(), 3u);
  std::vector<std::string> opened;
  for (const auto* permission : opener)
    for (const auto& command : permission->allowed_commands) opened.push_back(command);
  // Three permissions yield only two commands because "allow-default-urls" adds scope entries and
  // no command.
  EXPECT_EQ(opened, (std::vector<std::string>{"open_url", "reveal_item_in_dir"}));
  // "core:path:default" is the set of "core:path", not an entry "path:default" of "core".
  EXPECT_FALSE(manifests().at("core").permissions.contains("path:default"));
  std::vector<const platform::Permission*> path;
  // The base "core" plays no part here because the reference has a colon; the 9 matches the size
  // of core:path's default set.
  expand("core", "core:path:default", path);
  EXPECT_EQ(path.size(), 9u);
}

TEST(Manifests, PermissionsOutsideTheDefaultSetsReachNoWindow) {
  EXPECT_TRUE(manifests().at("core:app").permissions.contains("deny-exit"));
  EXPECT_TRUE(manifests().at("core:window").permissions.contains("allow-set-title"));
  // Table keys take the form "plugin:<component>|<command>"; these commands exist in the manifests
  // but sit outside every default set, so none may appear.
  for (const char* key : {"plugin:app|exit", "plugin:window|set_title", "plugin:webview|print", "plugin:updater|check",
                          "plugin:opener|open_path", "plugin:global-shortcut|register", "plugin:deep-link|get_current"})
    EXPECT_FALSE(table().allowed.contains(key)) << key;
}

TEST(CapabilityTable, NinetyNineKeysPerComponentInByteOrder) {
  std::map<std::string, std::size_t> per_component;
  std::size_t entries = 0;
  std::string previous;
  for (const auto& [key, list] : table().allowed) {
    // previous starts empty, which sorts below any non-empty key; the strict comparison checks
    // that iteration yields keys in increasing order.
    EXPECT_LT(previous, key);
    previous = key;
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // 7 is the length of "plugin:", so "plugin:app|bundle_type" counts towards "app".
    per_component[key.substr(7, key.find('|') - 7)]++;
    entries += list.size();
  }
  // 99 keys are the 97 core default commands plus the opener's 2, matching the per-component
  // counts below.
  EXPECT_EQ(table().allowed.size(), 99u);
  EXPECT_EQ(per_component, (std::map<std::string, std::size_t>{{"app", 8},
                                                               {"event", 4},
                                                               {"image", 5},
                                                               {"menu", 22},
                                                               {"opener", 2},
                                                               {"path", 9},
                                                               {"resources", 1},
                                                               {"tray", 16},
                                                               {"webview", 4},
                                                               {"window", 28}}));
  // Non-opener keys carry two entries (main and update-pill) and opener keys one: 97 × 2 + 2 × 1 =
  // 196.
  EXPECT_EQ(entries, 196u);
  EXPECT_EQ(table().allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(table().allowed.rbegin()->first, "plugin:window|title");
}

TEST(CapabilityTable, EveryEntryLocalWithOneWindowPatternMainFirst) {
  for (const auto& [key, list] : table().allowed) {
    std::vector<std::string> windows;
    for (const auto& entry : list) {
      EXPECT_EQ(entry.context, platform::ExecutionContext::local);
      ASSERT_EQ(entry.windows.size(), 1u) << key;
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope_id);
      // text() gives the window pattern as written, so the expected lists compare pattern sources,
      // in entry order.
      windows.push_back(entry.windows[0].text());
    }
    const bool opener = key.starts_with("plugin:opener|");
    const std::vector<std::string> expected =
        opener ? std::vector<std::string>{"main"} : std::vector<std::string>{"main", "update-pill"};
    EXPECT_EQ(windows, expected) << key;
  }
}

TEST(CapabilityTable, OnlyTheOpenersGlobalScopeNothingDenied) {
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  // The single global scope holds the same four URL entries as the opener's "allow-default-urls";
  // deny is empty because that permission has no denied scope.
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const auto& scope = table().global_scopes.at("opener");
  EXPECT_EQ(
      scope.allow,
      (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_FALSE(table().app_manifest);
}

TEST(GlobPattern, WholeLabelCaseSensitiveAndRefusedWhenItDoesNotCompile) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},           {"main", "Main", false},     {"main", "mainx", false},
      {"main", "xmain", false},         {"page-*", "page-12", true}, {"page-*", "page-", true},
      {"page-*", "pages", false},       {"page-?", "page-1", true},  {"page-[0-9]", "page-7", true},
      {"page-[!0-9]", "page-7", false},
  };
  // Each pattern must compile before its match is checked; the cases show matching covers the
  // whole label, is case-sensitive, and supports *, ?, [..] and negated [!..] classes.
  for (const auto& c : cases) {
    auto pattern = platform::GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " " << c.label;
  }
  // The six-byte view holds an embedded NUL, so the match must use the view's full length; "main"
  // followed by NUL and "x" must not match "main".
  EXPECT_FALSE(platform::GlobPattern::parse("main")->matches(std::string_view("main\0x", 6)));
  // An empty pattern, an unclosed or empty bracket class, a space, a backslash and a stray "]"
  // each make parse return an empty result.
  for (const char* bad : {"", "ma[in", "page-[]", "main window", "ma\\in", "main]"})
    EXPECT_FALSE(platform::GlobPattern::parse(bad)) << bad;
}

}  // namespace
}  // namespace access_test
