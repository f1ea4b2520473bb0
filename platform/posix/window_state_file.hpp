#pragma once
// The window-state file: what it holds per window label, how it is read and written, and what of a
// saved entry may be put back on the screens there are now.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"

namespace platform::gtk {

struct WindowStateEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowStateEntry&) const = default;
};

using WindowStates = std::map<std::string, WindowStateEntry, std::less<>>;

// A text that is not such an object, with every entry complete and every number in its range, is
// read as no entries at all.
WindowStates read_window_states(std::string_view text);
// Pretty-printed with two-space indentation, members in the order of WindowStateEntry.
std::string write_window_states(const WindowStates& states);

struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct RestoreScreen {
  ScreenArea bounds;
  ScreenArea work;  // what panels and docks leave of it
};

// Sides outside this range are never put back: no saved value makes a window too small to see or
// larger than any window system allows.
inline constexpr std::uint32_t MIN_RESTORED_SIDE = 64;
inline constexpr std::uint32_t MAX_RESTORED_SIDE = 32767;
// How much of a window must lie on one screen for its position to be put back.
inline constexpr std::int32_t MIN_VISIBLE_PART = 32;

struct RestorePlan {
  std::optional<PhysicalSize> size;
  std::optional<PhysicalPosition> position;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool show_and_focus = false;  // a window saved hidden is left as it was built
};

// The saved position comes back where the saved area meets a screen; the saved size comes back
// as it was where it fits the work area of the screen that the window comes back on (the one that
// shows most of its saved area, else `home`, the one it opens on). A saved size too large for it
// is cut to that work area (the window keeps its own minimum size), and the window placed inside
// it: where it was as far as it fits, or centred when its saved position does not come back.
// `current` is the window's size as built, used for the screen test when the saved size is not
// put back.
RestorePlan plan_restore(const WindowStateEntry& entry, PhysicalSize current, const std::vector<RestoreScreen>& screens,
                         std::optional<std::size_t> home);

}  // namespace platform::gtk
