// show_and_navigate on and off the main thread, the global chord, second launches and deep-link
// batches.
#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"
#include "tray.hpp"
#include "url_rules.hpp"

namespace {

using platform::ShortcutState;
using test_app::start_app;
using tray_test::BRING_FORWARD;
using tray_test::navigate_and_bring_forward;

// Returns the first service settings of type S in the builder's list; if none is there it throws,
// and the test fails.
template <class S>
const S& service(const test_app::App& shell) {
  for (const auto& settings : shell.runtime->builder().services())
    if (auto* found = std::get_if<S>(&settings)) return *found;
  throw std::logic_error("service not added");
}

// The window starts hidden and minimised and must end visible, restored and focused. With no path
// it is only brought forward; an empty path and a network-path reference both fall back to
// DEFAULT_PATH.
TEST(ShowAndNavigate, OnTheMainThreadActsAtOnceInOrder) {
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {std::nullopt, BRING_FORWARD},
      {"/nouveautes", navigate_and_bring_forward("/nouveautes")},
      {"", navigate_and_bring_forward(tevrin::DEFAULT_PATH)},
      {"//elsewhere.example/x", navigate_and_bring_forward(tevrin::DEFAULT_PATH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(no path)"));
    // A fresh app for each case, so no case sees the actions recorded by an earlier one.
    auto shell = start_app();
    shell.main->is_visible = false;
    shell.main->is_minimized = true;
    tevrin::show_and_navigate(shell.handle(), c.path);
    EXPECT_EQ(shell.main->actions, c.actions);
    EXPECT_TRUE(shell.main->is_visible);
    EXPECT_FALSE(shell.main->is_minimized);
    EXPECT_TRUE(shell.main->is_focused);
  }
}

TEST(ShowAndNavigate, FromAnotherThreadPostsInOrderWithoutWaiting) {
  auto shell = start_app();
  // The join makes sure the call has returned; no action appears until run_pending runs, which
  // shows the work was posted rather than done on the calling thread.
  std::thread([app = shell.handle()] { tevrin::show_and_navigate(app, "/todos"); }).join();
  EXPECT_TRUE(shell.main->actions.empty());
  shell.runtime->run_pending();
  EXPECT_EQ(shell.main->actions, navigate_and_bring_forward("/todos"));
}

// Without set-up there is no main window: nothing is posted, run_pending returns zero and no
// window gets created.
TEST(ShowAndNavigate, WithoutAMainWindowDoesNothing) {
  auto shell = start_app({.set_up = false});
  tevrin::show_and_navigate(shell.handle(), "/todos");
  tevrin::show_and_navigate(shell.handle(), std::nullopt);
  EXPECT_EQ(shell.runtime->run_pending(), 0u);
  EXPECT_FALSE(shell.runtime->window("main"));
}

TEST(ShowAndNavigate, FailedActionsAreIgnored) {
  auto shell = start_app();
  // Every window action now fails; show_and_navigate must return without throwing and record
  // nothing.
  shell.main->fail_actions = platform::Error{"gone"};
  tevrin::show_and_navigate(shell.handle(), "/todos");
  EXPECT_TRUE(shell.main->actions.empty());
}

TEST(GlobalChord, RegisteredOnceAsCommandShiftSpace) {
  auto shell = start_app();
  ASSERT_EQ(shell.runtime->shortcuts.size(), 1u);
  EXPECT_EQ(shell.runtime->shortcuts[0],
            (platform::Shortcut{platform::Shortcut::command | platform::Shortcut::shift, "Space"}));
}

// The handler ignores the current page, "/messages", and always navigates to DEFAULT_PATH on a
// press; a release does nothing.
TEST(GlobalChord, PressBringsTheDashboardReleaseDoesNothing) {
  auto shell = start_app();
  const auto& handler = service<platform::GlobalShortcutService>(shell).handler;
  const platform::Shortcut chord{platform::Shortcut::command | platform::Shortcut::shift, "Space"};
  shell.main->location = tevrin::app_url("/messages").href();
  shell.main->is_visible = false;

  handler(shell.handle(), chord, ShortcutState::pressed);
  EXPECT_EQ(shell.main->actions, navigate_and_bring_forward(tevrin::DEFAULT_PATH));
  shell.main->actions.clear();

  handler(shell.handle(), chord, ShortcutState::released);
  EXPECT_TRUE(shell.main->actions.empty());

  // Whatever chord is reported, a press brings the window forward again.
  handler(shell.handle(), {platform::Shortcut::control, "A"}, ShortcutState::pressed);
  EXPECT_EQ(shell.main->actions, navigate_and_bring_forward(tevrin::DEFAULT_PATH));
}

TEST(SecondLaunch, OnlyBringsTheWindowForwardFromTheListenerThread) {
  auto shell = start_app();
  const auto& callback = service<platform::SingleInstanceService>(shell).on_second_instance;
  // The arguments include a hand-off link and a path, yet the only result is bringing the window
  // forward. The call comes from another thread, so the work waits for run_pending.
  std::thread([&callback, app = shell.handle()] {
    callback(app, {"/usr/bin/tevrin_desktop", "tevrin://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "/todos"},
             "/home/u");
  }).join();
  EXPECT_TRUE(shell.main->actions.empty());
  shell.runtime->run_pending();
  EXPECT_EQ(shell.main->actions, BRING_FORWARD);
}

TEST(SecondLaunch, BeforeTheReadyEventFindsNoWindow) {
  auto shell = start_app({.set_up = false});
  // The window does not exist yet; after ready, its empty action list shows that the earlier call
  // left nothing queued.
  service<platform::SingleInstanceService>(shell).on_second_instance(shell.handle(), {"x"}, "");
  ASSERT_TRUE(shell.runtime->ready());
  shell.runtime->run_pending();
  EXPECT_EQ(shell.runtime->window("main")->actions, std::vector<std::string>{});
}

// The URLs keep the array's order and are not sorted, links with other schemes are kept, and an
// empty array yields an empty list.
TEST(DeepLinkBatch, UrlsInTheArraysOrder) {
  auto urls = tevrin::read_deep_link_batch(
      R"(["tevrin://auth?code=second", "tevrin://auth?code=first", "https://example.com/x"])");
  ASSERT_TRUE(urls);
  std::vector<std::string> hrefs;
  for (const auto& url : *urls) hrefs.push_back(url.href());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"tevrin://auth?code=second", "tevrin://auth?code=first",
                                             "https://example.com/x"}));
  auto empty = tevrin::read_deep_link_batch("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DeepLinkBatch, AnyFlawDropsTheWholeEvent) {
  // The payload must be a JSON array holding only URL strings. Malformed JSON, a bare string, an
  // object, non-string or nested elements, one bad URL or an invalid UTF-8 byte each reject the
  // whole batch; no partial list is returned.
  for (const char* payload :
       {"", "tevrin://auth?code=x", R"("tevrin://auth?code=x")", R"({"url": "tevrin://a"})", "[1]", "[null]",
        R"(["tevrin://auth?code=x", "not a url"])", R"(["tevrin://auth?code=x", ["tevrin://nested"]])",
        R"(["tevrin://auth?code=x")", "[\"tevrin://auth?code=\xFF\"]"}) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(tevrin::read_deep_link_batch(payload));
  }
}

TEST(DeepLinkBatch, SetUpSubscribesAndAnInvalidEventDoesNothing) {
  // Set-up installs the deep-link handler; invalid JSON, and a batch with one bad URL, leave the
  // main window untouched even after posted work is run.
  auto shell = start_app();
  ASSERT_TRUE(shell.runtime->deep_link_handler);
  shell.runtime->deep_link_handler({"not json"});
  shell.runtime->deep_link_handler({R"(["tevrin://auth?code=x", "::"])"});
  shell.runtime->run_pending();
  EXPECT_TRUE(shell.main->actions.empty());
}

}  // namespace
