// The tray icon and its menu as set-up builds them, what each item does when chosen, and which
// clicks on the icon bring the main window back.
#include <gtest/gtest.h>

#include "notifier.hpp"
#include "support.hpp"
#include "tray.hpp"
#include "url_rules.hpp"

namespace {

using platform::TrayIconEvent;
using platform::inmem::TestMenuItem;
using test_app::start_app;
using tray_test::BRING_FORWARD;
using tray_test::navigate_and_bring_forward;

// One expected menu row; an empty id marks a separator, and the text and accelerator of such a row
// are then never looked at.
struct Row {
  std::string id;  // empty for a separator
  std::string text;
  // Compared with the in-memory backend's accelerator, so nullopt means the item was built without
  // one.
  std::optional<std::string> accelerator;
};

// Expected entries in menu order, texts compared byte for byte; the split literal keeps a hex
// escape from swallowing the letters after it.
const std::vector<Row> MENU = {
    {"open", "Ouvrir Tevrin", std::nullopt},
    {"ask", "Nouvelle discussion", "CmdOrCtrl+Shift+Space"},
    {"team", "\xC3\x89quipe", std::nullopt},
    {"tasks",
     "Mes t\xC3\xA2"
     "ches",
     std::nullopt},
    {"", "", std::nullopt},
    {"check-update", "V\xC3\xA9rifier les mises \xC3\xA0 jour", std::nullopt},
    {"", "", std::nullopt},
    {"quit", "Quitter Tevrin", std::nullopt},
};

TEST(TrayMenu, EightEntriesWithTheirIdsTextsAndAccelerator) {
  auto shell = start_app();
  auto tray = shell.runtime->tray();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->spec.menu);
  const auto& entries = tray->spec.menu->entries;
  // Sizes are asserted equal first, so the indexed loop below never reads past either vector.
  ASSERT_EQ(entries.size(), MENU.size());
  for (std::size_t i = 0; i < MENU.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    if (MENU[i].id.empty()) {
      EXPECT_TRUE(std::holds_alternative<platform::Separator>(entries[i]));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<platform::MenuItem>(entries[i]));
    const auto& item = std::get<platform::MenuItem>(entries[i]);
    // The accelerator and the enabled flag exist only on the in-memory backend, so every item must
    // be backed by a TestMenuItem.
    auto* backend = dynamic_cast<TestMenuItem*>(item.backend().get());
    ASSERT_TRUE(backend);
    EXPECT_EQ(item.id(), MENU[i].id);
    EXPECT_EQ(item.text(), MENU[i].text);
    EXPECT_EQ(backend->accelerator, MENU[i].accelerator);
    EXPECT_TRUE(backend->enabled);
  }
  // The sixth row's text must equal the label constant the application uses, so the menu and that
  // constant cannot drift apart.
  EXPECT_EQ(tevrin::CHECK_UPDATE_LABEL, MENU[5].text);
}

TEST(TrayMenu, IconSettings) {
  auto shell = start_app();
  const auto& spec = shell.runtime->tray()->spec;
  EXPECT_EQ(spec.id, "tevrin-tray");
  EXPECT_EQ(spec.tooltip, "Tevrin");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_TRUE(spec.menu_hook);
  EXPECT_TRUE(spec.click_hook);
  const auto& icon = shell.runtime->context().default_window_icon;
  ASSERT_TRUE(icon);
  ASSERT_TRUE(spec.image);
  EXPECT_EQ(spec.image->width, 32u);
  EXPECT_EQ(spec.image->height, 32u);
  // Equal data pointers: the tray's image must share the default window icon's pixel buffer, not
  // hold its own.
  EXPECT_EQ(spec.image->rgba.data(), icon->rgba.data());
}

TEST(TrayMenu, CheckUpdateItemIsSharedWithTheUpdater) {
  auto shell = start_app();
  auto& updater = shell.handle().require_state<tevrin::UpdaterState>();
  ASSERT_TRUE(updater.tray_item);
  const auto& entry = std::get<platform::MenuItem>(shell.runtime->tray()->spec.menu->entries[5]);
  // The updater holds the same backend as the menu's sixth entry, so set_tray_text changes the
  // text the menu itself shows.
  EXPECT_EQ(updater.tray_item->backend(), entry.backend());
  updater.set_tray_text("Recherche…");
  EXPECT_EQ(entry.text(), "Recherche…");
}

// One menu choice and what it must cause: the main window's recorded actions and the runtime's
// exit status, nullopt while the app keeps running.
struct Choice {
  std::string id;
  std::vector<std::string> actions;  // on the main window
  std::optional<int> exit_status;
};

TEST(TrayMenu, EachItemDoesWhatItsRowSays) {
  const std::vector<Choice> choices = {
      {"open", BRING_FORWARD, std::nullopt},
      {"ask", navigate_and_bring_forward(tevrin::DEFAULT_PATH), std::nullopt},
      {"team", navigate_and_bring_forward("/messages"), std::nullopt},
      {"tasks", navigate_and_bring_forward("/todos"), std::nullopt},
      {"quit", {}, 0},
      // Ids are compared exactly; anything else does nothing.
      {"Open", {}, std::nullopt},
      {"open ", {}, std::nullopt},
      {"", {}, std::nullopt},
      {"separator", {}, std::nullopt},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE("id \"" + choice.id + "\"");
    // A fresh app per choice, so actions recorded by one choice never carry over into the next.
    auto shell = start_app();
    shell.runtime->tray()->spec.menu_hook(shell.handle(), {choice.id});
    EXPECT_EQ(shell.main->actions, choice.actions);
    EXPECT_EQ(shell.runtime->exit_status, choice.exit_status);
  }
}

TEST(TrayMenu, TeamAndTasksFollowTheOriginOverride) {
  // Set before start and cleared only after both choices, so the override is in place whenever it
  // is read; only its scheme, host and port reach the navigated URLs.
  setenv("TEVRIN_DESKTOP_ORIGIN", "http://127.0.0.1:8123/ignored/path", 1);
  auto shell = start_app();
  shell.runtime->tray()->spec.menu_hook(shell.handle(), {"team"});
  shell.runtime->tray()->spec.menu_hook(shell.handle(), {"tasks"});
  unsetenv("TEVRIN_DESKTOP_ORIGIN");
  EXPECT_EQ(shell.main->actions.at(0), "navigate http://127.0.0.1:8123/messages");
  // Each navigating choice records four actions, a navigate and then the three bring-forward
  // steps, so the second navigation sits at index 4.
  EXPECT_EQ(shell.main->actions.at(4), "navigate http://127.0.0.1:8123/todos");
}

TEST(TrayMenu, CheckUpdateNeitherNavigatesNorEnds) {
  auto shell = start_app();
  shell.runtime->tray()->spec.menu_hook(shell.handle(), {"check-update"});
  // rfind from position 0 matches only at the very start, so this fails on any action that begins
  // with navigate.
  for (const auto& action : shell.main->actions) EXPECT_NE(action.rfind("navigate", 0), 0u) << action;
  EXPECT_FALSE(shell.runtime->exit_status);
}

TEST(TrayIcon, OnlyTheReleaseOfTheLeftButtonBringsTheWindowBack) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  // One tray event and whether it must bring the window back; enter, move and leave carry only
  // their kind.
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool brings_back;
  };
  const std::vector<Case> cases = {
      {"left up", {K::click, B::left, S::up}, true},
      {"left down", {K::click, B::left, S::down}, false},
      {"right up", {K::click, B::right, S::up}, false},
      {"right down", {K::click, B::right, S::down}, false},
      {"middle up", {K::click, B::middle, S::up}, false},
      {"middle down", {K::click, B::middle, S::down}, false},
      {"double left", {K::double_click, B::left, S::up}, false},
      {"double right", {K::double_click, B::right, S::up}, false},
      {"enter", {K::enter}, false},
      {"move", {K::move}, false},
      {"leave", {K::leave}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = start_app();
    // Hidden and minimised: a left click brings it back on the page it showed, without navigating.
    shell.main->is_visible = false;
    shell.main->is_minimized = true;
    // Saved so the test can show that bringing the window back leaves its page unchanged.
    auto location = shell.main->location;
    auto tray = shell.runtime->tray();
    // The hook receives a TrayIcon around the runtime's tray plus the raw event; of all these
    // cases only a single click released on the left button may act.
    tray->spec.click_hook(platform::TrayIcon(tray), c.event);
    EXPECT_EQ(shell.main->actions, c.brings_back ? BRING_FORWARD : std::vector<std::string>{});
    EXPECT_EQ(shell.main->is_visible, c.brings_back);
    EXPECT_EQ(shell.main->is_minimized, !c.brings_back);
    EXPECT_EQ(shell.main->location, location);
  }
}

}  // namespace
