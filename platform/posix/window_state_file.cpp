/*
 * Converts the window-state JSON to and from a map of complete entries keyed by window label, and
 * plans how a saved entry is put back on the current screens. Reading is all-or-nothing: one
 * malformed or out-of-range entry yields an empty map. plan_restore first picks a size (the saved
 * one if in range), then the screen that shows most of the saved rectangle, then shrinks and
 * places the window inside that screen's work area when the saved size does not fit there.
 */
#include "window_state_file.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace platform::gtk {

namespace {

using Json = nlohmann::ordered_json;

// Unsigned and signed JSON integers are range-checked separately against T. For example, width -5
// fails the uint32 minimum, and 5000000000 for an int32 field fails the maximum. On failure `out`
// is left unchanged.
template <class T>
bool read_integer(const Json& object, const char* key, T& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  auto value = found->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(value);
  return true;
}

bool read_flag(const Json& object, const char* key, bool& out) {
  auto found = object.find(key);
  // Only true JSON booleans are accepted; 0 or 1 fail.
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

std::optional<WindowStateEntry> read_entry(const Json& object) {
  WindowStateEntry e;
  if (!object.is_object()) return std::nullopt;
  // All ten members are required; unknown extra members are ignored.
  bool complete = read_integer(object, "width", e.width) && read_integer(object, "height", e.height) &&
                  read_integer(object, "x", e.x) && read_integer(object, "y", e.y) &&
                  read_integer(object, "prev_x", e.prev_x) && read_integer(object, "prev_y", e.prev_y) &&
                  read_flag(object, "maximized", e.maximized) && read_flag(object, "visible", e.visible) &&
                  read_flag(object, "decorated", e.decorated) && read_flag(object, "fullscreen", e.fullscreen);
  if (!complete) return std::nullopt;
  return e;
}

// This is the length of the shared part of two intervals, and it is negative when they are apart.
// For example, [0,100) and [150,250) give min(100,250) - max(0,150) = -50.
std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b);
}

bool shows_enough(PhysicalPosition at, PhysicalSize size, const ScreenArea& screen) {
  // A window smaller than MIN_VISIBLE_PART on a side only has to show its whole side; a
  // 20-pixel-wide window needs 20.
  std::int64_t need_x = std::min<std::int64_t>(MIN_VISIBLE_PART, size.width);
  std::int64_t need_y = std::min<std::int64_t>(MIN_VISIBLE_PART, size.height);
  return overlap(at.x, size.width, screen.x, screen.width) >= need_x &&
         overlap(at.y, size.height, screen.y, screen.height) >= need_y;
}

bool side_in_range(std::uint32_t side) { return side >= MIN_RESTORED_SIDE && side <= MAX_RESTORED_SIDE; }

std::int64_t shown_area(PhysicalPosition at, PhysicalSize size, const ScreenArea& screen) {
  // Negative overlaps are clamped to 0 first, so two disjoint axes cannot multiply into a positive
  // area.
  return std::max<std::int64_t>(overlap(at.x, size.width, screen.x, screen.width), 0) *
         std::max<std::int64_t>(overlap(at.y, size.height, screen.y, screen.height), 0);
}

bool fits(PhysicalSize size, const ScreenArea& area) {
  return std::int64_t{size.width} <= area.width && std::int64_t{size.height} <= area.height;
}

// Within [low, high], or at `low` when there is no room.
std::int32_t keep_within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::max(low, std::min(value, high)));
}

}  // namespace

WindowStates read_window_states(std::string_view text) {
  // Parsing without exceptions yields a discarded value for invalid JSON, and that is read as no
  // entries.
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  WindowStates states;
  for (const auto& [label, value] : json.items()) {
    auto entry = read_entry(value);
    if (!entry) return {};
    states.emplace(label, *entry);
  }
  return states;
}

// ordered_json keeps members in insertion order, so the file lists them as WindowStateEntry
// declares them.
std::string write_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, e] : states) {
    Json entry = Json::object();
    entry["width"] = e.width;
    entry["height"] = e.height;
    entry["x"] = e.x;
    entry["y"] = e.y;
    entry["prev_x"] = e.prev_x;
    entry["prev_y"] = e.prev_y;
    entry["maximized"] = e.maximized;
    entry["visible"] = e.visible;
    entry["decorated"] = e.decorated;
    entry["fullscreen"] = e.fullscreen;
    root[label] = std::move(entry);
  }
  // Invalid UTF-8 in a label is replaced rather than throwing, so writing never fails.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

RestorePlan plan_restore(const WindowStateEntry& entry, PhysicalSize current, const std::vector<RestoreScreen>& screens,
                         std::optional<std::size_t> home) {
  RestorePlan plan;
  PhysicalSize size = current;
  // An out-of-range saved side leaves the built size in use, both for the screen test and for the
  // window.
  if (side_in_range(entry.width) && side_in_range(entry.height)) {
    size = {entry.width, entry.height};
    plan.size = size;
  }
  const PhysicalPosition at{entry.x, entry.y};
  const RestoreScreen* back_on = nullptr;
  std::int64_t most_shown = -1;
  for (const auto& screen : screens) {
    if (!shows_enough(at, size, screen.bounds)) continue;
    // The comparison is strict, so on a tie the earlier screen in the list wins.
    if (const auto shown = shown_area(at, size, screen.bounds); shown > most_shown) {
      most_shown = shown;
      back_on = &screen;
    }
  }
  // Only a screen that shows enough of the saved rectangle brings the position back; a home screen
  // chosen by index leaves it unset.
  if (back_on) plan.position = at;
  else if (home && *home < screens.size()) back_on = &screens[*home];

  // Saved on a larger screen: its right edge, its close button or its title bar would be out of
  // reach here.
  if (plan.size && back_on && back_on->work.width > 0 && back_on->work.height > 0 && !fits(size, back_on->work)) {
    const ScreenArea& work = back_on->work;
    size = {std::min<std::uint32_t>(size.width, static_cast<std::uint32_t>(work.width)),
            std::min<std::uint32_t>(size.height, static_cast<std::uint32_t>(work.height))};
    plan.size = size;
    const std::int64_t room_x = std::int64_t{work.width} - size.width, room_y = std::int64_t{work.height} - size.height;
    // Example: saved size 1000x1200 with no position, and a work area 1920x1040 at (0,40). The
    // size becomes 1000x1040, room is 920 and 0, and the window is centred at (460,40). With a
    // position, each coordinate is clamped to [work.x, work.x + room].
    plan.position = plan.position ? PhysicalPosition{keep_within(at.x, work.x, work.x + room_x),
                                                     keep_within(at.y, work.y, work.y + room_y)}
                                  : PhysicalPosition{static_cast<std::int32_t>(work.x + room_x / 2),
                                                     static_cast<std::int32_t>(work.y + room_y / 2)};
  }
  plan.maximized = entry.maximized;
  plan.fullscreen = entry.fullscreen;
  plan.decorated = entry.decorated;
  plan.show_and_focus = entry.visible;
  return plan;
}

}  // namespace platform::gtk
