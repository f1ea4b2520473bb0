// Update checks, the ready update and the tray label of "check-update", on the test clock.
#include <thread>

#include "app_context.hpp"
#include "shell.hpp"
#include "support.hpp"
#include "tray.hpp"

namespace notifier_test {
namespace {

using tevrin::CHECK_FAILED_LABEL;
using tevrin::CHECK_UPDATE_LABEL;
using tevrin::SEARCHING_LABEL;

// The first background check comes 6 s after start and each later one comes 14400 s (four hours)
// after the previous check ends. The clock is therefore walked to 5 s, where no check has run yet,
// and then to 6 s.
TEST_F(Notifier, BackgroundChecksStartAfterSixSecondsThenFourHoursAfterEachCheckEnds) {
  serve_nothing();
  ASSERT_TRUE(runtime->advance_and_settle(5s));
  EXPECT_EQ(channel().checks, 0);
  // The first check takes 100 s on the clock: the next one counts from its end.
  channel().check = [this] {
    // Only the first check moves the clock, by 100 s from inside the check itself. The four hours
    // before the second check therefore start at 106 s, not at 6 s.
    if (channel().checks == 1) runtime->advance(100s);
    return platform::Result<std::optional<platform::Update>>(std::nullopt);
  };
  ASSERT_TRUE(runtime->advance_and_settle(1s));
  EXPECT_EQ(channel().checks, 1);
  // At 14399 s after the first check ended, the next check is one second short of due, so the
  // count stays at 1.
  ASSERT_TRUE(runtime->advance_and_settle(14399s));
  EXPECT_EQ(channel().checks, 1);
  ASSERT_TRUE(runtime->advance_and_settle(1s));
  EXPECT_EQ(channel().checks, 2);
  // The second check takes no clock time, so exactly 14400 s later the third check runs.
  ASSERT_TRUE(runtime->advance_and_settle(14400s));
  EXPECT_EQ(channel().checks, 3);
  // labels() records every text set on the check item, so an empty list means no label was set at
  // all.
  EXPECT_TRUE(labels().empty()) << "a background check that finds nothing changes no label";
}

TEST_F(Notifier, FirstStartWithANewerReleaseDownloadsItAndShowsThePill) {
  serve(release("1.4.0", "Correctifs"));
  first_background_check();
  EXPECT_EQ(labels(), std::vector<std::string>{READY_140});
  EXPECT_EQ(check_item().text(), READY_140);
  {
    std::lock_guard lock(state().ready_mutex);
    ASSERT_TRUE(state().ready);
    EXPECT_EQ(state().ready->version, "1.4.0");
    EXPECT_EQ(state().ready->notes, "Correctifs");
    // The stored bytes must equal the package the fake channel serves for 1.4.0, which shows the
    // release was downloaded and not just noted.
    EXPECT_EQ(state().ready->bytes, package_of("1.4.0"));
    EXPECT_EQ(state().ready->update.download_url, release("1.4.0").download_url);
    // A freshly stored update starts undismissed, and that is why the pill shows below without
    // anyone asking.
    EXPECT_FALSE(state().ready->dismissed);
  }
  ASSERT_TRUE(pill_shown());
  EXPECT_TRUE(pill()->built_on_main_thread) << "windows are the main thread's";
  EXPECT_FALSE(pill()->is_focused) << "nobody asked for it";
  EXPECT_FALSE(state().checking);
}

TEST_F(Notifier, BackgroundFailuresAndUpToDateChangeNothing) {
  for (bool failure : {true, false}) {
    SCOPED_TRACE(failure ? "failure" : "up to date");
    // The failure pass reaches the first check at 6 s. The up-to-date pass then needs the full
    // 14400 s for the second check, which is why the count ends at 2.
    failure ? serve_failure() : serve_nothing();
    ASSERT_TRUE(runtime->advance_and_settle(failure ? 6s : 14400s));
    EXPECT_TRUE(labels().empty());
    EXPECT_FALSE(pill());
    EXPECT_TRUE(main->actions.empty());
  }
  EXPECT_EQ(channel().checks, 2);
}

TEST_F(Notifier, TrayChecksLabelTheirOutcomeAndGiveTheInitialLabelBackFourSecondsLater) {
  struct Case {
    const char* name;
    std::function<void(Notifier&)> script;
    std::string outcome;
  };
  // Each case only sets up what the server answers; the same click and timing then run for all of
  // them.
  const Case cases[] = {
      {"server unreachable", [](Notifier& n) { n.serve_failure(); }, CHECK_FAILED_LABEL},
      {"signature refused",
       [](Notifier& n) {
         n.serve(release("1.4.0"));
         n.fail_downloads();
       },
       CHECK_FAILED_LABEL},
      {"up to date", [](Notifier& n) { n.serve_nothing(); }, UP_TO_DATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(*this);
    // The previous case's reset has already happened, so clearing the list lets each case see only
    // its own three labels.
    check_item().labels.clear();
    click_check_update();
    EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, c.outcome}));
    // At 3 s the outcome label still stands. The reset fires only at 4 s.
    ASSERT_TRUE(runtime->advance_and_settle(3s));
    EXPECT_EQ(check_item().text(), c.outcome);
    ASSERT_TRUE(runtime->advance_and_settle(1s));
    EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, c.outcome, CHECK_UPDATE_LABEL}));
    EXPECT_FALSE(pill());
    EXPECT_TRUE(main->actions.empty()) << "a check does not bring the main window forward";
  }
}

// A ready outcome shows the pill at once and is never followed by a reset, unlike the other
// outcomes.
TEST_F(Notifier, TrayCheckFindingANewerReleaseShowsThePill) {
  serve(release("1.4.0"));
  click_check_update();
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, READY_140}));
  EXPECT_TRUE(pill_shown());
  ASSERT_TRUE(runtime->advance_and_settle(10s));
  // 10 s is well past the 4 s after which other outcomes go back to the initial label.
  EXPECT_EQ(check_item().text(), READY_140) << "no reset after a ready outcome";
}

TEST_F(Notifier, TwoQuickClicksRunOneCheck) {
  Gate gate;
  // The check blocks in gate.pass() until gate.open(), so the first check is held while the server
  // is still "answering".
  channel().check = [&gate] {
    gate.pass();
    return platform::Result<std::optional<platform::Update>>(std::nullopt);
  };
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(pump_until([&] { return channel().checks == 1 && !labels().empty(); }));
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  // Refused: its task ends without a label; the first still waits on the server.
  ASSERT_TRUE(pump_until([&] { return runtime->tasks_running() == 2; }));
  EXPECT_EQ(channel().checks, 1);
  EXPECT_EQ(labels(), std::vector<std::string>{SEARCHING_LABEL});
  // Releasing the gate lets the one check that started end as up to date; the refused click added
  // no check and no label.
  gate.open();
  ASSERT_TRUE(runtime->settle());
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, UP_TO_DATE}));
  EXPECT_EQ(channel().checks, 1);
}

// A background check that is stuck in the gate makes a tray click do nothing, because only one
// check may run at a time.
TEST_F(Notifier, AClickDuringABackgroundCheckDoesNothing) {
  Gate gate;
  channel().check = [&gate] {
    gate.pass();
    return platform::Result<std::optional<platform::Update>>(platform::fail("unreachable"));
  };
  runtime->advance(6s);
  ASSERT_TRUE(pump_until([&] { return channel().checks == 1; }));
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(pump_until([&] { return runtime->tasks_running() == 1; }));
  gate.open();
  ASSERT_TRUE(runtime->settle());
  EXPECT_EQ(channel().checks, 1);
  // The background check failed, and a background failure sets no label.
  EXPECT_TRUE(labels().empty());
  // Once the background check has ended the flag is clear again.
  EXPECT_FALSE(state().checking);
  serve_nothing();
  click_check_update();
  // With the flag clear, a normal tray check runs and labels both its start and its outcome.
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, UP_TO_DATE}));
}

TEST_F(Notifier, AClickWithAnUpdateReadyBringsTheWindowForwardAndForcesThePill) {
  struct Case {
    const char* name;
    bool dismissed, hidden, minimized;
  };
  const Case cases[] = {
      {"ready", false, false, false},
      {"dismissed", true, false, false},
      {"main window hidden", false, true, false},
      {"main window minimised and dismissed", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make_ready sets the ready version and whether it was dismissed, so each case starts from its
    // own state.
    make_ready("1.4.0", c.dismissed);
    main->is_visible = !c.hidden;
    main->is_minimized = c.minimized;
    main->actions.clear();
    runtime->tray()->spec.menu_hook(app(), {"check-update"});
    EXPECT_EQ(runtime->tasks_running(), 1u) << "no check is started";
    // The window is brought forward in this order (unminimize, show, focus) whatever its state
    // was: visible, hidden or minimised.
    EXPECT_EQ(main->actions, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(pill_shown());
    // The pill page gets the ready version in its query string.
    EXPECT_EQ(pill()->location, "app://localhost/update-pill.html?version=1.4.0");
    std::lock_guard lock(state().ready_mutex);
    // Forcing the pill clears an earlier dismissal.
    EXPECT_FALSE(state().ready->dismissed);
  }
  EXPECT_EQ(channel().checks, 0);
}

TEST_F(Notifier, ATrayCheckWithTheMainWindowAwayShowsNoPillUntilTheNextClick) {
  for (bool minimized : {false, true}) {
    SCOPED_TRACE(minimized ? "minimised" : "hidden");
    {
      std::lock_guard lock(state().ready_mutex);
      // Clearing the ready update makes each pass find 1.4.0 as new, so it is downloaded and
      // labelled again.
      state().ready.reset();
    }
    if (auto shown = pill()) shown->is_visible = false;
    check_item().labels.clear();
    // With minimized false the main window is hidden. With minimized true it is visible but
    // minimised. Both count as away.
    main->is_visible = minimized;
    main->is_minimized = minimized;
    main->actions.clear();
    serve(release("1.4.0"));
    click_check_update();
    EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, READY_140}));
    EXPECT_FALSE(pill_shown());
    EXPECT_TRUE(main->actions.empty());
    // The next click finds an update ready, so it brings the window forward and shows the pill.
    runtime->tray()->spec.menu_hook(app(), {"check-update"});
    EXPECT_TRUE(main->is_visible && !main->is_minimized);
    EXPECT_TRUE(pill_shown());
  }
}

TEST_F(Notifier, TheReadyVersionFoundAgainIsNotDownloadedAgain) {
  for (bool dismissed : {false, true}) {
    SCOPED_TRACE(dismissed ? "dismissed" : "not dismissed");
    make_ready("1.4.0", dismissed, "old notes");
    if (auto shown = pill()) shown->is_visible = false;
    check_item().labels.clear();
    serve(release("1.4.0", "new notes"));
    // The first pass reaches the first check at 6 s; the second pass needs four more hours for the
    // next check.
    ASSERT_TRUE(runtime->advance_and_settle(dismissed ? 14400s : 6s));
    EXPECT_EQ(channel().downloads, 0);
    EXPECT_EQ(labels(), std::vector<std::string>{READY_140});
    EXPECT_EQ(pill_shown(), !dismissed);
    std::lock_guard lock(state().ready_mutex);
    // Because the same version was not fetched again, the notes stay those of the stored update.
    EXPECT_EQ(state().ready->notes, "old notes");
    EXPECT_EQ(state().ready->dismissed, dismissed);
  }
}

TEST_F(Notifier, ANewerOrOlderReleaseOtherThanTheReadyOneReplacesIt) {
  for (const char* version : {"1.5.0", "1.3.0"}) {
    SCOPED_TRACE(version);
    make_ready("1.4.0", true);
    serve(release(version));
    // Before any check has run, the first one is due at 6 s. After that, each check is four hours
    // after the last.
    ASSERT_TRUE(runtime->advance_and_settle(channel().checks == 0 ? 6s : 14400s));
    std::lock_guard lock(state().ready_mutex);
    EXPECT_EQ(state().ready->version, version);
    EXPECT_EQ(state().ready->bytes, package_of(version));
    // A different version replaces the stored one even if it is older, and the replacement starts
    // undismissed.
    EXPECT_FALSE(state().ready->dismissed);
    EXPECT_TRUE(pill_shown()) << "shown again after the user dismissed the previous one";
    EXPECT_EQ(check_item().text(), std::string("Mettre à jour vers ") + version + "…");
  }
}

TEST_F(Notifier, AFailedDownloadKeepsTheOlderUpdateReady) {
  make_ready("1.4.0", true);
  serve(release("1.5.0"));
  // The download is tried once and fails, so the stored 1.4.0 package, its dismissal and the
  // absent pill all stay as they were.
  fail_downloads();
  first_background_check();
  EXPECT_EQ(channel().downloads, 1);
  EXPECT_TRUE(labels().empty());
  EXPECT_FALSE(pill());
  std::lock_guard lock(state().ready_mutex);
  EXPECT_EQ(state().ready->version, "1.4.0");
  EXPECT_EQ(state().ready->bytes, package_of("1.4.0"));
  EXPECT_TRUE(state().ready->dismissed);
}

TEST_F(Notifier, AReleaseWithoutNotesHasEmptyNotes) {
  serve(release("1.4.0"));
  first_background_check();
  auto current = tevrin::current_pill_info(app());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->info.version, "1.4.0");
  EXPECT_EQ(current->info.notes, "");
}

TEST_F(Notifier, TheResetLeavesTheLabelWhenAnUpdateBecameReadyMeanwhile) {
  serve_failure();
  click_check_update();
  // An update becoming ready during the 4 s window makes the reset leave the failure label in
  // place; no initial label follows it.
  make_ready("1.4.0");
  ASSERT_TRUE(runtime->advance_and_settle(4s));
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, CHECK_FAILED_LABEL}));
}

// A reset gives the initial label back only over the label it follows: a later check's label, the
// same text or not, stays its own 4 s.
TEST_F(Notifier, AResetLeavesTheLabelOfALaterCheck) {
  // Timeline: the first click comes at t, the second at t+2 s. The first reset is due at t+4 s, 2
  // s after the second click, and it leaves the newer label alone. The second reset is due at t+6
  // s.
  struct Case {
    const char* name;
    std::function<void(Notifier&)> second;
    std::string label;
  };
  const Case cases[] = {
      {"up to date after a failure", [](Notifier& n) { n.serve_nothing(); }, UP_TO_DATE},
      {"a failure after a failure", [](Notifier& n) { n.serve_failure(); }, CHECK_FAILED_LABEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting 10 s lets any reset from the previous case pass before the label list is cleared.
    ASSERT_TRUE(runtime->advance_and_settle(10s));
    check_item().labels.clear();
    serve_failure();
    click_check_update();
    ASSERT_TRUE(runtime->advance_and_settle(2s));
    c.second(*this);
    click_check_update();
    ASSERT_TRUE(runtime->advance_and_settle(2s));  // the first reset
    EXPECT_EQ(check_item().text(), c.label);
    ASSERT_TRUE(runtime->advance_and_settle(1999ms));
    EXPECT_EQ(check_item().text(), c.label);
    // Exactly 4 s after the second click, its own reset gives the initial label back.
    ASSERT_TRUE(runtime->advance_and_settle(1ms));  // the second reset
    EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, CHECK_FAILED_LABEL, SEARCHING_LABEL, c.label,
                                                  CHECK_UPDATE_LABEL}));
  }
}

// While a check labels its outcome (the task waits for the main thread), the flag is clear
// already: a check asked for then runs.
TEST_F(Notifier, TheFlagIsClearBeforeTheOutcomeIsLabelled) {
  // The gate holds the check until the test has seen its "searching" label.
  Gate gate;
  channel().check = [&gate] {
    gate.pass();
    return platform::Result<std::optional<platform::Update>>(platform::fail("unreachable"));
  };
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(pump_until([&] { return channel().checks == 1 && !labels().empty(); }));
  gate.open();
  // The failure label waits on the main thread, which does not run it yet.
  ASSERT_TRUE(wait_until([&] { return runtime->pending() == 1; }));
  EXPECT_FALSE(state().checking);
  // The flag is already clear, so this click starts a second check instead of being refused.
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(runtime->settle());
  EXPECT_EQ(channel().checks, 2) << "the second check was refused";
}

// Even for the version that the user dismissed: asked for, the pill comes, with the focus.
TEST_F(Notifier, ACheckTheUserAskedForForcesThePill) {
  make_ready("1.4.0", true);
  serve(release("1.4.0"));
  // With true, the test expects the pill to be shown and focused even for a dismissed version, and
  // the dismissal to be cleared.
  platform::launch_task(app(), [app = app()] { tevrin::spawn_check(app, true); });
  ASSERT_TRUE(runtime->settle());
  ASSERT_TRUE(pill_shown());
  EXPECT_TRUE(pill()->is_focused);
  std::lock_guard lock(state().ready_mutex);
  EXPECT_FALSE(state().ready->dismissed);
}

TEST_F(Notifier, RelabellingHoldsTheItemLockUntilTheMainThreadHasRelabelled) {
  std::thread task([this] { state().set_tray_text("étiquette"); });
  // The test polls for up to about 5 s until the relabel has been posted to the main thread.
  for (int i = 0; i < 5000 && runtime->pending() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(runtime->pending(), 1u);
  // The item lock is still held while the relabel waits on the main thread, so try_lock must fail
  // here.
  EXPECT_FALSE(state().tray_item_mutex.try_lock()) << "released before the main thread relabelled";
  EXPECT_EQ(check_item().text(), CHECK_UPDATE_LABEL);
  // Running the posted relabel lets set_tray_text return and release the lock, which is what the
  // join then waits for.
  runtime->run_pending();
  task.join();
  EXPECT_EQ(check_item().text(), "étiquette");
  ASSERT_TRUE(state().tray_item_mutex.try_lock());
  // The lock taken by the test is released so that the fixture finds it free again.
  state().tray_item_mutex.unlock();
}

// Two updates stored one after the other (a check, an installation that puts its update back):
// whatever order their labels reach the main thread in, the label names the later one.
TEST_F(Notifier, TheReadyLabelOfAnEarlierStoreNeverFollowsALaterOne) {
  state().set_ready_label("1.5.0", 2);
  // Store 1 is earlier than store 2, whose label has already been applied, so it is dropped and
  // adds no label.
  state().set_ready_label("1.4.0", 1);
  EXPECT_EQ(labels(), std::vector<std::string>{"Mettre à jour vers 1.5.0…"});
  state().set_tray_text(CHECK_FAILED_LABEL);
  // The same store number as the label already applied relabels the item again, over the failure
  // text.
  state().set_ready_label("1.5.0", 2);  // the same store found again
  EXPECT_EQ(check_item().text(), "Mettre à jour vers 1.5.0…");
}

TEST_F(Notifier, WithoutATrayItemChecksStillStoreTheUpdateAndShowThePill) {
  {
    std::lock_guard lock(state().tray_item_mutex);
    // The item is reset under its mutex, since checks read it under that same lock.
    state().tray_item.reset();
  }
  serve(release("1.4.0"));
  first_background_check();
  EXPECT_TRUE(labels().empty());
  EXPECT_TRUE(tevrin::current_pill_info(app()));
  EXPECT_TRUE(pill_shown());
}

TEST_F(Notifier, AChannelThatThrowsIsAFailedCheckAndClearsTheFlag) {
  // A check that throws is handled as a failed check: the failure label is set and the flag is
  // cleared.
  channel().check = []() -> platform::Result<std::optional<platform::Update>> { throw std::bad_alloc(); };
  click_check_update();
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, CHECK_FAILED_LABEL}));
  EXPECT_FALSE(state().checking);
}

// No thread for a check is a failed start: nothing crashes, the flag stays clear, the label does
// not move, and a later check runs.
TEST_F(Notifier, ACheckWithoutAThreadChangesNothing) {
  using Work = platform::inmem::TestRuntime::Work;
  serve_nothing();
  // When no task may start, the check never runs, so the flag is never set and no label appears.
  runtime->refuse_to_start(Work::task);
  click_check_update();
  EXPECT_EQ(channel().checks, 0);
  EXPECT_FALSE(state().checking);
  EXPECT_TRUE(labels().empty());
  // Once tasks may start again, the next click runs normally.
  runtime->refuse_to_start(Work::task, false);
  click_check_update();
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, UP_TO_DATE}));
}

// The reset needs a task of its own: without one the check still ends, with its label.
TEST_F(Notifier, AResetWithoutAThreadLeavesTheOutcomeLabel) {
  using Work = platform::inmem::TestRuntime::Work;
  Gate gate;
  channel().check = [&gate] {
    gate.pass();
    return platform::Result<std::optional<platform::Update>>(platform::fail("unreachable"));
  };
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(pump_until([&] { return channel().checks == 1; }));
  // Task refusal starts only after the check is already running, so only the reset's own task is
  // refused.
  runtime->refuse_to_start(Work::task);
  gate.open();
  ASSERT_TRUE(runtime->settle());
  EXPECT_EQ(runtime->tasks_running(), 1u) << "the check has ended";
  EXPECT_FALSE(state().checking);
  ASSERT_TRUE(runtime->advance_and_settle(4s));
  // Four seconds on, no initial label follows the failure, because the reset never started.
  EXPECT_EQ(labels(), (std::vector<std::string>{SEARCHING_LABEL, CHECK_FAILED_LABEL}));
}

TEST(NotifierSetUp, WithoutAThreadForTheBackgroundChecksTheApplicationStillStarts) {
  auto runtime = platform::inmem::start(tevrin::assemble_app(), tevrin::make_app_context(tevrin::embedded_pages()));
  // Task starts are refused before ready() is asked, so the background checks cannot get a thread
  // while setup still completes.
  runtime->refuse_to_start(platform::inmem::TestRuntime::Work::task);
  ASSERT_TRUE(runtime->ready());
  EXPECT_TRUE(runtime->window("main"));
  EXPECT_EQ(runtime->tasks_running(), 0u);
}

}  // namespace
}  // namespace notifier_test
