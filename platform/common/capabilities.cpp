/*
 * Checks window label patterns and decides which capability entries admit a page call.
 * GlobPattern::parse accepts only label characters, `*`, `?` and bracket classes of label
 * characters, and matching goes through fnmatch; call_origin marks a URL local when its scheme is
 * PAGE_SCHEME. Authority::resolve_access consults the denied table before the allowed one, and
 * scope_of merges the component's global scope with the scopes of the entries that resolve_access
 * returned.
 */
#include "platform/capabilities.hpp"

#include <fnmatch.h>

#include <cctype>

#include "platform/page_server.hpp"
#include "platform/url.hpp"

namespace platform {

namespace {

bool label_character(unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; }

}  // namespace

// A class may open with "!", so "[!a]" is read from after the "!"; "[]" and "[!]" fail as empty
// because j stays at first, and "[ab" fails as unclosed. After a class, i jumps to its "]" and the
// loop's increment moves past it.
Result<GlobPattern> GlobPattern::parse(std::string text) {
  if (text.empty()) return fail("an empty window pattern");
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == '*' || c == '?' || label_character(c)) continue;
    if (c != '[') return fail("window pattern \"" + text + "\": unexpected character at " + std::to_string(i));
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '!') ++j;
    const std::size_t first = j;
    while (j < text.size() && text[j] != ']') {
      if (!label_character(static_cast<unsigned char>(text[j])))
        return fail("window pattern \"" + text + "\": unexpected character in a class at " + std::to_string(j));
      ++j;
    }
    if (j == text.size() || j == first) return fail("window pattern \"" + text + "\": unclosed or empty class");
    i = j;
  }
  return GlobPattern(std::move(text));
}

bool GlobPattern::matches(std::string_view label) const {
  // A NUL would end the C string early, so a label "a\0b" could match the pattern "a"; such labels
  // never match.
  if (label.find('\0') != std::string_view::npos) return false;
  return fnmatch(text_.c_str(), std::string(label).c_str(), 0) == 0;
}

CallOrigin call_origin(std::string_view page_url) {
  auto url = url_from_text(page_url);
  return CallOrigin{.local = url && url_scheme(*url) == PAGE_SCHEME, .url = std::string(page_url)};
}

namespace {

// An entry matches only when it is local and the origin is local too, so an entry of any other
// context never matches.
bool context_matches(const CommandEntry& entry, const CallOrigin& origin) {
  return entry.context == ExecutionContext::local && origin.local;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

}  // namespace

std::vector<const CommandEntry*> Authority::resolve_access(std::string_view command, std::string_view window,
                                                           std::string_view webview, const CallOrigin& origin) const {
  // One matching denied entry refuses the call outright, whatever the allowed table holds.
  if (auto denied = table_.denied.find(command); denied != table_.denied.end())
    for (const auto& entry : denied->second)
      if (context_matches(entry, origin)) return {};
  std::vector<const CommandEntry*> admitting;
  auto allowed = table_.allowed.find(command);
  if (allowed == table_.allowed.end()) return admitting;
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry, origin)) continue;
    // Either the web view patterns or the window patterns matching is enough to admit.
    if (any_matches(entry.webviews, webview) || any_matches(entry.windows, window)) admitting.push_back(&entry);
  }
  return admitting;
}

Scope Authority::scope_of(std::string_view component, const std::vector<const CommandEntry*>& entries) const {
  Scope scope;
  auto add = [&scope](const Scope& more) {
    scope.allow.insert(scope.allow.end(), more.allow.begin(), more.allow.end());
    scope.deny.insert(scope.deny.end(), more.deny.begin(), more.deny.end());
  };
  // Scopes are appended in order, the component's global one first, with duplicates kept.
  if (auto global = table_.global_scopes.find(component); global != table_.global_scopes.end()) add(global->second);
  for (const CommandEntry* entry : entries)
    if (entry->scope_id)
      if (auto found = table_.command_scopes.find(*entry->scope_id); found != table_.command_scopes.end())
        add(found->second);
  return scope;
}

}  // namespace platform
