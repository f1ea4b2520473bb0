/*
 * Helpers behind the Notifier fixture. They build releases and packages from a version string,
 * script the in-memory update channel's check and download callbacks, and drive the runtime's test
 * clock and tray menu. SetUp scripts the download callback before set-up runs, then requires the
 * runtime to settle with one task left. The serve helpers only replace channel().check, so each
 * test picks what the next check finds. make_ready writes a ReadyUpdate straight into the shared
 * updater state, under that state's ready_mutex.
 */
#include "support.hpp"

namespace notifier_test {

platform::Update release(const std::string& version, std::optional<std::string> notes) {
  platform::Update update;
  update.version = version;
  update.notes = std::move(notes);
  // Both the URL and the signature come from the version alone: for 1.4.0 the URL ends in
  // tevrin-1.4.0.tar.gz and the signature is "signature of 1.4.0".
  update.download_url = "https://downloads.example.test/tevrin-" + version + ".tar.gz";
  update.signature = "signature of " + version;
  return update;
}

std::vector<std::uint8_t> package_of(const std::string& version) {
  const std::string text = "package " + version;
  // The bytes of the text "package <version>", so each version gets its own package: "package
  // 1.4.0" gives 13 bytes.
  return {text.begin(), text.end()};
}

void Notifier::SetUp() {
  // The app is started with set-up held back so the download callback can be scripted before
  // set_up starts anything.
  auto app = test_app::start_app({.set_up = false});
  runtime = app.runtime;
  channel().download = [](const platform::Update& update) -> platform::Result<std::vector<std::uint8_t>> {
    return package_of(update.version);
  };
  ASSERT_TRUE(test_app::set_up(app));
  ASSERT_TRUE(runtime->settle());
  ASSERT_EQ(runtime->tasks_running(), 1u) << "the background loop, asleep";
  main = app.main;
  ASSERT_TRUE(main);
  main->is_focused = true;
  // Actions recorded while setting up are dropped, so a test sees only the actions it causes.
  main->actions.clear();
}

platform::inmem::TestMenuItem& Notifier::check_item() const {
  // Entry 5 of the tray menu is taken as the check-update item; at() throws when there are fewer
  // than six entries and std::get when the entry is not a MenuItem, so a changed menu fails the
  // test instead of reading the wrong item.
  auto& entry = std::get<platform::MenuItem>(runtime->tray()->spec.menu->entries.at(5));
  return dynamic_cast<platform::inmem::TestMenuItem&>(*entry.backend());
}

void Notifier::serve_nothing() {
  channel().check = [] { return platform::Result<std::optional<platform::Update>>(std::nullopt); };
}

void Notifier::serve_failure() {
  channel().check = [] { return platform::Result<std::optional<platform::Update>>(platform::fail("unreachable")); };
}

void Notifier::serve(platform::Update update) {
  channel().check = [update] { return platform::Result<std::optional<platform::Update>>(update); };
}

void Notifier::fail_downloads() {
  channel().download = [](const platform::Update&) -> platform::Result<std::vector<std::uint8_t>> {
    return platform::fail("signature by another key");
  };
}

// Advancing the test clock by 6 s wakes the sleeping loop, and settling then runs the check it
// starts.
void Notifier::first_background_check() { ASSERT_TRUE(runtime->advance_and_settle(6s)); }

void Notifier::click_check_update() {
  runtime->tray()->spec.menu_hook(app(), {"check-update"});
  ASSERT_TRUE(runtime->settle());
}

void Notifier::make_ready(const std::string& version, bool dismissed, std::string notes) {
  std::lock_guard lock(state().ready_mutex);
  // Package and displayed version are both derived from the same version string, so the stored
  // update agrees with release and package_of.
  state().ready = tevrin::ReadyUpdate{release(version), package_of(version), version, std::move(notes), dismissed};
}

bool Notifier::pump_until(const std::function<bool()>& pred) { return test_app::pump_until(*runtime, pred); }

bool Notifier::wait_until(const std::function<bool()>& pred) { return test_app::wait_until(pred); }

}  // namespace notifier_test
