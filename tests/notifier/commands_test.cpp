// The four pill commands through the dispatcher, as the pill page calls them.
#include "app_context.hpp"
#include "lib.hpp"
#include "support.hpp"
#include "url_rules.hpp"

namespace notifier_test {
namespace {

using tevrin::NO_READY_UPDATE;
using tevrin::PILL_ONLY;

std::string answer_text(std::future<platform::CommandAnswer>& future) {
  if (future.wait_for(5s) != std::future_status::ready) return "(no answer)";
  auto answer = future.get();
  return answer ? answer->dump() : "error: " + answer.error();
}

std::string answer_text(std::future<platform::CommandAnswer>&& future) { return answer_text(future); }

class Commands : public Notifier {
 protected:
  // The pill window showing the ready update, as show_pill leaves it.
  void open_pill(const std::string& version = "1.4.0", bool dismissed = false) {
    make_ready(version, dismissed);
    tevrin::show_pill(app(), true);
    ASSERT_TRUE(pill_shown());
    if (dismissed) {
      std::lock_guard lock(state().ready_mutex);
      state().ready->dismissed = true;
    }
    main->actions.clear();
    pill()->actions.clear();
  }
  std::future<platform::CommandAnswer> from_pill(const std::string& name) {
    return runtime->invoke(tevrin::PILL_LABEL, name);
  }
  bool dismissed() {
    std::lock_guard lock(state().ready_mutex);
    return state().ready && state().ready->dismissed;
  }
};

TEST_F(Commands, EachIsRefusedFromTheStartPageAndChangesNothing) {
  open_pill();
  for (const char* name : {"get_pending_update", "open_update_notes", "dismiss_update_pill", "install_pending_update"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer_text(runtime->invoke("main", name)), std::string("error: ") + PILL_ONLY);
    ASSERT_TRUE(runtime->settle());
    EXPECT_TRUE(main->actions.empty());
    EXPECT_TRUE(pill()->actions.empty());
    EXPECT_FALSE(dismissed());
    EXPECT_TRUE(tevrin::current_pill_info(app()));
  }
  EXPECT_EQ(channel().installs, 0);
}

TEST_F(Commands, GetPendingUpdateAnswersTheCompactObjectOrNull) {
  auto pill_window = platform::new_window_builder(app(), tevrin::PILL_LABEL,
                                                  platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
                         .build_window();
  ASSERT_TRUE(pill_window);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), "null");
  make_ready("1.4.0", true);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), R"({"version":"1.4.0","notes":""})");
  make_ready("1.4.0", false, "Correctifs \"urgents\"\n<b>&</b>");
  EXPECT_EQ(answer_text(from_pill("get_pending_update")),
            R"({"version":"1.4.0","notes":"Correctifs \"urgents\"\n<b>&</b>"})");
}

TEST_F(Commands, OpenUpdateNotesBringsTheMainWindowForwardOnTheNotes) {
  open_pill();
  EXPECT_EQ(answer_text(from_pill("open_update_notes")), "null");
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
    state().ready.reset();
  }
  EXPECT_EQ(answer_text(from_pill("dismiss_update_pill")), "null");
  EXPECT_FALSE(pill()->is_visible);
}

TEST_F(Commands, ASuccessfulInstallRestartsWithoutAnswering) {
  open_pill();
  std::vector<std::uint8_t> installed;
  std::string installed_version;
  bool on_main_thread = true;
  channel().install = [&](const platform::Update& update, std::span<const std::uint8_t> bytes) -> platform::Status {
    installed.assign(bytes.begin(), bytes.end());
    installed_version = update.version;
    on_main_thread = runtime->on_main_thread();
    return {};
  };
  auto answer = from_pill("install_pending_update");
  ASSERT_TRUE(pump_until([&] { return runtime->restart_requested.load(); }));
  EXPECT_EQ(runtime->exit_status, 0);
  EXPECT_EQ(installed, package_of("1.4.0"));
  EXPECT_EQ(installed_version, "1.4.0");
  EXPECT_FALSE(on_main_thread);
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the page is never answered";
  EXPECT_FALSE(tevrin::current_pill_info(app()));
  EXPECT_TRUE(pill()->actions.empty()) << "the pill is not hidden";
}

TEST_F(Commands, ASecondInstallWhileOneRunsFindsNothingReady) {
  open_pill();
  Gate gate;
  channel().install = [&gate](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status {
    gate.pass();
    return platform::fail("authentification refusée");
  };
  auto first = from_pill("install_pending_update");
  ASSERT_TRUE(pump_until([&] { return channel().installs == 1; }));
  EXPECT_EQ(answer_text(from_pill("install_pending_update")), std::string("error: ") + NO_READY_UPDATE);
  EXPECT_EQ(answer_text(from_pill("get_pending_update")), "null");
  main->fire({.kind = platform::WindowEvent::Kind::focus_gained});
  EXPECT_TRUE(pill()->actions.empty()) << "nothing to show while the install runs";
  gate.open();
  EXPECT_EQ(answer_text(first), "error: authentification refusée");
  EXPECT_EQ(channel().installs, 1);
}

TEST_F(Commands, AnInstallerFailurePutsTheUpdateBackNotDismissed) {
  open_pill("1.4.0", true);
  channel().install = [](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status {
    return platform::fail("the package does not unpack");
  };
  EXPECT_EQ(answer_text(from_pill("install_pending_update")), "error: the package does not unpack");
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

TEST_F(Commands, AFailedInstallTaskLosesTheUpdate) {
  open_pill();
  channel().install = [](const platform::Update&, std::span<const std::uint8_t>) -> platform::Status {
    throw std::runtime_error("the blocking task ended abnormally");
  };
  EXPECT_EQ(answer_text(from_pill("install_pending_update")), "error: the blocking task ended abnormally");
  EXPECT_FALSE(tevrin::current_pill_info(app()));
  EXPECT_FALSE(runtime->restart_requested);
}

TEST(CommandsWithoutState, InstallAnswersThatTheStateIsMissingTheOthersAnswerNull) {
  platform::AppBuilder builder;
  builder.set_command_dispatcher(tevrin::command_handler);
  auto runtime = platform::inmem::start(std::move(builder), tevrin::make_app_context(tevrin::embedded_pages()));
  auto pill = platform::new_window_builder(runtime->handle(), tevrin::PILL_LABEL,
                                           platform::EmbeddedPage{"update-pill.html?version=1.4.0"})
                  .build_window();
  ASSERT_TRUE(pill);
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "install_pending_update")),
            "error: État de mise à jour indisponible.");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "get_pending_update")), "null");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "dismiss_update_pill")), "null");
  EXPECT_EQ(answer_text(runtime->invoke(tevrin::PILL_LABEL, "open_update_notes")), "null");
  EXPECT_FALSE(runtime->window(tevrin::PILL_LABEL)->is_visible);
}

}  // namespace
}  // namespace notifier_test
