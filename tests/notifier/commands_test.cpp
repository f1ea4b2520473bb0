// The four pill commands through the dispatcher, as the pill page calls them.
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app_context.hpp"
#include "shell.hpp"
#include "support.hpp"
#include "url_rules.hpp"

namespace notifier_test {
namespace {

using tevrin::NO_READY_UPDATE;
using tevrin::PILL_ONLY;
using Work = platform::inmem::TestRuntime::Work;

// Success answers compare as their JSON dump, failures as "error: " followed by the message, so
// fail("x") reads "error: x" and every expectation below is a plain string.
std::string text_of(platform::CommandAnswer answer) {
  return answer ? answer->dump() : "error: " + answer.error().message;
}

// Fixture for the pill commands: each helper either prepares the pill and ready slot under the
// same locks the code uses, or sends a command as the window labelled PILL_LABEL would.
class Commands : public Notifier {
 protected:
  // The answer, while the main thread runs what the command posts to it (a relabelling).
  std::string answer_text(std::future<platform::CommandAnswer>& future) {
    // The future is only polled, never waited on, so pump_until can keep running the main-thread
    // work the command posts; if the pump gives up, the marker "(no answer)" makes a hung command
    // fail the comparison instead of blocking get().
    if (!pump_until([&] { return future.wait_for(0s) == std::future_status::ready; })) return "(no answer)";
    return text_of(future.get());
  }
  // Lets a call site pass the temporary future from invoke directly; the lvalue version consumes
  // it with get(), so each future is read once.
  std::string answer_text(std::future<platform::CommandAnswer>&& future) { return answer_text(future); }
  // The pill window showing the ready update, as show_pill leaves it.
  void open_pill(const std::string& version = "1.4.0", bool dismissed = false) {
    make_ready(version, dismissed);
    tevrin::show_pill(app(), true);
    ASSERT_TRUE(pill_shown());
    // A forced show clears the dismissed flag, so the flag is set again afterwards, under
    // ready_mutex like every other access to the slot.
    if (dismissed) {
      std::lock_guard lock(state().ready_mutex);
      state().ready->dismissed = true;
    }
    // Both action logs are emptied so each test sees only what its command does, not the placing
    // and showing done by show_pill.
    main->actions.clear();
    pill()->actions.clear();
  }
  std::future<platform::CommandAnswer> from_pill(const std::string& name) {
    // The command arrives as if sent by the pill page; the answer comes later through the returned
    // future.
    return runtime->invoke(tevrin::PILL_LABEL, name);
  }
  bool dismissed() {
    std::lock_guard lock(state().ready_mutex);
    // An empty slot counts as not dismissed, so this is false both before anything is ready and
    // after the slot is emptied.
    return state().ready && state().ready->dismissed;
  }
};

// The start page of the main window refused by the commands themselves; any other window on the
// pill page, whose label is not "update-pill" byte for byte, refused before them (the pill page
// belongs to the pill).
TEST_F(Commands, EachIsRefusedFromAnyOtherWindowAndChangesNothing) {
  open_pill();
  // "main" reaches the commands, which refuse with PILL_ONLY; the others are near misses of the
  // pill label (a suffix, other case, a missing letter) that the access rules turn away before any
  // command runs.
  for (const char* label : {"main", "page-0", "update-pill-2", "Update-Pill", "update-pil"}) {
    // The main window already exists from the fixture; only the other labels need a window, each
    // loading the pill page.
    if (!runtime->window(label)) {
      ASSERT_TRUE(platform::new_window_builder(app(), label, platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
                      .build_window());
    }
    for (const char* name :
         {"get_pending_update", "open_update_notes", "dismiss_update_pill", "install_pending_update"}) {
      SCOPED_TRACE(std::string(label) + ": " + name);
      EXPECT_EQ(answer_text(runtime->invoke(label, name)),
                std::string(label) == "main" ? std::string("error: ") + PILL_ONLY
                                             : "error: Command " + std::string(name) + " not allowed by ACL");
      // Settling lets anything the refused call might have posted run before the checks, so a late
      // side effect would still be caught.
      ASSERT_TRUE(runtime->settle());
      EXPECT_TRUE(main->actions.empty());
      EXPECT_TRUE(pill()->actions.empty());
      EXPECT_FALSE(dismissed());
      EXPECT_TRUE(tevrin::current_pill_info(app()));
    }
  }
  // Twenty refused calls, four of them install requests, and none reached the installer.
  EXPECT_EQ(channel().installs, 0);
}

TEST_F(Commands, GetPendingUpdateAnswersTheCompactObjectOrNull) {
  // The pill window is built directly rather than through show_pill, so the slot starts empty and
  // the first answer is null.
  auto pill_window =
      platform::new_window_builder(app(), tevrin::PILL_LABEL, platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
          .build_window();
  ASSERT_TRUE(pill_window);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), "null");
  // A dismissed update is still reported: the flag affects showing, not this answer, and empty
  // notes come back as "".
  make_ready("1.4.0", true);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), R"({"version":"1.4.0","notes":""})");
  // The notes go through the JSON dump, so the quotes and the newline come back escaped while the
  // HTML characters pass unchanged.
  make_ready("1.4.0", false, "Correctifs \"urgents\"\n<b>&</b>");
  EXPECT_EQ(answer_text(from_pill("get_pending_update")),
            R"({"version":"1.4.0","notes":"Correctifs \"urgents\"\n<b>&</b>"})");
}

TEST_F(Commands, OpenUpdateNotesBringsTheMainWindowForwardOnTheNotes) {
  open_pill();
  EXPECT_EQ(answer_text(from_pill("open_update_notes")), "null");
  // The order matters: the page is navigated first, then the window is restored, shown and
  // focused.
  EXPECT_EQ(main->actions, (std::vector<std::string>{"navigate " + tevrin::app_url("/nouveautes").href(), "unminimize",
                                                     "show", "focus"}));
  EXPECT_TRUE(pill()->actions.empty()) << "the pill is not touched";
}

TEST_F(Commands, DismissHidesThePillAndKeepsItAwayFromTheSameVersion) {
  open_pill();
  EXPECT_EQ(answer_text(from_pill("dismiss_update_pill")), "null");
  EXPECT_EQ(pill()->actions, std::vector<std::string>{"hide"});
  EXPECT_TRUE(dismissed());
  // A later background check that finds the same version does not show it.
  serve(release("1.4.0"));
  first_background_check();
  EXPECT_FALSE(pill()->is_visible);
  main->fire({.kind = platform::WindowEvent::Kind::focus_gained});
  EXPECT_FALSE(pill()->is_visible);
}

TEST_F(Commands, DismissWithNothingReadyStillHides) {
  open_pill();
  {
    std::lock_guard lock(state().ready_mutex);
    // The slot is emptied after the pill is up; dismissing must still hide the window and still
    // answer null.
    state().ready.reset();
  }
  EXPECT_EQ(answer_text(from_pill("dismiss_update_pill")), "null");
  EXPECT_FALSE(pill()->is_visible);
}

TEST_F(Commands, ASuccessfulInstallRestartsWithoutAnswering) {
  open_pill();
  std::vector<std::uint8_t> installed;
  std::string installed_version;
  // Starting from Work::other means an installer that never ran also fails the blocking_pool
  // expectation.
  auto installed_on = Work::other;
  channel().install = [&](const platform::Update& update, std::span<const std::uint8_t> bytes) -> platform::Status {
    installed.assign(bytes.begin(), bytes.end());
    installed_version = update.version;
    installed_on = platform::inmem::TestRuntime::current_work();
    return {};
  };
  auto answer = from_pill("install_pending_update");
  // On success nothing is answered, so the test waits for the restart request instead of for the
  // future.
  ASSERT_TRUE(pump_until([&] { return runtime->restart_requested.load(); }));
  EXPECT_EQ(runtime->exit_status, 0);
  EXPECT_EQ(installed, package_of("1.4.0"));
  EXPECT_EQ(installed_version, "1.4.0");
  EXPECT_EQ(installed_on, Work::blocking_pool) << "the installer may wait: never on a task's worker";
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the page is never answered";
  // The slot is emptied by the install and not refilled after success, so no pill info remains.
  EXPECT_FALSE(tevrin::current_pill_info(app()));
  EXPECT_TRUE(pill()->actions.empty()) << "the pill is not hidden";
}

TEST_F(Commands, ASecondInstallWhileOneRunsFindsNothingReady) {
  open_pill();
  Gate gate;
  channel().install = [&gate](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status {
    // The installer stays inside pass() until the gate opens, which keeps the first installation
    // running during the checks below.
    gate.pass();
    return platform::fail("authentification refusée");
  };
  auto first = from_pill("install_pending_update");
  // Waiting until the installer has been entered ensures the slot has already been taken when the
  // second request arrives.
  ASSERT_TRUE(pump_until([&] { return channel().installs == 1; }));
  // While an installation runs, the slot is empty, so a second install is refused,
  // get_pending_update answers null and a focus gain shows nothing.
  EXPECT_EQ(answer_text(from_pill("install_pending_update")), std::string("error: ") + NO_READY_UPDATE);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), "null");
  main->fire({.kind = platform::WindowEvent::Kind::focus_gained});
  EXPECT_TRUE(pill()->actions.empty()) << "nothing to show while the install runs";
  gate.open();
  // Once the gate opens, the first request is answered with the installer's own message.
  EXPECT_EQ(answer_text(first), "error: authentification refusée");
  EXPECT_EQ(channel().installs, 1);
}

// The installer's answer, or a throw that ends the installation's task abnormally.
platform::Status fail_installing(bool throws, const std::string& error) {
  // The runtime_error's message becomes the command's error text, the same as a returned failure,
  // as the test below checks.
  if (throws) throw std::runtime_error(error);
  return platform::fail(error);
}

// Either way the update comes back, not dismissed, and the label, the slot and the pill name it.
TEST_F(Commands, AFailedInstallationPutsTheUpdateBackNotDismissed) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the installer throws" : "the installer fails");
    // Each pass starts from a fresh fixture, so the install counter and the slot from the previous
    // pass do not carry over.
    TearDown();
    SetUp();
    // The update starts dismissed so the test can show that putting it back clears the flag.
    open_pill("1.4.0", true);
    channel().install = [throws](const platform::Update&, std::span<const std::uint8_t>) {
      return fail_installing(throws, "the package does not unpack");
    };
    EXPECT_EQ(answer_text(from_pill("install_pending_update")), "error: the package does not unpack");
    EXPECT_TRUE(pill()->is_visible) << "the page shows the failure";
    EXPECT_TRUE(pill()->actions.empty());
    // The tray item, the slot and get_pending_update all name 1.4.0 again, with the same bytes and
    // signature as before.
    EXPECT_EQ(check_item().text(), READY_140);
    EXPECT_EQ(answer_text(from_pill("get_pending_update")), R"({"version":"1.4.0","notes":""})");
    {
      std::lock_guard lock(state().ready_mutex);
      ASSERT_TRUE(state().ready);
      EXPECT_FALSE(state().ready->dismissed);
      EXPECT_EQ(state().ready->bytes, package_of("1.4.0"));
      EXPECT_EQ(state().ready->update.signature, release("1.4.0").signature);
    }
    EXPECT_FALSE(runtime->restart_requested);
    // A new press tries again.
    channel().install = [](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status { return {}; };
    auto again = from_pill("install_pending_update");
    ASSERT_TRUE(pump_until([&] { return runtime->restart_requested.load(); }));
    EXPECT_EQ(channel().installs, 2);
  }
}

// No thread for the command's task, or for the installation on the blocking pool: a failed task,
// answered with the system's text. Nothing ran, so the update stays ready and can be installed.
TEST_F(Commands, AnInstallationWithoutAThreadKeepsTheUpdate) {
  // The expected text is built the way std::system_error formats resource_unavailable_try_again,
  // which is what the refused runtime reports.
  const std::string no_thread =
      std::string("error: ") +
      std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
  for (Work refused : {Work::task, Work::blocking_pool}) {
    SCOPED_TRACE(refused == Work::task ? "task" : "blocking pool");
    open_pill();
    // The command's own task is refused first, then the blocking pool that would run the
    // installer; in both cases the installer is never reached.
    runtime->refuse_to_start(refused);
    EXPECT_EQ(answer_text(from_pill("install_pending_update")), no_thread);
    EXPECT_EQ(channel().installs, 0);
    EXPECT_EQ(answer_text(from_pill("get_pending_update")), R"({"version":"1.4.0","notes":""})");
    EXPECT_FALSE(dismissed());
    runtime->refuse_to_start(refused, false);
    // With threads allowed again, the request reaches the default test installer, which proves the
    // update stayed installable.
    EXPECT_EQ(answer_text(from_pill("install_pending_update")), "error: no installer in this test");
    EXPECT_EQ(channel().installs, 1);
    // There is no TearDown between passes, so the counter is reset by hand; open_pill refills the
    // slot on the next pass.
    channel().installs = 0;
  }
}

class DuringAnInstallation : public Commands {
 protected:
  // Recreated in each SetUp so a gate opened in an earlier pass does not let the new installer
  // through.
  Gate installer;
  // SetUp does not reset this value; the loops set it before calling TearDown and SetUp.
  bool installer_throws = false;  // kept from one SetUp to the next
  void SetUp() override {
    Commands::SetUp();
    installer = Gate{};
    // The installer waits at the gate, then fails or throws the same message depending on
    // installer_throws.
    channel().install = [this](const platform::Update&, std::span<const std::uint8_t>) {
      installer.pass();
      return fail_installing(installer_throws, "authentification refusée");
    };
  }
  // Starts installing 1.4.0; the installer (and the command's task) wait until finish_installing.
  std::future<platform::CommandAnswer> start_installing() {
    open_pill();
    auto answer = from_pill("install_pending_update");
    // The command is left pending while the installer waits at the gate.
    EXPECT_TRUE(pump_until([&] { return channel().installs == 1; }));
    // The runtime field is set only after the installer has been entered, and finish_installing
    // sets it back to zero before opening the gate.
    runtime->held_by_test = 2;
    return answer;
  }
  void finish_installing() {
    runtime->held_by_test = 0;
    installer.open();
  }
  // Each case with an installer that fails, then with one that throws.
  template <class Case, std::size_t N>
  static std::vector<std::pair<const Case&, bool>> cases_by_installer(const Case (&cases)[N]) {
    std::vector<std::pair<const Case&, bool>> all;
    for (bool throws : {false, true})
      for (const auto& c : cases) all.emplace_back(c, throws);
    return all;
  }
};

// A check that would find 1.5.0 while 1.4.0 is being installed changes nothing: neither the slot,
// nor the label, nor the pill's page. After the installer's failure, all three name 1.4.0.
TEST_F(DuringAnInstallation, ChecksOfferNothingAndThePutBackUpdateIsTheOneNamed) {
  struct Case {
    const char* name;
    std::function<void(DuringAnInstallation&)> check;
    // This is the number of checks the channel should have counted when the assertions run.
    int checks;  // made meanwhile
  };
  const Case cases[] = {
      {"a tray check", [](DuringAnInstallation& t) { t.click_check_update(); }, 0},
      {"a background check", [](DuringAnInstallation& t) { ASSERT_TRUE(t.runtime->advance_and_settle(6s)); }, 0},
      {"a check downloading when the installation starts", nullptr, 1},
  };
  for (const auto& [c, throws] : cases_by_installer(cases)) {
    SCOPED_TRACE(std::string(c.name) + (throws ? ", the installer throws" : ""));
    installer_throws = throws;
    TearDown();
    SetUp();
    serve(release("1.5.0"));
    Gate download;
    std::future<platform::CommandAnswer> installing;
    // A check that comes after the installation starts must not reach the channel at all, so the
    // first two cases expect zero checks.
    if (c.check) {
      installing = start_installing();
      c.check(*this);
    } else {
      channel().download = [&download](const platform::Update& update) -> platform::Result<std::vector<std::uint8_t>> {
        download.pass();
        return package_of(update.version);
      };
      // Advancing 6 s starts the background check, as in the second case; the download gate then
      // keeps it from finishing.
      runtime->advance(6s);
      ASSERT_TRUE(wait_until([&] { return channel().downloads == 1; }));
      installing = start_installing();
      // The download is released only after the installation has taken the slot, so the check's
      // 1.5.0 finds an installation running.
      download.open();
      ASSERT_TRUE(runtime->settle());
    }
    EXPECT_EQ(channel().checks, c.checks);
    EXPECT_FALSE(tevrin::current_pill_info(app())) << "nothing is offered meanwhile";
    EXPECT_TRUE(labels().empty());
    EXPECT_TRUE(pill()->actions.empty()) << "the page keeps its installation state";
    EXPECT_EQ(answer_text(from_pill("install_pending_update")), std::string("error: ") + NO_READY_UPDATE);
    finish_installing();
    EXPECT_EQ(answer_text(installing), "error: authentification refusée");
    EXPECT_EQ(channel().installs, 1);
    // After the failure, the slot holds 1.4.0, not the 1.5.0 the checks saw.
    EXPECT_EQ(tevrin::current_pill_info(app())->info.version, "1.4.0");
    EXPECT_EQ(check_item().text(), READY_140);
    // The pill page was never reloaded, so it still names 1.4.0.
    EXPECT_EQ(pill()->location, "app://localhost/update-pill.html?version=1.4.0");
  }
}

// The update put back after a failure never replaces a newer one.
TEST_F(DuringAnInstallation, TheUpdatePutBackReplacesOnlyAnOlderOne) {
  const struct {
    const char* stored;
    const char* ready_after;
  } cases[] = {{"1.5.0", "1.5.0"}, {"1.3.0", "1.4.0"}};
  for (const auto& [c, throws] : cases_by_installer(cases)) {
    SCOPED_TRACE(std::string(c.stored) + (throws ? ", the installer throws" : ""));
    installer_throws = throws;
    TearDown();
    SetUp();
    auto installing = start_installing();
    make_ready(c.stored);
    finish_installing();
    EXPECT_EQ(answer_text(installing), "error: authentification refusée");
    EXPECT_EQ(tevrin::current_pill_info(app())->info.version, c.ready_after);
  }
}

// Clicks, checks, installations, dismissals, focus changes and time, in a random order: never two
// installations at once, every call answered, and at the end a ready label names the ready update.
// Each installation lasts three of the test's steps, and the test waits for what each request does
// (an installation starts, or the request is answered) before its next step: a request starts one
// exactly when none is running, however slowly the machine runs the tasks.
TEST_F(Commands, NeverTwoInstallationsAtOnce) {
  // started numbers the installers from 1; installing counts those inside at the same moment; most
  // keeps the highest count seen; an installer ends only once may_end reaches its number.
  std::atomic<int> started{0}, installing{0}, most{0}, may_end{0};  // installations 1..may_end end
  channel().install = [&](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status {
    const int number = ++started;
    const int now = ++installing;
    // The loop raises most to now only when now is larger; compare_exchange_weak reloads seen when
    // it fails, including spurious failures, so the loop stops once most is at least now.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    wait_until([&] { return may_end >= number; });
    --installing;
    return platform::fail("authentification refusée");
  };
  const std::string versions[] = {"1.4.0", "1.5.0", "1.6.0"};
  std::atomic<int> offered{0};
  // The version each check offers follows offered, which step case 8 changes at random.
  channel().check = [&] { return platform::Result<std::optional<platform::Update>>(release(versions[offered])); };
  first_background_check();
  ASSERT_TRUE(pill_shown());

  auto answered = [](std::future<platform::CommandAnswer>& answer) {
    return answer.wait_for(0s) == std::future_status::ready;
  };
  // The fixed seed makes the 600 steps repeat exactly, which the minimum counts checked at the end
  // rely on.
  std::mt19937 random(18);
  std::vector<std::future<platform::CommandAnswer>> answers;
  struct Running {
    std::size_t answer;
    int ends_at_step;
  };
  std::optional<Running> running;
  int refused_while_running = 0;
  for (int step = 0; step < 600; ++step) {
    if (running && step >= running->ends_at_step) {
      // Every installer started so far may end, but only the running one is still waiting, and its
      // answer must then arrive.
      may_end = started.load();
      if (!pump_until([&] { return answered(answers[running->answer]); })) {
        ADD_FAILURE() << "the installation started at step " << running->ends_at_step - 3 << " did not end";
        break;
      }
      running.reset();
    }
    // Out of ten draws: two tray checks, two install requests, one dismissal, one focus gain, one
    // focus loss, one clock advance, one change of offered version and one real pause.
    switch (random() % 10) {
      case 0:
      case 1: runtime->tray()->spec.menu_hook(app(), {"check-update"}); break;
      case 2:
      case 3: {
        const int before = started;
        answers.push_back(from_pill("install_pending_update"));
        // The step goes on only once the request has either entered the installer or been
        // answered, so whether an installation is running is known for certain.
        if (!pump_until([&] { return started > before || answered(answers.back()); })) {
          ADD_FAILURE() << "the request of step " << step << " neither started an installation nor was answered";
          break;
        }
        if (started > before) {
          EXPECT_FALSE(running) << "step " << step << ": a second installation started";
          // The installation is allowed to end three steps later; until then every new request has
          // to be refused.
          running = Running{answers.size() - 1, step + 3};
        } else {
          EXPECT_TRUE(running) << "step " << step << ": refused with no installation running";
          ++refused_while_running;
        }
        break;
      }
      // Dismissal answers are not awaited here; they are all checked after the loop.
      case 4: answers.push_back(from_pill("dismiss_update_pill")); break;
      case 5:
        main->is_focused = true;
        main->fire({.kind = platform::WindowEvent::Kind::focus_gained});
        break;
      case 6:
        main->is_focused = false;
        main->fire({.kind = platform::WindowEvent::Kind::focus_lost});
        break;
      case 7:
        // Three draws in four advance by less than 5 s; the fourth advances by 14400 s.
        runtime->advance(random() % 4 ? std::chrono::milliseconds(random() % 5000) : std::chrono::milliseconds(14400s));
        break;
      case 8: offered = static_cast<int>(random() % 3); break;
      case 9:
        std::this_thread::sleep_for(1ms);  // the tasks go on meanwhile
        break;
    }
    // The loop stops at the first failure so later steps do not pile up messages that follow from
    // it.
    if (::testing::Test::HasFailure()) break;
    runtime->run_pending();
  }
  // Lifting the limit lets every installer still waiting finish, so every future collected can be
  // answered.
  may_end = std::numeric_limits<int>::max();  // every installer ends
  for (auto& answer : answers) EXPECT_NE(answer_text(answer), "(no answer)");
  ASSERT_TRUE(runtime->advance_and_settle(4s));
  // What the seed's steps ask for: many installations, and requests that meet one.
  EXPECT_GE(channel().installs, 20);
  EXPECT_GE(refused_while_running, 5);
  // Every installer that was entered was counted by the channel, and most confirms there was never
  // more than one at a time.
  EXPECT_EQ(channel().installs, started);
  EXPECT_EQ(most, 1) << "installations at once";
  EXPECT_FALSE(state().checking);
  auto ready = tevrin::current_pill_info(app());
  ASSERT_TRUE(ready);
  const std::string label = check_item().text();
  // The label is checked only when it is a ready label, and it must then name the version in the
  // slot.
  if (label.starts_with("Mettre à jour vers ")) {
    EXPECT_EQ(label, tevrin::ready_label(ready->info.version));
  }
}

TEST(CommandsWithoutState, InstallAnswersThatTheStateIsMissingTheOthersAnswerNull) {
  // No Notifier fixture is used here: the app gets the dispatcher and a context with no update
  // state.
  platform::AppBuilder builder;
  builder.set_command_dispatcher(tevrin::command_handler);
  auto runtime = platform::inmem::start(std::move(builder), tevrin::make_app_context(tevrin::embedded_pages()));
  auto pill = platform::new_window_builder(runtime->handle(), tevrin::PILL_LABEL,
                                           platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
                  .build_window();
  ASSERT_TRUE(pill);
  auto answer_text = [](std::future<platform::CommandAnswer>&& future) {
    // Here the future is waited on directly for up to 5 s, since no main-thread pump is running.
    return future.wait_for(5s) == std::future_status::ready ? text_of(future.get()) : "(no answer)";
  };
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "install_pending_update")),
            "error: État de mise à jour indisponible.");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "get_pending_update")), "null");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "dismiss_update_pill")), "null");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "open_update_notes")), "null");
  EXPECT_FALSE(runtime->window(tevrin::PILL_LABEL)->is_visible);
}

}  // namespace
}  // namespace notifier_test
