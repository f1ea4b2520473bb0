/*
 * Turns accelerator texts and shortcut keys into GDK key chords, and a shortcut into keybinder's
 * text. read_accelerator splits a text at "+", reads every token but the last as a modifier and
 * the last as a key. chord_of maps a Shortcut's flags to the same masks, so both paths agree:
 * every Command spelling becomes Super. keybinder_text builds on chord_of and key_of.
 */
#include "chords.hpp"

#include <algorithm>
#include <vector>

#include "platform/url.hpp"

namespace platform::gtk {

namespace {

// Only ASCII space, tab, newline and carriage return count as blank; other whitespace stays in the
// token.
std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// An unknown token gives nothing, which makes read_accelerator reject the whole text.
std::optional<GdkModifierType> modifier_of(std::string_view token) {
  auto name = ascii_lower(token);
  for (const char* command :
       {"cmdorctrl", "commandorcontrol", "cmdorcontrol", "commandorctrl", "cmd", "command", "super", "meta"})
    if (name == command) return GDK_SUPER_MASK;
  if (name == "ctrl" || name == "control") return GDK_CONTROL_MASK;
  if (name == "alt" || name == "option") return GDK_MOD1_MASK;
  if (name == "shift") return GDK_SHIFT_MASK;
  return std::nullopt;
}

}  // namespace

std::optional<guint> key_of(std::string_view name) {
  name = trim(name);
  if (name.empty()) return std::nullopt;
  if (name.size() == 1) {
    // A single character is lowercased first, so "A" and "a" give the same keyval; Shift has to
    // come from the modifiers.
    guint keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[0]))));
    // GDK answers a character that has no named key with its code point plus 0x01000000; such
    // keyvals are refused.
    if (keyval != GDK_KEY_VoidSymbol && !(keyval & 0x01000000)) return keyval;
    return std::nullopt;
  }
  // GDK's names are case-sensitive ("space", "F5", "Return"): try the usual spellings.
  std::string lowered = ascii_lower(name);
  // For "SPACE" the candidates are "SPACE", "space" and "Space", tried in that order.
  std::string capitalised = lowered;
  capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  std::string upper_first = std::string(name);
  for (const auto& candidate : {std::string(name), lowered, capitalised, upper_first}) {
    guint keyval = gdk_keyval_from_name(candidate.c_str());
    // Zero is refused as well as VoidSymbol.
    if (keyval != GDK_KEY_VoidSymbol && keyval != 0) return keyval;
  }
  return std::nullopt;
}

std::optional<KeyChord> read_accelerator(std::string_view text) {
  std::vector<std::string_view> tokens;
  // "Ctrl+Shift+a" gives "Ctrl", "Shift", "a". An empty text gives one empty token and "Ctrl+" an
  // empty last token, so key_of rejects both; the "+" key itself cannot be named after a
  // separator.
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyChord chord{GdkModifierType(0), 0};
  // Every token but the last must be a modifier; repeated modifiers simply OR into the same mask.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto modifier = modifier_of(tokens[i]);
    if (!modifier) return std::nullopt;
    chord.modifiers = GdkModifierType(chord.modifiers | *modifier);
  }
  auto key = key_of(tokens.back());
  if (!key) return std::nullopt;
  chord.keyval = *key;
  return chord;
}

KeyChord chord_of(const Shortcut& shortcut, guint keyval) {
  unsigned modifiers = 0;
  if (shortcut.modifiers & Shortcut::command) modifiers |= GDK_SUPER_MASK;
  if (shortcut.modifiers & Shortcut::control) modifiers |= GDK_CONTROL_MASK;
  if (shortcut.modifiers & Shortcut::alt) modifiers |= GDK_MOD1_MASK;
  if (shortcut.modifiers & Shortcut::shift) modifiers |= GDK_SHIFT_MASK;
  return {GdkModifierType(modifiers), keyval};
}

// The modifiers are always written in the order Super, Control, Alt, Shift, whatever the
// shortcut's order; "Space" with command and shift gives "<Super><Shift>space".
std::optional<std::string> keybinder_text(const Shortcut& shortcut) {
  auto key = key_of(shortcut.key);
  if (!key) return std::nullopt;
  KeyChord chord = chord_of(shortcut, *key);
  std::string text;
  if (chord.modifiers & GDK_SUPER_MASK) text += "<Super>";
  if (chord.modifiers & GDK_CONTROL_MASK) text += "<Control>";
  if (chord.modifiers & GDK_MOD1_MASK) text += "<Alt>";
  if (chord.modifiers & GDK_SHIFT_MASK) text += "<Shift>";
  return text + gdk_keyval_name(chord.keyval);
}

}  // namespace platform::gtk
