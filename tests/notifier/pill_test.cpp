// The update pill window: its URL, its settings, where it goes, when it shows and when it hides.
#include <thread>

#include "support.hpp"

namespace notifier_test {
namespace {

using Kind = platform::WindowEvent::Kind;
using tevrin::pill_url;
using tevrin::show_pill;

// Notes are left out when they are empty. Values are form-encoded: a space becomes +, & becomes
// %26, é becomes its UTF-8 bytes, + in a version becomes %2B, and ~ is escaped while *, -, . and _
// are not. An invalid byte becomes U+FFFD, which is EF BF BD.
TEST(PillUrl, VersionAlwaysAndNotesOnlyWhenThereAreSome) {
  const struct {
    tevrin::UpdatePillInfo info;
    const char* url;
  } cases[] = {
      {{"1.4.0", ""}, "update-pill.html?version=1.4.0"},
      {{"1.4.0", "Correctifs & nouveautés"}, "update-pill.html?version=1.4.0&notes=Correctifs+%26+nouveaut%C3%A9s"},
      {{"1.4.0-beta.1+b7", "<b>\"x\"</b>\n*-._~"},
       "update-pill.html?version=1.4.0-beta.1%2Bb7&notes=%3Cb%3E%22x%22%3C%2Fb%3E%0A*-._%7E"},
      {{"1.4.0", "a\xff"}, "update-pill.html?version=1.4.0&notes=a%EF%BF%BD"},  // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(pill_url(c.info), c.url);
}

// The window is created invisible, with every setting listed below, and is shown only after it has
// been placed.
TEST_F(Notifier, ThePillIsBuiltHiddenWithItsSettingsThenPlacedAndShown) {
  make_ready("1.4.0", false, "Correctifs & nouveautés");
  show_pill(app(), false);
  auto window = pill();
  ASSERT_TRUE(window);
  const auto& spec = window->spec();
  EXPECT_EQ(window->location, "app://localhost/update-pill.html?version=1.4.0&notes=Correctifs+%26+nouveaut%C3%A9s");
  EXPECT_EQ(spec.title, "Mise à jour Tevrin");
  ASSERT_TRUE(spec.inner_size);
  EXPECT_EQ(spec.inner_size->width, 480);
  EXPECT_EQ(spec.inner_size->height, 66);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.shadow);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.position);
  EXPECT_FALSE(spec.center);
  EXPECT_FALSE(spec.min_inner_size);
  EXPECT_TRUE(spec.startup_scripts.empty());
  EXPECT_FALSE(spec.navigation_hook);
  EXPECT_FALSE(spec.new_window_hook);
  // Placed before it is shown, never focused by the program.
  ASSERT_EQ(window->actions.size(), 2u);
  // rfind from position 0 works as a starts-with test, so the exact coordinates are left to the
  // positioning test.
  EXPECT_EQ(window->actions[0].rfind("move logical ", 0), 0u);
  EXPECT_EQ(window->actions[1], "show");
  EXPECT_TRUE(window->is_visible);
}

// The pill is centred on the main window's frame in logical units, 10 below its top. For example,
// (200,100) at scale 2 is (100,50) with width 1000, so x is 100+(1000-480)/2 = 360 and y is 60. A
// 300-wide window is narrower than the 480-wide pill, so x stays 200.
TEST_F(Notifier, PositionPillCentresOnTheMainWindowFrame) {
  make_ready("1.4.0");
  show_pill(app(), false);
  const struct {
    platform::PhysicalPosition position;
    std::uint32_t width;
    double scale;
    const char* move;
  } cases[] = {
      {{200, 100}, 2000, 2, "move logical 360,60"},
      {{200, 100}, 300, 1, "move logical 200,110"},  // narrower than the pill: left edges line up
      {{-50, 0}, 1480, 1, "move logical 450,10"},
  };
  for (const auto& c : cases) {
    main->position = c.position;
    main->size = {c.width, 900};
    main->scale = c.scale;
    pill()->actions.clear();
    tevrin::position_pill(app());
    EXPECT_EQ(pill()->actions, std::vector<std::string>{c.move});
  }
  for (const char* query : {"outer_position", "outer_size", "scale_factor"}) {
    SCOPED_TRACE(query);
    // Each failing query alone is enough to skip the move.
    main->failing_queries = {query};
    pill()->actions.clear();
    tevrin::position_pill(app());
    EXPECT_TRUE(pill()->actions.empty()) << "a failed query leaves the pill where it is";
  }
}

// Positioning with no pill window builds nothing and touches no window.
TEST_F(Notifier, PositionPillWithoutAPillDoesNothing) {
  tevrin::position_pill(app());
  EXPECT_FALSE(pill());
  EXPECT_TRUE(main->actions.empty());
}

TEST_F(Notifier, ShowPillFollowsTheReadyUpdateTheFlagAndTheMainWindow) {
  struct Case {
    const char* name;
    bool ready, dismissed, force, hidden, minimized;
    bool shown, dismissed_after;
  };
  // In the table, a forced show clears the dismissed flag even when the main window is hidden and
  // nothing is shown, while an unforced show leaves the flag set; a minimised main window keeps
  // the pill away.
  const Case cases[] = {
      {"nothing ready", false, false, true, false, false, false, false},
      {"dismissed, not forced", true, true, false, false, false, false, true},
      {"dismissed, forced", true, true, true, false, false, true, false},
      {"forced, main window hidden", true, true, true, true, false, false, false},
      {"main window minimised", true, false, false, false, true, false, false},
      {"ready", true, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.ready) make_ready("1.4.0", c.dismissed);
    main->is_visible = !c.hidden;
    main->is_minimized = c.minimized;
    show_pill(app(), c.force);
    EXPECT_EQ(pill_shown(), c.shown);
    if (!c.shown) {
      // When the pill is not shown, no window is built for it.
      EXPECT_FALSE(pill()) << "no window is built for nothing";
    }
    if (auto current = tevrin::current_pill_info(app())) {
      EXPECT_EQ(current->dismissed, c.dismissed_after);
    }
  }
}

TEST_F(Notifier, AFailedVisibilityQueryCountsAsHiddenAFailedMinimisedQueryAsNot) {
  // A failed visibility query stops the show, while a failed minimised query lets it through even
  // though the window is really minimised.
  for (const auto& [query, shown] : {std::pair{"visible", false}, std::pair{"minimized", true}}) {
    SCOPED_TRACE(query);
    TearDown();
    SetUp();
    make_ready("1.4.0");
    main->is_minimized = true;
    main->failing_queries = {query};
    show_pill(app(), true);
    EXPECT_EQ(pill_shown(), shown);
  }
}

TEST_F(Notifier, ASecondShowReloadsThePageAndPlacesThePillAgain) {
  make_ready("1.4.0");
  show_pill(app(), false);
  make_ready("1.5.0", false, "Notes");
  pill()->actions.clear();
  show_pill(app(), false);
  // A second show reloads the new URL, then moves and shows the window; it is not forced, so there
  // is no focus.
  ASSERT_EQ(pill()->actions.size(), 3u);
  EXPECT_EQ(pill()->actions[0], "navigate app://localhost/update-pill.html?version=1.5.0&notes=Notes");
  EXPECT_EQ(pill()->actions[1].rfind("move logical ", 0), 0u);
  EXPECT_EQ(pill()->actions[2], "show");
}

TEST_F(Notifier, AFailedBuildShowsNothing) {
  make_ready("1.4.0");
  // When the build fails, show_pill leaves no window behind.
  runtime->window_build_failure = platform::Error{"no window today"};
  show_pill(app(), true);
  EXPECT_FALSE(pill());
}

TEST_F(Notifier, ThePillFollowsTheMainWindowAndHidesWhenItCloses) {
  make_ready("1.4.0");
  show_pill(app(), false);
  for (Kind kind : {Kind::moved, Kind::resized}) {
    pill()->actions.clear();
    main->position = {400, 300};
    main->fire({.kind = kind});
    // For a main window at (400,300), moved and resized both put the pill at x 840 and 10 below
    // the top.
    EXPECT_EQ(pill()->actions, std::vector<std::string>{"move logical 840,310"});
  }
  for (Kind kind : {Kind::scale_factor_changed, Kind::theme_changed, Kind::drag_drop}) {
    pill()->actions.clear();
    main->fire({.kind = kind});
    EXPECT_TRUE(pill()->actions.empty());
  }
  // A close request is handled by hiding the main window, and the pill hides with it; the
  // dismissed flag is untouched.
  EXPECT_TRUE(main->fire({.kind = Kind::close_requested}));
  EXPECT_FALSE(pill()->is_visible);
  EXPECT_FALSE(main->is_visible);
  // Not dismissed: the main window's next focus shows the pill again.
  main->is_visible = true;
  main->fire({.kind = Kind::focus_gained});
  EXPECT_TRUE(pill()->is_visible);
  // Destroying the main window hides the pill as well.
  main->fire({.kind = Kind::destroyed});
  EXPECT_FALSE(pill()->is_visible);
}

TEST_F(Notifier, FocusGainedShowsThePillOnlyForAReadyUndismissedUpdate) {
  main->fire({.kind = Kind::focus_gained});
  EXPECT_FALSE(pill());
  make_ready("1.4.0", true);
  // A dismissed update gets no window on focus gain, and neither does an empty slot.
  main->fire({.kind = Kind::focus_gained});
  EXPECT_FALSE(pill());
  make_ready("1.4.0", false);
  main->fire({.kind = Kind::focus_gained});
  EXPECT_TRUE(pill_shown());
  EXPECT_TRUE(main->actions.empty()) << "the main window is left alone";
}

// The blur threads wait on the runtime's clock.
TEST_F(Notifier, FocusLeavingBothWindowsHidesThePill140msLater) {
  struct Case {
    const char* name;
    bool main_lost;  // else the pill lost the focus
    bool main_focused, pill_focused;
    bool hidden;
  };
  // The pill hides only when, 140 ms after the focus loss, neither window has the focus; moving
  // the focus between the two windows keeps it.
  const Case cases[] = {
      {"main to pill", true, false, true, false},
      {"pill to main", false, true, false, false},
      {"main to another application", true, false, false, true},
      {"pill to another application", false, false, false, true},
  };
  make_ready("1.4.0");
  show_pill(app(), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pill()->is_visible = true;
    main->is_focused = c.main_focused;
    pill()->is_focused = c.pill_focused;
    (c.main_lost ? main : pill())->fire({.kind = Kind::focus_lost});
    // Settling first ensures the blur thread is already waiting before the clock moves.
    ASSERT_TRUE(runtime->settle()) << "the blur thread is asleep";
    // 139 ms is one short of the delay, so the pill must still be visible; the next millisecond
    // reaches 140.
    ASSERT_TRUE(runtime->advance_and_settle(139ms));
    EXPECT_TRUE(pill()->is_visible) << "hidden before 140 ms";
    ASSERT_TRUE(runtime->advance_and_settle(1ms));
    EXPECT_EQ(pill()->is_visible, !c.hidden);
  }
  {
    std::lock_guard lock(state().ready_mutex);
    EXPECT_FALSE(state().ready->dismissed) << "hiding leaves the flag";
  }
}

TEST_F(Notifier, TheBlurThreadLooksOnlyOnceItsWaitIsOver) {
  make_ready("1.4.0");
  show_pill(app(), false);
  main->is_focused = false;
  pill()->is_focused = false;
  main->fire({.kind = Kind::focus_lost});
  ASSERT_TRUE(runtime->settle());
  ASSERT_TRUE(runtime->advance_and_settle(139ms));
  // The focus is read at the end of the wait, not when it was lost, so focus reaching the pill
  // within the 140 ms keeps it shown.
  pill()->is_focused = true;  // the focus arrives on the pill within the 140 ms
  ASSERT_TRUE(runtime->advance_and_settle(1ms));
  EXPECT_TRUE(pill()->is_visible);
  // A failed focus query counts as not focused.
  pill()->failing_queries = {"focused"};
  pill()->fire({.kind = Kind::focus_lost});
  ASSERT_TRUE(runtime->settle());
  ASSERT_TRUE(runtime->advance_and_settle(140ms));
  EXPECT_FALSE(pill()->is_visible);
}

TEST_F(Notifier, WithoutAThreadForTheBlurThePillStays) {
  make_ready("1.4.0");
  show_pill(app(), false);
  main->is_focused = false;
  // When the blur thread cannot be started, nothing ever hides the pill, even a second after the
  // loss.
  runtime->refuse_to_start(platform::inmem::TestRuntime::Work::thread);
  main->fire({.kind = Kind::focus_lost});
  ASSERT_TRUE(runtime->advance_and_settle(1s));
  EXPECT_TRUE(pill()->is_visible);
}

// Asked for from the tray, the pill takes the focus (Escape works at once); shown again on the
// main window's focus gain, it leaves the focus there, so the two never take it from each other.
TEST_F(Notifier, OnlyAForcedShowGivesThePillTheFocus) {
  make_ready("1.4.0");
  runtime->tray()->spec.menu_hook(app(), {"check-update"});  // builds it
  ASSERT_TRUE(pill_shown());
  // A forced show from the tray ends with focus, while a show on focus gain ends with show, so the
  // two windows never steal the focus from each other.
  EXPECT_EQ(pill()->actions.back(), "focus");
  EXPECT_TRUE(pill()->is_focused);
  pill()->is_focused = false;
  pill()->actions.clear();
  main->fire({.kind = Kind::focus_gained});
  EXPECT_EQ(pill()->actions.back(), "show");
  EXPECT_FALSE(pill()->is_focused);
  runtime->tray()->spec.menu_hook(app(), {"check-update"});  // shows it again
  EXPECT_EQ(pill()->actions.back(), "focus");
  EXPECT_TRUE(pill()->is_focused);
}

// Under a window manager unminimising is a request: the tray's pill waits for the main window to
// come back (on the runtime's clock), and gives up after 5 s.
TEST_F(Notifier, TheTrayShowsThePillOnceTheMinimisedWindowIsBack) {
  using Back = std::optional<std::chrono::milliseconds>;
  // The window comes back after 1 s, just before the 5 s limit, or never.
  for (Back back_after : {Back(1s), Back(4950ms), Back()}) {
    SCOPED_TRACE(back_after ? std::to_string(back_after->count()) + " ms" : "never back");
    TearDown();
    SetUp();
    make_ready("1.4.0", true);
    main->is_minimized = true;
    main->unminimize_is_a_request = true;
    runtime->tray()->spec.menu_hook(app(), {"check-update"});
    // The tray asks to restore, show and focus the main window, and the pill waits while it is
    // still minimised.
    EXPECT_EQ(main->actions, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_FALSE(pill_shown());
    // Since the show is forced, the dismissed flag is cleared before the wait, even though nothing
    // is shown yet.
    EXPECT_FALSE(tevrin::current_pill_info(app())->dismissed) << "forced: the flag goes at once";
    ASSERT_TRUE(runtime->settle()) << "the wait has begun";
    if (back_after) {
      ASSERT_TRUE(runtime->advance_and_settle(*back_after));
      main->is_minimized = false;
      EXPECT_FALSE(pill_shown());
      // Within 50 ms of the main window coming back, the pill is shown and focused.
      ASSERT_TRUE(runtime->advance_and_settle(50ms));
      ASSERT_TRUE(pill_shown());
      EXPECT_TRUE(pill()->is_focused);
    } else {
      ASSERT_TRUE(runtime->advance_and_settle(5s));
      EXPECT_EQ(runtime->tasks_running(), 1u) << "the wait is over";
      main->is_minimized = false;
      // Once the wait has given up, a main window that comes back later gets no pill built.
      ASSERT_TRUE(runtime->advance_and_settle(1s));
      EXPECT_FALSE(pill());
    }
  }
}

}  // namespace
}  // namespace notifier_test
