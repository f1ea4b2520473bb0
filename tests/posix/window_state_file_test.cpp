// The window-state file's text, what a broken or out-of-range file gives, and what of an entry is
// put back on the screens there are.
#include <gtest/gtest.h>

#include "window_state_file.hpp"

namespace {

using namespace platform::gtk;
using platform::PhysicalPosition;
using platform::PhysicalSize;

TEST(WindowStateFile, PrettyTextWithMembersInOrder) {
  WindowStates states;
  // The fields are given in order: width, height, x, y, prev_x, prev_y, maximized, visible,
  // decorated, fullscreen. They are written in that same order with two-space indentation.
  states["main"] = {1100, 720, 200, -30, 10, 20, false, true, true, false};
  EXPECT_EQ(write_window_states(states), R"({
  "main": {
    "width": 1100,
    "height": 720,
    "x": 200,
    "y": -30,
    "prev_x": 10,
    "prev_y": 20,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
  // An empty map is written as {} with no line break.
  EXPECT_EQ(write_window_states({}), "{}");
}

TEST(WindowStateFile, ReadsBackWhatItWrote) {
  WindowStates states;
  // The extremes round-trip: a width of 2^32 - 1, and x and y at both ends of the signed 32-bit
  // range. Together with the cases below, this pins width to unsigned 32 bits and positions to
  // signed 32 bits.
  states["main"] = {4294967295u, 1, -2147483647 - 1, 2147483647, 0, -1, true, false, false, true};
  states["page-0"] = {800, 600, 5, 6, 7, 8, false, true, true, false};
  EXPECT_EQ(read_window_states(write_window_states(states)), states);
}

TEST(WindowStateFile, BrokenOrOutOfRangeIsEmpty) {
  const std::string good = R"("width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 3, "prev_y": 4,
      "maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
  // Every broken file still holds a valid page-1 entry, so an empty result shows that one bad
  // entry discards the whole file, not just itself.
  auto file = [&](std::string members) { return R"({"page-1": {)" + good + R"(}, "main": {)" + members + "}}"; };
  ASSERT_EQ(read_window_states(file(good)).size(), 2u);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "{\"main\": "},
      {"an array", "[]"},
      {"entry not an object", R"({"main": 3})"},
      {"member missing", file(R"("width": 800, "height": 600)")},
      {"negative width", file(std::string(good).replace(good.find("800"), 3, "-800"))},
      {"width above 32 bits", file(std::string(good).replace(good.find("800"), 3, "4294967296"))},
      {"x below 32 bits", file(std::string(good).replace(good.find("\"x\": 1"), 6, "\"x\": -2147483649"))},
      {"fractional size", file(std::string(good).replace(good.find("800"), 3, "800.5"))},
      {"text for a number", file(std::string(good).replace(good.find("800"), 3, "\"800\""))},
      {"number for a flag", file(std::string(good).replace(good.find("false"), 5, "0"))},
  };
  // The typing is strict as well: a fraction, a quoted number, or 0 in place of false each empty
  // the result.
  for (const auto& [name, text] : cases) EXPECT_TRUE(read_window_states(text).empty()) << name;
}

// A screen without panels: its work area is all of it.
RestoreScreen whole(ScreenArea area) { return {area, area}; }

TEST(WindowStateRestore, WhatIsPutBack) {
  const std::vector<RestoreScreen> screens = {whole({0, 0, 1920, 1080}), whole({1920, 0, 1280, 1024})};
  const PhysicalSize built{1360, 880};
  struct Case {
    const char* name;
    WindowStateEntry entry;
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
  };
  const std::vector<Case> cases = {
      {"on the first screen", {1100, 720, 200, 150}, PhysicalSize{1100, 720}, PhysicalPosition{200, 150}},
      {"on the second screen", {1100, 720, 2000, 10}, PhysicalSize{1100, 720}, PhysicalPosition{2000, 10}},
      {"partly off, enough on", {1100, 720, -1000, -600}, PhysicalSize{1100, 720}, PhysicalPosition{-1000, -600}},
      {"off every screen", {1100, 720, 5000, 5000}, PhysicalSize{1100, 720}, std::nullopt},
      {"a sliver on screen", {1100, 720, -1090, 0}, PhysicalSize{1100, 720}, std::nullopt},
      {"below every screen", {800, 600, 100, 1080}, PhysicalSize{800, 600}, std::nullopt},
      {"zero size keeps the built one", {0, 0, 100, 100}, std::nullopt, PhysicalPosition{100, 100}},
      {"tiny size keeps the built one", {10, 700, 100, 100}, std::nullopt, PhysicalPosition{100, 100}},
      {"huge size keeps the built one", {4000000000u, 700, 100, 100}, std::nullopt, PhysicalPosition{100, 100}},
      // With the built size the window would still show at that spot.
      {"off by the saved size only", {64, 64, -1300, 0}, PhysicalSize{64, 64}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The saved size is kept only within bounds: 0x0, a width of 10, and 4000000000 all fall back
    // to the built size. The position is kept only when enough of the window, judged at the saved
    // size, overlaps a screen. For example, 1100x720 at -1000,-600 shows 100x120 pixels and keeps
    // its spot, while at -1090,0 only a 10-pixel strip shows and the spot is dropped.
    auto plan = plan_restore(c.entry, built, screens, 0);
    ASSERT_EQ(plan.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(std::pair(plan.size->width, plan.size->height), std::pair(c.size->width, c.size->height));
    }
    ASSERT_EQ(plan.position.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(std::pair(plan.position->x, plan.position->y), std::pair(c.position->x, c.position->y));
    }
  }
  // With no screens the position is never kept, even at 0,0, and a missing home index is accepted.
  EXPECT_FALSE(plan_restore({1100, 720, 0, 0}, built, {}, std::nullopt).position) << "no screens at all";
}

TEST(WindowStateRestore, TooLargeForTheScreenItComesBackOn) {
  // A laptop screen with a panel at the top (work area from y 32), beside a large screen.
  const std::vector<RestoreScreen> screens = {{{0, 0, 1280, 720}, {0, 32, 1280, 688}}, whole({1280, 0, 2560, 1440})};
  const PhysicalSize built{1280, 688};
  struct Case {
    const char* name;
    WindowStateEntry entry;
    std::size_t home;
    PhysicalSize size;
    PhysicalPosition position;
  };
  const std::vector<Case> cases = {
      {"saved on a larger screen", {1360, 880, 2, 40}, 0, {1280, 688}, {0, 32}},
      {"too wide only, kept where it fits", {1300, 500, 100, 100}, 0, {1280, 500}, {0, 100}},
      {"too tall only, kept where it fits", {900, 800, 200, 0}, 0, {900, 688}, {200, 32}},
      {"title bar above the screen", {1400, 900, 300, -200}, 0, {1280, 688}, {0, 32}},
      {"on no screen: centred on the one it opens on", {1360, 880, 9000, 9000}, 0, {1280, 688}, {0, 32}},
      {"on no screen, opens on the large one", {3000, 1000, 9000, 9000}, 1, {2560, 1000}, {1280, 220}},
      {"mostly on the laptop screen", {1360, 700, 400, 10}, 1, {1280, 688}, {0, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window comes back on the screen it overlaps most, so 1360x700 at 400,10 lands on the
    // laptop screen (880 pixels wide there against 480 on the other) despite home 1. Home is used
    // only when no screen is overlapped. Dimensions too large for the work area are clamped, and
    // the window is moved to fit; on no screen it is centred. For example, 3000x1000 on home 1
    // becomes 2560x1000 at y = (1440 - 1000) / 2 = 220.
    auto plan = plan_restore(c.entry, built, screens, c.home);
    ASSERT_TRUE(plan.size);
    ASSERT_TRUE(plan.position);
    EXPECT_EQ(std::pair(plan.size->width, plan.size->height), std::pair(c.size.width, c.size.height));
    EXPECT_EQ(std::pair(plan.position->x, plan.position->y), std::pair(c.position.x, c.position.y));
  }

  // What fits the screen it comes back on is put back as it was, also with its title bar off the
  // top, and also when it would not fit the other screen.
  for (const WindowStateEntry& fitting :
       {WindowStateEntry{1200, 600, 40, -100}, WindowStateEntry{2000, 1200, 1400, 100}}) {
    auto plan = plan_restore(fitting, built, screens, 0);
    ASSERT_TRUE(plan.size && plan.position);
    EXPECT_EQ(std::pair(plan.size->width, plan.size->height), std::pair(fitting.width, fitting.height));
    EXPECT_EQ(std::pair(plan.position->x, plan.position->y), std::pair(fitting.x, fitting.y));
  }
  // A saved size that is not put back is the window's own: the store does not fit it.
  auto kept = plan_restore({10, 10, 2, 40}, {1360, 880}, screens, 0);
  EXPECT_FALSE(kept.size);
  // The 10x10 size is dropped, so the position 2,40 is kept as saved, next to a built size of
  // 1360x880 that is larger than the laptop screen.
  EXPECT_EQ(std::pair(kept.position->x, kept.position->y), std::pair(2, 40));
}

// The flags come back as saved, and show_and_focus follows visible alone.
TEST(WindowStateRestore, VisibleShowsHiddenLeavesAlone) {
  WindowStateEntry shown{1100, 720, 0, 0, 0, 0, true, true, false, true};
  auto plan = plan_restore(shown, {1360, 880}, {whole({0, 0, 1920, 1080})}, 0);
  EXPECT_TRUE(plan.show_and_focus);
  EXPECT_TRUE(plan.maximized);
  EXPECT_TRUE(plan.fullscreen);
  EXPECT_FALSE(plan.decorated);
  WindowStateEntry hidden = shown;
  hidden.visible = false;
  EXPECT_FALSE(plan_restore(hidden, {1360, 880}, {whole({0, 0, 1920, 1080})}, 0).show_and_focus);
}

}  // namespace
