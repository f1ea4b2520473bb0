// Accelerator texts and the global chord in GDK's terms.
#include <gtest/gtest.h>

#include "chords.hpp"

namespace {

using namespace platform::gtk;
using platform::Shortcut;

// Each text goes through read_accelerator and must give the expected chord, or nothing when the
// text is refused.
TEST(Accelerator, TokensAndKeys) {
  const auto super_shift = GdkModifierType(GDK_SUPER_MASK | GDK_SHIFT_MASK);
  struct Case {
    const char* text;
    // std::nullopt covers an empty text, a lone modifier, a trailing plus, and an unknown modifier
    // or key.
    std::optional<KeyChord> chord;
  };
  // Spacing and case are ignored, and CmdOrCtrl maps to the Super mask; "Shift+A" gives GDK_KEY_a,
  // not the capital.
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+Space", KeyChord{super_shift, GDK_KEY_space}},
      {" cmdorctrl + SHIFT + space ", KeyChord{super_shift, GDK_KEY_space}},
      {"Ctrl+Alt+F5", KeyChord{GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK), GDK_KEY_F5}},
      {"Shift+A", KeyChord{GDK_SHIFT_MASK, GDK_KEY_a}},
      {"Q", KeyChord{GdkModifierType(0), GDK_KEY_q}},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+Space", std::nullopt},
      {"CmdOrCtrl+Shift+NoSuchKey", std::nullopt},
      {"Shift", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_accelerator(c.text), c.chord) << c.text;
}

TEST(Accelerator, KeybinderNamesTheGrabbedChord) {
  // Modifiers come first in angle brackets, then the lower-cased key; an unknown key gives
  // nothing.
  EXPECT_EQ(keybinder_text({Shortcut::command | Shortcut::shift, "Space"}), "<Super><Shift>space");
  EXPECT_EQ(keybinder_text({Shortcut::control | Shortcut::alt, "K"}), "<Control><Alt>k");
  EXPECT_EQ(keybinder_text({Shortcut::command, "NoSuchKey"}), std::nullopt);
}

}  // namespace
