#pragma once
// Key chords as the menu's accelerator texts and the global shortcut name them, in GDK's terms.
// Command is the Super key on this desktop, so "CmdOrCtrl" draws the same chord that the global
// shortcut grabs.
#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"

namespace platform::gtk {

struct KeyChord {
  GdkModifierType modifiers;
  guint keyval;
  bool operator==(const KeyChord&) const = default;
};

// "CmdOrCtrl+Shift+Space": tokens split at "+", trimmed, compared without regard to case; the last
// names the key. Nothing for a text that cannot be read.
std::optional<KeyChord> read_accelerator(std::string_view text);

KeyChord chord_of(const Shortcut& shortcut, guint keyval);
// The key of a shortcut ("Space", "A", "F5"); nothing when GDK knows no such key.
std::optional<guint> key_of(std::string_view name);
// The chord as keybinder names it: "<Super><Shift>space".
std::optional<std::string> keybinder_text(const Shortcut& shortcut);

}  // namespace platform::gtk
